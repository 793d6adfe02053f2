// The texts of the single bin that the binning engine gives a column without
// any value, shared by the engine that writes them and by the modules that read
// bin texts back into edges.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// The single bin of a frame without rows or a column whose every value is
// missing: "Missing" (bin 0) when missing values are binned, "All" (bin 1) when
// they are not. Neither names an interval or carries an edge.
inline constexpr const char* kMissingBinText = "Missing";
inline constexpr const char* kAllBinText = "All";

// Whether `value` is one of the two texts above (exact text, nothing else).
bool is_single_bin_text(py::handle value);

// Whether `texts` (any iterable) holds at least one item and only such texts:
// the bin texts of a table fitted on a column without any value.
bool only_single_bin_texts(py::handle texts);

// The columns of a variable's binning result that the WOE tables read besides the
// target: the variable, "_bin_num_<var>" and "_bin_range_<var>" (the name in its
// default text form).
py::list binned_columns(py::handle var);

}  // namespace vpy
