#include "velmora/py/pybind.hpp"
#include "velmora/py/block_arrays.hpp"

#include "velmora/kernels/blocks.hpp"

#include <memory>
#include <vector>

namespace vpy {

namespace {

using Block = velmora::kernels::BlockArray<double>;

py::array_t<double> array_over_block(std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides,
                                     std::size_t n) {
    auto owner = std::make_unique<Block>(n);
    double* data = owner->data();
    py::capsule base(owner.get(), [](void* p) { delete static_cast<Block*>(p); });
    owner.release();  // the capsule frees it from here on
    return py::array_t<double>(std::move(shape), std::move(strides), data, base);
}

}  // namespace

py::array_t<double> block_doubles(py::ssize_t n) {
    return array_over_block({n}, {static_cast<py::ssize_t>(sizeof(double))}, static_cast<std::size_t>(n));
}

py::array_t<double> block_doubles(py::ssize_t rows, py::ssize_t cols) {
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    return array_over_block({rows, cols}, {cols * item, item}, static_cast<std::size_t>(rows * cols));
}

}  // namespace vpy
