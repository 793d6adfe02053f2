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
// statistics would drop the imaginary parts; a variable of numbers held as objects is
// read as the numeric column pandas infers for them, and one of pandas' nullable,
// Arrow-backed or sparse numbers as the numpy column of its values (float32 for
// float32 numbers, NaN where missing), in a shallow copy of `data` (the caller's frame
// is never changed). `data` itself when no variable needs it.
py::object described_frame(py::handle data, py::handle varlist);

}  // namespace spreadscope
