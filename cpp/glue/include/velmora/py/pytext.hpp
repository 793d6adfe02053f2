// The interpreter owns number text, rounding and int conversion; these helpers call it.
#pragma once
#include "velmora/py/pybind.hpp"

#include <optional>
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
// float(text) of a str: nothing where float() refuses the text (its ValueError is
// cleared); any other error is raised.
std::optional<double> float_of_text(py::handle text);
py::object floordiv(py::handle a, py::handle b);
// float(value) as a C double: the interpreter's TypeError for a value that is not a real number.
double as_double(py::handle value);
py::object format(py::handle value, const char* spec);
// The printed text of a number: format(value, spec), without the sign of a
// negative zero ("-0.000" of -0.0002 reads "0.000", "-0.00%" reads "0.00%"):
// every rounded value a chart or table shows goes through it.
py::str number_text(py::handle value, const std::string& spec);
// number_text as a callable of one value (for pandas' map of a column).
py::cpp_function number_formatter(const std::string& spec);
// A group value as the charts name it (legends, titles, table headers): its str,
// except that a time stamp at midnight without a zone (a date read as a time
// stamp) reads as its date.
std::string group_text(py::handle value);
bool lt(py::handle a, py::handle b);   // a < b with the interpreter's comparison
bool eq(py::handle a, py::handle b);

}  // namespace vpy
