// Several numeric columns of a frame read in one pass.
#pragma once
#include "velmora/py/pybind.hpp"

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

}  // namespace vpy
