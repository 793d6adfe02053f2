#include "velmora/py/pybind.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

namespace {
py::object steal_or_throw(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
}  // namespace

std::string repr(py::handle value) { return py::cast<std::string>(py::repr(value)); }
std::string str(py::handle value) { return py::cast<std::string>(py::str(value)); }
py::object round(py::handle value, py::handle ndigits) { return builtins().attr("round")(value, ndigits); }
py::object round(py::handle value, long ndigits) { return builtins().attr("round")(value, ndigits); }
py::object to_int(py::handle value) { return steal_or_throw(PyNumber_Long(value.ptr())); }
py::object to_float(py::handle value) { return steal_or_throw(PyNumber_Float(value.ptr())); }
py::object floordiv(py::handle a, py::handle b) { return steal_or_throw(PyNumber_FloorDivide(a.ptr(), b.ptr())); }
py::object format(py::handle value, const char* spec) {
    return steal_or_throw(PyObject_Format(value.ptr(), py::str(spec).ptr()));
}
double as_double(py::handle value) {
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

bool lt(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}
bool eq(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

}  // namespace vpy
