// Fresh arrays whose memory is one kernel block (velmora/kernels/blocks.hpp), for
// arrays that grow with the rows: a large one is touched at the cost of a few huge-page
// faults. The array owns its block and gives it back when it is freed. Like numpy's own
// buffers, the blocks are traced by tracemalloc (in numpy's domain) at the size they take.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstdint>

namespace vpy {

// n values, undefined.
py::array_t<double> block_doubles(py::ssize_t n);
py::array_t<std::uint8_t> block_bytes(py::ssize_t n);
// A C-ordered table of rows x cols doubles, values undefined.
py::array_t<double> block_doubles(py::ssize_t rows, py::ssize_t cols);

}  // namespace vpy
