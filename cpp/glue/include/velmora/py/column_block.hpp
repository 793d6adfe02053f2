// Several columns of a frame read in one pass: as one block of doubles (a copy),
// or as views of the frame's own stored arrays.
#pragma once
#include "velmora/py/pybind.hpp"

#include <initializer_list>
#include <optional>
#include <vector>

namespace vpy {

// The columns `labels` (texts) of a frame as one block of doubles, read with one
// conversion instead of one look-up per column: row j of `values` (k x n, C order,
// a fresh array) holds the column labels[j], as read_doubles would read it, and
// integer[j] says whether that column holds integers. Only for exactly a pandas
// DataFrame with unique column labels of one level, every label a text naming one
// of its columns, and every such column of a numpy float64 or integer dtype;
// nothing otherwise (the caller then reads column by column).
struct ColumnBlock {
    py::array_t<double> values;
    std::vector<bool> integer;
    py::ssize_t rows = 0;
    // When every column of the frame (not only those read) is float64: the frame's
    // values, rows x columns, as to_numpy gives them (read-only; may share the
    // frame's memory). None otherwise.
    py::object all_float_values = py::none();
    const double* column(std::size_t j) const { return values.data() + static_cast<py::ssize_t>(j) * rows; }
};
std::optional<ColumnBlock> read_numeric_block(py::handle frame, const py::list& labels);

// For each label of `labels`, the stored float64 values of that column of `frame`
// (the array that frame[label].to_numpy() views; read only), or None where the
// label is not a column or its column is stored otherwise (another dtype, an
// extension array). pandas 3 builds a new series for every frame[label], several
// microseconds each, which a call on a few rows pays per column; so the columns
// are taken from the frame's storage. Only a plain DataFrame (exactly that type)
// with unique column labels is read this way: for any other frame every entry is
// None, and the caller reads its columns one by one (frame_column, read_doubles).
py::list float64_columns(py::handle frame, py::handle labels);
// The same for columns stored as numpy arrays of `dtype` ("int64", "float64", ...;
// the native byte order).
py::list stored_columns(py::handle frame, py::handle labels, const char* dtype);

// [column_list(frame, label) for label in labels]: the same lists, with the frame's
// labels looked at once for all of them.
std::vector<py::list> column_lists(py::handle frame, std::initializer_list<const char*> labels);

// The values of a frame whose every column is stored as float64 (rows x columns,
// as to_numpy gives them; read-only, may share the frame's memory), for
// NewColumns::flush_all_float; None for any other frame (exactly a DataFrame is
// read, through its blocks) or one without columns.
py::object all_float64_values(py::handle frame);

}  // namespace vpy
