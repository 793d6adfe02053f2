// Texts that pandas keeps in pyarrow (its str dtype once pyarrow is installed), read
// through the buffers of the pyarrow array, without a Python object per cell.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstddef>
#include <memory>

namespace vpy {

// The pyarrow ChunkedArray under pandas' string array held by pyarrow, or nothing for
// any other values. pandas never changes that array: a write puts a new one in its place.
py::object arrow_texts(py::handle values);

// A buffer's bytes, through the buffer protocol (a pyarrow buffer takes it), released
// when done; nothing for None (an absent buffer) or a buffer that cannot be read.
class BufferBytes {
public:
    explicit BufferBytes(py::handle buf);
    ~BufferBytes();
    BufferBytes(const BufferBytes&) = delete;
    BufferBytes& operator=(const BufferBytes&) = delete;
    bool failed() const { return failed_; }
    const unsigned char* data() const { return held_ ? static_cast<const unsigned char*>(view_.buf) : nullptr; }
    std::size_t size() const { return held_ && view_.len > 0 ? static_cast<std::size_t>(view_.len) : 0; }

private:
    Py_buffer view_{};
    bool held_ = false, failed_ = false;
};

// The cells of a pyarrow array of texts held in one chunk, none missing: cell i
// holds the bytes data[start(i), start(i + 1)), where start(i) is the offset of
// `width` bytes (4 or 8) at offsets + i * width, in native byte order. The offsets
// are as the buffers hold them, unchecked: whoever reads them keeps them in order
// and within `data_size`. The views stay valid while this object lives.
struct ArrowTextCells {
    std::unique_ptr<BufferBytes> offsets_buffer, data_buffer;
    const unsigned char* offsets = nullptr;
    std::size_t width = 0;
    const char* data = nullptr;
    std::size_t data_size = 0;
    std::size_t length = 0;
};

// The cells of one pyarrow array (a chunk) of string or large_string texts in `out`,
// when none is missing and its offsets buffer holds an offset for every cell and the
// end; false (nothing read) otherwise.
bool read_arrow_chunk_cells(py::handle chunk, ArrowTextCells& out);

// The cells of `values` (pandas' string array held by pyarrow) in `out`, when they
// are held in one chunk of string or large_string texts with no missing cell and
// offsets enough for every cell; false (nothing read) otherwise.
bool read_arrow_text_cells(py::handle values, ArrowTextCells& out);

}  // namespace vpy
