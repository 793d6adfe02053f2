// Velmora.Feature.Varlens: the variable-analysis report with WOE charts, and
// the correlation filter with variance inflation factors. One binder per
// topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

namespace varlens {

void bind_insights(py::module_& m);     // VarExtractionInsights
void bind_corr_filter(py::module_& m);  // var_corr_filter, CorrelationFilter

// Progress bar over a list, through the module's tqdm.
py::object progress(py::handle items);

// A new list of the items of an iterable (the binding layer's).
using vpy::new_list;

// Every label of `labels` that names columns of `frame` names one: a repeated one raises
// the binding layer's ValueError. Missing labels are left to the selection that reads them.
void check_one_column_each(py::handle frame, py::handle labels);

}  // namespace varlens
