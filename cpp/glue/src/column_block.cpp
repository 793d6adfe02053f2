#include "velmora/py/pybind.hpp"
#include "velmora/py/column_block.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_list.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

py::list stored_columns(py::handle frame, py::handle labels, const char* dtype) {
    const std::size_t n = py::len(labels);
    py::list out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = py::none();
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) != pandas().attr("DataFrame").ptr() ||
        !PyObject_HasAttrString(frame.ptr(), "_get_column_array"))
        return out;
    py::object columns = frame.attr("columns");
    if (!truth(columns.attr("is_unique"))) return out;
    py::object get_loc = columns.attr("get_loc");
    py::object column_array = frame.attr("_get_column_array");
    py::object wanted = numpy().attr("dtype")(dtype);
    std::size_t i = 0;
    for (py::handle label : labels) {
        const int found = PySequence_Contains(columns.ptr(), label.ptr());
        if (found < 0) throw py::error_already_set();
        if (found == 1) {
            py::object at = get_loc(label);
            if (PyLong_CheckExact(at.ptr())) {
                py::object values = column_array(at);
                if (py::isinstance<py::array>(values) && py::reinterpret_borrow<py::array>(values).ndim() == 1 &&
                    values.attr("dtype").ptr() == wanted.ptr())
                    out[i] = values;
            }
        }
        ++i;
    }
    return out;
}

py::list float64_columns(py::handle frame, py::handle labels) { return stored_columns(frame, labels, "float64"); }

std::vector<py::list> column_lists(py::handle frame, std::initializer_list<const char*> labels) {
    std::vector<py::list> out;
    out.reserve(labels.size());
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) == pandas().attr("DataFrame").ptr() &&
        PyObject_HasAttrString(frame.ptr(), "_get_column_array")) {
        py::object columns = frame.attr("columns");
        if (truth(columns.attr("is_unique"))) {
            py::object get_loc = columns.attr("get_loc");
            py::object column_array = frame.attr("_get_column_array");
            for (const char* label : labels) {
                py::object at = get_loc(label);
                // As column_list: the stored values that frame[label] wraps.
                if (!PyLong_CheckExact(at.ptr())) break;
                out.push_back(column_array(at).attr("tolist")());
            }
            if (out.size() == labels.size()) return out;
        }
    }
    out.clear();
    for (const char* label : labels) out.push_back(column_list(frame, py::str(label)));
    return out;
}

}  // namespace vpy
