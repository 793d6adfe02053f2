// Fresh float64 arrays whose memory is one kernel block (velmora/kernels/blocks.hpp),
// for results that grow with the rows: a large one is touched at the cost of a few
// huge-page faults. The array owns its block and gives it back when it is freed.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// n doubles, values undefined.
py::array_t<double> block_doubles(py::ssize_t n);
// A C-ordered table of rows x cols doubles, values undefined.
py::array_t<double> block_doubles(py::ssize_t rows, py::ssize_t cols);

}  // namespace vpy
