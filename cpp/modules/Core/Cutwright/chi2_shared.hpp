// Helpers shared by the chi-square topics of the binning engine.
#pragma once
#include "velmora/py/pybind.hpp"

namespace cutwright {

// The constant the chi-square statistics add to every cell: 0.1 to the power 6.
double laplace_constant();

// Chi-square statistic of rows i and j of the count columns c0 and c1 (series).
double pair_statistic(py::handle c0, py::handle c1, py::ssize_t i, py::ssize_t j);

// The module object, looked up when called, so a replaced public name is the one that runs.
py::module_ cutwright_module();

// `values` (a series) cut into left-closed bins [e0, e1), [e1, e2), ... on the ascending
// `edges`: a categorical series with the index and name of `values`, whose categories are
// the intervals of the edges themselves. Values outside the edges get no bin. Edges that
// do not increase raise pandas' own error for them.
py::object cut_left_closed(py::handle values, py::handle edges);

}  // namespace cutwright
