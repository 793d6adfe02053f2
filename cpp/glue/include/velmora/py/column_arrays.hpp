// The columns of a frame as the arrays pandas holds them in.
#pragma once
#include "velmora/py/pybind.hpp"

#include <optional>

namespace vpy {

// The arrays of the columns of `frame`, in column order: numpy arrays or pandas
// extension arrays, one per column, each as long as the frame (views of the
// frame's data, read-only: never write into them). Only for exactly a pandas
// DataFrame; nothing for any other object or when pandas does not give them.
std::optional<py::list> column_arrays(py::handle frame);

}  // namespace vpy
