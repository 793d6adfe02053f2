#include "velmora/py/pybind.hpp"
#include "velmora/py/block_arrays.hpp"

#include "velmora/kernels/blocks.hpp"

#include <cstdint>
#include <vector>

// Python's tracemalloc hooks for memory it does not allocate itself. Some releases'
// headers declare them without C linkage for C++, so they are named here by their symbols.
// A symbol carries the platform's prefix of C names (an underscore on macOS, none on Linux).
#if defined(__GNUC__)
#define VELMORA_TEXT_OF(x) #x
#define VELMORA_TEXT(x) VELMORA_TEXT_OF(x)
#define VELMORA_C_SYMBOL(name) VELMORA_TEXT(__USER_LABEL_PREFIX__) #name
extern "C" int velmora_trace_track(unsigned int domain, std::uintptr_t ptr, std::size_t size)
    __asm__(VELMORA_C_SYMBOL(PyTraceMalloc_Track));
extern "C" int velmora_trace_untrack(unsigned int domain, std::uintptr_t ptr) __asm__(VELMORA_C_SYMBOL(PyTraceMalloc_Untrack));
#else
static int velmora_trace_track(unsigned int, std::uintptr_t, std::size_t) { return 0; }
static int velmora_trace_untrack(unsigned int, std::uintptr_t) { return 0; }
#endif

namespace vpy {

namespace {

namespace K = velmora::kernels;

// The tracemalloc domain of numpy's data buffers, so that a filter on numpy's memory sees these too.
constexpr unsigned int kNumpyTraceDomain = 389047;

struct TracedBlock {
    void* data;
    std::size_t bytes;
};

void free_traced_block(void* p) {
    auto* block = static_cast<TracedBlock*>(p);
    velmora_trace_untrack(kNumpyTraceDomain, reinterpret_cast<std::uintptr_t>(block->data));
    K::block_free(block->data, block->bytes);
    delete block;
}

template <class T>
py::array_t<T> array_over_block(std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    auto* block = new TracedBlock{nullptr, bytes};
    try {
        block->data = K::block_alloc(bytes);
    } catch (...) {
        delete block;
        throw;
    }
    void* data = block->data;
    py::capsule owner;
    try {
        owner = py::capsule(block, free_traced_block);
    } catch (...) {
        K::block_free(data, bytes);
        delete block;
        throw;
    }
    // From here the capsule gives the block back.
    velmora_trace_track(kNumpyTraceDomain, reinterpret_cast<std::uintptr_t>(data), K::block_footprint(bytes));
    return py::array_t<T>(std::move(shape), std::move(strides), static_cast<T*>(data), owner);
}

}  // namespace

py::array_t<double> block_doubles(py::ssize_t n) {
    return array_over_block<double>({n}, {static_cast<py::ssize_t>(sizeof(double))}, static_cast<std::size_t>(n));
}

py::array_t<std::uint8_t> block_bytes(py::ssize_t n) {
    return array_over_block<std::uint8_t>({n}, {1}, static_cast<std::size_t>(n));
}

py::array_t<double> block_doubles(py::ssize_t rows, py::ssize_t cols) {
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    return array_over_block<double>({rows, cols}, {cols * item, item}, static_cast<std::size_t>(rows * cols));
}

}  // namespace vpy
