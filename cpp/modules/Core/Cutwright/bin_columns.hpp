// Helpers shared by the column binners of this module (general binning, super
// binning and the Binning object): the working column, the two bin columns and
// the small Python idioms they all need.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/imports.hpp"

#include <initializer_list>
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

// Whether `nbins` is a bin count (anything but a list or tuple of edges), which is
// turned into cut points read from the rows (and, with tree binning, the target).
bool counts_bins(py::handle nbins);

// For a bin count, a frame without rows has no cut points to read, and is refused with
// ValueError "data has no rows" before anything is cut or written. Edges given bin the
// rows as they are, none included.
void refuse_no_rows_to_count(py::handle data, py::handle nbins);

// The two columns that `bin_colnames` names (its first two items; a pair that is short or
// no sequence is left to the step that reads it) are never written over a column of
// `frame` that the binning reads: `reads`, the binned column and the target the call names (None
// stands for no target). Refused with the glue's ValueError before anything is written.
void refuse_bin_columns_over_inputs(py::handle frame, py::handle bin_colnames,
                                    std::initializer_list<py::handle> reads);

// The single bin of a column without value: 0 / "Missing" when missing values are
// kept, 1 / "All" otherwise.
void write_single_bin(py::handle frame, py::handle num_col, py::handle range_col, bool include_missing);

// The column `column` of `data` rounded to `precision` decimals (as Series.round),
// then with missing values replaced by `fillna` (include_missing) or dropped. A
// categorical column is filled on its categories' values, which need not hold
// the fill value. Where `spread_fits` is given, it is set to whether the series is
// known, from the pass that rounds it, to hold values (missing ones aside) whose
// largest and smallest are finite and no more than the largest double apart, so
// that no difference of two of them overflows; false when that is not known.
py::object binning_series(py::handle data, py::handle column, py::handle precision, bool include_missing,
                          py::handle fillna, bool* spread_fits = nullptr);

// For a step of the binning that failed on the column `col` labelled `label`: a
// TypeError or ValueError on a column that holds no real numbers (text, a categorical
// of text, dates or times; with `truth_values_too` also bool columns, bools held as
// objects among them, which a step that subtracts values cannot take) is raised again
// with its type and the binding layer's text "column 'x' is not numeric (dtype object)",
// which quotes no value.
// Any other error is raised again as it is. Only the dtype is looked at, and only
// once a step failed (a column of objects is then read as numbers once, and its
// cells' kind is inferred).
[[noreturn]] void refuse_not_numeric(const py::error_already_set& e, py::handle col, py::handle label,
                                     bool truth_values_too);
template <class Step>
auto numeric_step(py::handle col, py::handle label, bool truth_values_too, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (py::error_already_set& e) {
        refuse_not_numeric(e, col, label, truth_values_too);
    }
}

// The index of rows left after others were dropped: pandas 3 keeps a RangeIndex
// where the rows left are evenly spaced, pandas 2 gives an Index of their labels,
// which is what every pandas gives here. Any other index is returned as it is.
py::object labels_left(py::handle index);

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
