// The texts of the single bin that the binning engine gives a column without
// any value, shared by the engine that writes them and by the modules that read
// bin texts back into edges.
#pragma once
#include "velmora/py/pybind.hpp"

#include <optional>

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

// The lower edge (or the upper one, when `upper`) of an interval text as the binning
// engine writes it (left sign "(" or "[", lower edge, ", ", upper edge, right sign
// "]" or ")"), read by float(); nothing for a text of another form ("Missing",
// "All") or an edge that is no number.
std::optional<double> bin_text_edge(py::handle text, bool upper);

// `text` with its lower edge (or its upper edge, when `upper`) written as the
// infinity on that side ("(-999999.0, 1.75]" -> "(-inf, 1.75]", "(3.0, 4.0]" ->
// "(3.0, inf]"); nothing when the text has no such edge, or the edge is NaN or that
// infinity already.
std::optional<py::object> opened_bin_text(py::handle text, bool upper);

}  // namespace vpy
