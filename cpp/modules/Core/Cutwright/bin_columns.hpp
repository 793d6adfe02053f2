// Helpers shared by the column binners of this module (general binning, super
// binning and the Binning object): the working column, the two bin columns and
// the small Python idioms they all need.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/imports.hpp"

#include <string>
#include <utility>

namespace cutwright {

// The fill value the general path bins missing values as.
constexpr long kDefaultFill = -999999;

// isinstance(x, int), booleans included.
bool is_host_int(py::handle x);

// `a, b = value`, with the interpreter's messages for a wrong count.
std::pair<py::object, py::object> unpack_two(py::handle value);

// True for a frame without rows or columns, or a column without any value.
bool no_value_to_bin(py::handle data, py::handle column);

// The single bin of a column without value: 0 / "Missing" when missing values are
// kept, 1 / "All" otherwise.
void write_single_bin(py::handle frame, py::handle num_col, py::handle range_col, bool include_missing);

// The column `column` of `data` rounded to `precision` decimals (as Series.round),
// then with missing values replaced by `fillna` (include_missing) or dropped. A
// categorical column is filled on its categories' values, which need not hold
// the fill value.
py::object binning_series(py::handle data, py::handle column, py::handle precision, bool include_missing,
                          py::handle fillna);

// Raises ValueError "No bin can be given to column <repr>: <why>".
[[noreturn]] void no_bin(py::handle column, const std::string& why);

// Numbers and labels the bins of a quick cut: interval texts from get_bin_range,
// then the bin-number column (plain integers in an object column, from 0 when
// include_missing, else from 1) and the interval-text column of every row.
// A row the cut left outside every interval is binned by its value on the final
// edges (below the lowest edge: the lowest interval; otherwise the highest).
// Raises ValueError naming the column where no bin can be given.
void label_quick_cut(py::handle frame, py::handle column, py::handle binned, py::handle bin_edges,
                     py::handle precision, py::handle ascending, py::handle include_lowest, py::handle right,
                     bool include_missing, py::handle bin_colnames);

}  // namespace cutwright
