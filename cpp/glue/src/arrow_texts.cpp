/*
 * Reaches the text cells of a pandas Arrow string column in place, without building a Python
 * string per cell. read_arrow_text_cells gets the pyarrow chunked array through arrow_texts, then
 * hands its single chunk to read_arrow_chunk_cells, which fills ArrowTextCells with raw pointers
 * and the BufferBytes views that back them. A column of another kind or layout gives false or a
 * null object, not an error.
 */
#include "velmora/py/arrow_texts.hpp"

#include <string>

namespace vpy {

namespace {

// An attribute, or nothing (the error cleared) when the object has none.
py::object arrow_attr(py::handle obj, const char* name) {
    PyObject* found = PyObject_GetAttrString(obj.ptr(), name);
    if (!found) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(found);
}

// The name and module of an object's type, both texts, or false.
bool type_names(py::handle obj, std::string& name, std::string& module) {
    py::handle type(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())));
    py::object type_name = arrow_attr(type, "__name__");
    py::object type_module = arrow_attr(type, "__module__");
    if (!type_name || !type_module || !py::isinstance<py::str>(type_name) || !py::isinstance<py::str>(type_module))
        return false;
    name = py::cast<std::string>(type_name);
    module = py::cast<std::string>(type_module);
    return true;
}

}  // namespace

py::object arrow_texts(py::handle values) {
    std::string name, module;
    if (!type_names(values, name, module) || module.rfind("pandas.", 0) != 0) return py::object();
    if (name != "ArrowStringArray" && name != "ArrowStringArrayNumpySemantics") return py::object();
    py::object chunked = arrow_attr(values, "_pa_array");
    // By now name and module describe the chunked array's own type. The rfind from position 0 is a
    // prefix test, so a module such as pyarrow.lib passes.
    if (!chunked || !type_names(chunked, name, module) || name != "ChunkedArray" || module.rfind("pyarrow", 0) != 0)
        return py::object();
    return chunked;
}

BufferBytes::BufferBytes(py::handle buf) {
    // None takes no view and does not set failed_, so a chunk without a data buffer is still
    // accepted.
    if (buf.is_none()) return;
    if (PyObject_GetBuffer(buf.ptr(), &view_, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        failed_ = true;
        return;
    }
    held_ = true;
}

BufferBytes::~BufferBytes() {
    if (held_) PyBuffer_Release(&view_);
}

bool read_arrow_chunk_cells(py::handle chunk, ArrowTextCells& out) {
    py::object type = arrow_attr(chunk, "type");
    py::object nulls = arrow_attr(chunk, "null_count");
    py::object offset_of = arrow_attr(chunk, "offset");
    py::object buffers_of = arrow_attr(chunk, "buffers");
    if (!type || !nulls || !offset_of || !buffers_of || !PyLong_CheckExact(nulls.ptr()) ||
        !PyLong_CheckExact(offset_of.ptr()))
        return false;
    const std::string type_name = py::str(type);
    const std::size_t width = type_name == "string" ? 4 : type_name == "large_string" ? 8 : 0;
    const long long missing = PyLong_AsLongLong(nulls.ptr());
    const long long offset = PyLong_AsLongLong(offset_of.ptr());
    const Py_ssize_t length = PyObject_Length(chunk.ptr());
    // One check serves the three calls above: each returns -1 with an error set when it fails, as
    // for an integer too large for long long.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (width == 0 || missing != 0 || offset < 0 || length < 0) return false;
    py::object buffers = buffers_of();
    if (!PyList_CheckExact(buffers.ptr()) || PyList_GET_SIZE(buffers.ptr()) != 3) return false;
    auto offsets = std::make_unique<BufferBytes>(PyList_GET_ITEM(buffers.ptr(), 1));
    auto data = std::make_unique<BufferBytes>(PyList_GET_ITEM(buffers.ptr(), 2));
    const auto at = static_cast<std::size_t>(offset), n = static_cast<std::size_t>(length);
    // Finding n texts takes n + 1 offsets, counted from the slice's start. With offset 2, length 3
    // and width 4 that is six entries: 24 bytes pass, 23 do not (23 / 4 = 5).
    if (offsets->failed() || data->failed() || !offsets->data() || offsets->size() / width < at + n + 1) return false;
    out.offsets = offsets->data() + at * width;
    out.width = width;
    out.data = reinterpret_cast<const char*>(data->data());  // null for no bytes at all
    out.data_size = data->size();
    out.length = n;
    // The views move into out only after every check, so a false return leaves out untouched.
    // Moving them changes the owner, not the memory, and the pointers set above stay valid while
    // out keeps them.
    out.offsets_buffer = std::move(offsets);
    out.data_buffer = std::move(data);
    return true;
}

bool read_arrow_text_cells(py::handle values, ArrowTextCells& out) {
    py::object chunked = arrow_texts(values);
    if (!chunked) return false;
    py::object chunks = arrow_attr(chunked, "chunks");
    if (!chunks || !PyList_CheckExact(chunks.ptr()) || PyList_GET_SIZE(chunks.ptr()) != 1) return false;
    return read_arrow_chunk_cells(PyList_GET_ITEM(chunks.ptr(), 0), out);
}

}  // namespace vpy
