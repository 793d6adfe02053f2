// The interpreter owns number text, rounding and int conversion; these helpers call it.
#pragma once
#include "velmora/py/pybind.hpp"

#include <string>

namespace vpy {

std::string repr(py::handle value);
std::string str(py::handle value);
// round(value, ndigits); a finite float that numpy's rounding would make infinite
// (too large to have decimals) comes back as it is.
py::object round(py::handle value, py::handle ndigits);
py::object round(py::handle value, long ndigits);
py::object to_int(py::handle value);
py::object to_float(py::handle value);
py::object floordiv(py::handle a, py::handle b);
// float(value) as a C double: the interpreter's TypeError for a value that is not a real number.
double as_double(py::handle value);
py::object format(py::handle value, const char* spec);
bool lt(py::handle a, py::handle b);   // a < b with the interpreter's comparison
bool eq(py::handle a, py::handle b);

}  // namespace vpy
