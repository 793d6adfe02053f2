#include "velmora/py/pybind.hpp"
#include "velmora/py/column_arrays.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

std::optional<py::list> column_arrays(py::handle frame) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) != pandas().attr("DataFrame").ptr()) return std::nullopt;
    // One pass over the frame's blocks (pandas' own column iterator), in place of
    // one column look-up and Series per column.
    PyObject* iter = PyObject_GetAttrString(frame.ptr(), "_iter_column_arrays");
    if (!iter) {
        PyErr_Clear();
        return std::nullopt;
    }
    py::object reader = py::reinterpret_steal<py::object>(iter);
    py::list arrays = vpy::builtins().attr("list")(reader());
    const py::ssize_t rows = static_cast<py::ssize_t>(py::len(frame.attr("index")));
    if (py::len(arrays) != py::len(frame.attr("columns"))) return std::nullopt;
    for (py::handle a : arrays)
        if (static_cast<py::ssize_t>(py::len(a)) != rows) return std::nullopt;
    return arrays;
}

}  // namespace vpy
