#include "velmora/py/pybind.hpp"
#include "velmora/py/column_arrays.hpp"
#include "velmora/py/imports.hpp"

#include <cstdint>

namespace vpy {

namespace {

// An attribute, or nothing (the error cleared) when the object has none.
std::optional<py::object> maybe_attr(py::handle obj, const char* name) {
    PyObject* found = PyObject_GetAttrString(obj.ptr(), name);
    if (!found) {
        PyErr_Clear();
        return std::nullopt;
    }
    return py::reinterpret_steal<py::object>(found);
}

// The columns from the frame's blocks: each block's values (a 2-D numpy array of
// its columns, or one 1-D array) and, per column, its block and its row there.
std::optional<py::list> from_blocks(py::handle frame, std::size_t n_columns) {
    std::optional<py::object> manager = maybe_attr(frame, "_mgr");
    if (!manager) return std::nullopt;
    std::optional<py::object> values = maybe_attr(*manager, "arrays");
    std::optional<py::object> numbers = maybe_attr(*manager, "blknos");
    std::optional<py::object> places = maybe_attr(*manager, "blklocs");
    if (!values || !numbers || !places || !PyList_CheckExact(values->ptr())) return std::nullopt;
    py::list blocks = py::reinterpret_borrow<py::list>(*values);
    if (!py::isinstance<py::array>(*numbers) || !py::isinstance<py::array>(*places)) return std::nullopt;
    auto block_of = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(*numbers);
    auto row_of = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(*places);
    if (!block_of || !row_of || block_of.ndim() != 1 || row_of.ndim() != 1 ||
        static_cast<std::size_t>(block_of.size()) != n_columns || static_cast<std::size_t>(row_of.size()) != n_columns)
        return std::nullopt;
    const std::int64_t* b = block_of.data();
    const std::int64_t* r = row_of.data();
    py::list out;
    for (std::size_t c = 0; c < n_columns; ++c) {
        if (b[c] < 0 || static_cast<std::size_t>(b[c]) >= blocks.size()) return std::nullopt;
        py::handle block = blocks[static_cast<std::size_t>(b[c])];
        if (py::isinstance<py::array>(block) && py::reinterpret_borrow<py::array>(block).ndim() == 2) {
            PyObject* row = PySequence_GetItem(block.ptr(), static_cast<Py_ssize_t>(r[c]));
            if (!row) throw py::error_already_set();
            out.append(py::reinterpret_steal<py::object>(row));
        } else if (r[c] == 0) {
            out.append(block);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::optional<py::list> column_arrays(py::handle frame) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) != pandas().attr("DataFrame").ptr()) return std::nullopt;
    const std::size_t n_columns = py::len(frame.attr("columns"));
    // The block arrays pandas holds, taken apart here; where the frame does not give
    // them in that form, pandas' own column iterator (one call per column).
    std::optional<py::list> arrays = from_blocks(frame, n_columns);
    if (!arrays) {
        std::optional<py::object> reader = maybe_attr(frame, "_iter_column_arrays");
        if (!reader) return std::nullopt;
        arrays = py::list(vpy::builtins().attr("list")((*reader)()));
        if (py::len(*arrays) != n_columns) return std::nullopt;
    }
    const std::size_t rows = py::len(frame.attr("index"));
    for (py::handle a : *arrays)
        if (py::len(a) != rows) return std::nullopt;
    return arrays;
}

}  // namespace vpy
