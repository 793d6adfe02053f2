#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/checks.hpp"

namespace stepforge {

py::object int_param(py::handle value, const char* arg) {
    PyObject* v = value.ptr();
    if (PyLong_CheckExact(v)) return py::reinterpret_borrow<py::object>(value);
    if (PyNumber_Check(v) && !PyUnicode_Check(v) && !PyBytes_Check(v) && !PyByteArray_Check(v)) {
        PyObject* r = PyNumber_Long(v);
        if (!r) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(r);
    }
    vpy::raise_arg_type(arg, "int", value);
}

double real_param(py::handle value) {
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

py::list copy_list(py::handle value) {
    PyObject* r = PySequence_List(value.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(r);
}

void raise_math_error(kern::MathError err) {
    if (err == kern::MathError::zero_division) {
        PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
        throw py::error_already_set();
    }
    throw py::value_error("math domain error");
}

double binner_eps(py::handle self) { return real_param(self.attr("eps")); }
py::object binner_target(py::handle self) { return self.attr("target_col"); }

}  // namespace stepforge
