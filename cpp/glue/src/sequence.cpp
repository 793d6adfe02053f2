/*
 * Copies, unpacks and builds Python sequences for C++ callers, raising Python's own kinds of error
 * when a value does not fit.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/checks.hpp"

#include <string>

namespace vpy {

py::list new_list(py::handle iterable) {
    // Makes a new list even from a list, so changing the result leaves the argument's own list
    // alone.
    PyObject* r = PySequence_List(iterable.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(r);
}

std::vector<py::object> unpack(py::handle value, std::size_t count) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        PyErr_Clear();
        throw py::type_error("cannot unpack non-iterable " + type_name(value) + " object");
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> items;
    // Takes at most count + 1 items: the extra one proves there are too many, and an endless
    // iterator still stops. For a count of 2, a third item ends the loop.
    while (items.size() <= count) {
        PyObject* next = PyIter_Next(iter.ptr());
        if (!next) {
            // A null means either the end or a failure; only the pending error tells which.
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        items.push_back(py::reinterpret_steal<py::object>(next));
    }
    if (items.size() < count)
        throw py::value_error("not enough values to unpack (expected " + std::to_string(count) + ", got " +
                              std::to_string(items.size()) + ")");
    if (items.size() > count)
        throw py::value_error("too many values to unpack (expected " + std::to_string(count) + ")");
    return items;
}

py::list text_list(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* item : items) out.append(item);
    return out;
}

}  // namespace vpy
