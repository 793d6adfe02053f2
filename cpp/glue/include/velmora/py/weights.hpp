// Row weights that a model is fitted with, read as every column of numbers is read.
#pragma once
#include "velmora/py/pybind.hpp"

#include <string>

namespace vpy {

// The weights `w` given as the argument `arg` for a sample of `rows` rows: None as None;
// otherwise one column (a series, a one-dimensional array, a list) read by the column reader
// (a categorical of numbers as its values, numbers of any form as float64) and returned
// as a fresh float64 numpy array. Refused, naming the argument and quoting no value:
//   TypeError  "<arg> is not numeric (dtype object): it must hold one weight per row"
//              (texts, even of numbers; dates and times, zoned or not; durations, periods,
//              intervals, complex numbers, categories of anything but numbers; a frame of
//              other than one column is "<arg> is not one column")
//   ValueError "<arg> holds missing values: it must hold one weight per row"
//   ValueError "<arg> holds infinite values: it must hold one weight per row"
//   ValueError "<arg> has 79 rows where the sample has 80: it must hold one weight per row"
// and, with `refuse_negative` (a library that stops on them in its C++ core),
//   ValueError "<arg> holds negative values: it must hold one weight per row"
py::object read_weights(py::handle w, const std::string& arg, py::ssize_t rows, bool refuse_negative = false);

}  // namespace vpy
