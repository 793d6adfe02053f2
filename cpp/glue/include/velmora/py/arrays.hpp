// Frame columns to contiguous read-only arrays, kernel results back to fresh arrays.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstdint>

namespace vpy {

// A column read as contiguous doubles. `array` keeps the memory alive; it is a
// view of the caller's data when that already is contiguous float64 (never write
// into it), otherwise one converted copy. Missing values become NaN.
struct DoubleColumn {
    py::array_t<double, py::array::c_style> array;
    const double* data = nullptr;
    py::ssize_t size = 0;
};
// Only one column is read: a frame of several columns (what frame[label] gives when
// the label is duplicated) or a two-dimensional table raises ValueError naming the
// label, instead of being read as one long column.
DoubleColumn read_doubles(py::handle values);

// The same check for a value that is read some other way (numpy.asarray, a library
// call): a frame of other than one column raises the ValueError read_doubles raises.
void check_one_column(py::handle values);

// frame[label], checked to be one column of the frame's length: a duplicated label
// raises ValueError "column 'x' is not one column: the frame has 2 columns labelled 'x'".
py::object frame_column(py::handle frame, py::handle label);
// read_doubles(frame_column(frame, label)).
DoubleColumn read_frame_column(py::handle frame, py::handle label);

// A column of a numpy integer or boolean dtype read exactly as contiguous int64
// (a view when it already is int64), with the one-column check of read_doubles.
// Columns of other dtypes are the caller's to refuse beforehand.
struct Int64Column {
    py::array_t<std::int64_t, py::array::c_style> array;
    const std::int64_t* data = nullptr;
    py::ssize_t size = 0;
};
Int64Column read_int64s(py::handle values);

// A fresh array of n elements that the caller fills.
py::array_t<double> new_doubles(py::ssize_t n);
py::array_t<std::int64_t> new_int64(py::ssize_t n);
template <class T>
T* mutable_data(py::array_t<T>& a) { return a.mutable_data(); }

// pandas.Series(values, index=index, name=name) without copying values.
py::object make_series(py::handle values, py::handle index = py::none(), py::handle name = py::none());

}  // namespace vpy
