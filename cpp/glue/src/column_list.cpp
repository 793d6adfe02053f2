#include "velmora/py/pybind.hpp"
#include "velmora/py/column_list.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

py::list column_list(py::handle frame, py::handle label) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) == pandas().attr("DataFrame").ptr() &&
        PyObject_HasAttrString(frame.ptr(), "_get_column_array")) {
        py::object columns = frame.attr("columns");
        if (truth(columns.attr("is_unique"))) {
            py::object at = columns.attr("get_loc")(label);
            // The column's values as the frame stores them, which frame[label] wraps:
            // Series.tolist() is the tolist() of those very values.
            if (PyLong_CheckExact(at.ptr())) return frame.attr("_get_column_array")(at).attr("tolist")();
        }
    }
    // A label that names several columns is refused by name.
    check_labels(frame, label);
    return frame[label].attr("tolist")();
}

}  // namespace vpy
