// A frame handed on to a library that reads each column by its dtype.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// `frame` with every column of numbers or bools held as objects read as the plain
// column of its values (plain_values: floats held as objects as float64, bools as
// bool): a shallow copy of the frame with those columns replaced by position (a
// label that names two columns is no trouble), or the frame itself when no column
// is replaced. Columns of other kinds (texts among them) are left as they are, for
// the number checks to refuse. Any input other than a data frame comes back as it
// is. The caller's frame is never changed.
py::object plain_frame(py::handle frame);

}  // namespace vpy
