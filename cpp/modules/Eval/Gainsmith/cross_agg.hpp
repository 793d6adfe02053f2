// The two aggregation parsers of the cross-risk table (see cross_agg.cpp).
#pragma once
#include "velmora/py/pybind.hpp"

namespace gainsmith {

// A new ratio specification dict, or None; ValueError for a ratio form without
// its two columns.
py::object parse_ratio_agg(py::handle agg_col, py::handle agg_func);
// A new regular specification dict, or None.
py::object parse_regular_agg(py::handle agg_func);

}  // namespace gainsmith
