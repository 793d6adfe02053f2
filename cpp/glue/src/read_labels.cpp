/*
 * Looks up each label the frame has through frame_column and drops the result: only an error
 * thrown there matters.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/read_labels.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"

namespace vpy {

void check_read_labels(py::handle frame, py::handle labels) {
    py::object columns = frame.attr("columns");
    for (py::handle label : labels) {
        // An unhashable label would make the containment test raise, so it is skipped.
        if (PyObject_Hash(label.ptr()) == -1) {
            PyErr_Clear();
            continue;
        }
        if (truth(columns.attr("__contains__")(label))) frame_column(frame, label);
    }
}

}  // namespace vpy
