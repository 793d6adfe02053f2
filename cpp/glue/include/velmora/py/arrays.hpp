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
DoubleColumn read_doubles(py::handle values);

// A fresh array of n elements that the caller fills.
py::array_t<double> new_doubles(py::ssize_t n);
py::array_t<std::int64_t> new_int64(py::ssize_t n);
template <class T>
T* mutable_data(py::array_t<T>& a) { return a.mutable_data(); }

// pandas.Series(values, index=index, name=name) without copying values.
py::object make_series(py::handle values, py::handle index = py::none(), py::handle name = py::none());

}  // namespace vpy
