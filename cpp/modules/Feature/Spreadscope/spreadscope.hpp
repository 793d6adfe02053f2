// Velmora.Feature.Spreadscope: grouped descriptive statistics, distribution
// shift against a benchmark group and distribution plots. One binder per
// topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/signature.hpp"

namespace spreadscope {

void bind_proc_means(py::module_& m);  // proc_means, proc_means_by_grp
void bind_shift(py::module_& m);       // DistributionShiftAnalyzer, get_distribution_shift_single_var, get_distribution_shift
void bind_plots(py::module_& m);       // DistributionPlotter, plot_distribution

// The percentiles described when none are given: 5, 15, 25, 50, 75, 95 and 99%.
py::list default_percentiles();

// The frame whose variables `varlist` are described: a variable of complex numbers is
// refused by name (TypeError "column 'x' is not numeric (dtype complex128)"), since the
// statistics would drop the imaginary parts; a variable of numbers in another form than
// numpy's (held as objects, pandas' nullable numbers and bools, Arrow's bools, a categorical
// of numbers) is read as the plain column of its values, so that it is described as that
// column is, and so is a group column of `groupby` (a list) of Arrow's bools, which the calls
// take as given (vpy::bools_kept), so that the rows are grouped as that column groups them;
// in a shallow copy of `data` (the caller's frame is never changed). `data` itself when no
// column needs it.
py::object described_frame(py::handle data, py::handle varlist, py::handle groupby);

}  // namespace spreadscope
