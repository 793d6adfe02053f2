// Several numeric columns of a frame read in one pass.
#pragma once
#include "velmora/py/pybind.hpp"

#include <initializer_list>
#include <vector>

namespace vpy {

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

}  // namespace vpy
