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

}  // namespace spreadscope
