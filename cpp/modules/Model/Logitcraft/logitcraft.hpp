// Velmora.Model.Logitcraft: one binder per topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/feature_checks.hpp"
#include "velmora/py/sample_checks.hpp"
#include "velmora/py/sequence.hpp"

#include <string>

namespace logitcraft {

void bind_training(py::module_& m);            // _sanitize_lr_params, _patch_calibrated_model, lr_model, lr_varimp
void bind_statistics(py::module_& m);          // get_lr_statsmodel_summary, _compute_log_likelihood, compute_aic, compute_bic
void bind_feature_selection(py::module_& m);   // FeatureSelectionAnalyzer

// LRMaster, its entries added in the order of the class namespace.
void add_master_setup(vpy::ClassBuilder& cls);     // __init__ .. fit
void add_calibration(vpy::ClassBuilder& cls);      // calibrate_model, eval_calibrated_outcome
void add_master_scoring(vpy::ClassBuilder& cls);   // predict .. get_bic
void add_stepwise(vpy::ClassBuilder& cls);         // stepwise_selection
void add_master_clone(vpy::ClassBuilder& cls);     // clone

// Shared helpers.
// A sample as a plain array: `values` of a frame, numpy.array of anything else.
py::object as_plain_array(py::handle x);
// callable(**kwargs) with the interpreter's own handling of the dict.
py::object call_with_kwargs(py::handle callable, py::handle kwargs);
// list(iterable) (the binding layer's) and dict(mapping): always a new object
// (pybind11's converting constructors hand back the very object when it already
// is a list or a dict).
using vpy::new_list;
py::dict new_dict(py::handle mapping);
// An attribute looked up on this module when called (an override is the one used).
py::object module_attr(const char* name);

// The sample that vpy::read_sample looks at when a library refuses it: the features
// `raw` of a scoring step (named "data" when it has no rows), and of a fit with its
// target `y` labelled `tgt_name`.
vpy::SampleParts scored_sample(py::handle raw);
vpy::SampleParts training_sample(py::handle raw, py::handle y, py::handle tgt_name);
// A training call (fit, stepwise selection) on the columns `varlist` of `data`
// against `tgt_name` that failed with `e`: the reason told by column, as read_sample
// tells it; the columns that `data` lacks are not looked at.
// The features `raw` (a frame or a series) checked before anything is scaled, fitted or
// computed: texts (even texts of numbers, which the libraries convert) and dates are
// refused as not numeric and, with `refuse_infinite`, an infinity as one (see
// vpy::check_feature_columns). Arrays are left to the libraries.
void check_features(py::handle raw, bool refuse_infinite);
// The 0/1 target `y` of a statistic or a fit given as a column, checked before the model
// is asked for anything: texts, categories (even of 0 and 1) and dates are refused as not
// numeric (TypeError), and values other than 0 and 1 (2, -1, 0.5, an infinity) by the
// binding layer's check. Named by the column's name, else `unnamed`. None passes, and so
// do missing values. Without `refuse_texts` a target of texts is left to the step (a fit
// tells it by column, with the library's type of error).
void check_zero_one_target(py::handle y, const char* unnamed, bool refuse_texts = true);
// The label a target `y` is told by: its name, else `unnamed`.
py::object target_label(py::handle y, const char* unnamed);
[[noreturn]] void raise_training_problem(const py::error_already_set& e, py::handle data, py::handle varlist,
                                         py::handle tgt_name);

}  // namespace logitcraft
