/*
 * Wraps the interpreter's text, number and comparison operations so that a failing C API call
 * becomes a C++ exception carrying the Python error already set. Calls that return a new object
 * pass through steal_or_throw, which takes over the reference; those that return a plain number or
 * flag check for the error themselves. Rounding and number texts also mend the result: a finite
 * double that rounds to infinity is given back unchanged, and a zero loses its minus sign.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/imports.hpp"

#include <cmath>

namespace vpy {

namespace {
py::object steal_or_throw(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
}  // namespace

std::string repr(py::handle value) { return py::cast<std::string>(py::repr(value)); }
std::string str(py::handle value) { return py::cast<std::string>(py::str(value)); }
namespace {
// numpy rounds its floats as value * 10^ndigits, rounded, / 10^ndigits, which makes
// a finite value beyond about 1.8e303 (for five digits) infinite; such a value has
// no decimals to round and is kept. The interpreter's own floats never overflow.

// Whether numpy's rounding of `value` to `ndigits` places may overflow (and warn of it).
bool may_overflow(py::handle value, py::handle ndigits) {
    if (!PyFloat_Check(value.ptr()) || PyFloat_CheckExact(value.ptr())) return false;  // the interpreter's floats
    const double v = std::fabs(PyFloat_AS_DOUBLE(value.ptr()));
    if (!std::isfinite(v) || v == 0.0) return false;
    // None, or an integer that is no Python int, cannot be measured here; the cautious answer only
    // selects the guarded call.
    if (!PyLong_Check(ndigits.ptr())) return true;
    int too_long = 0;
    const long d = PyLong_AsLongAndOverflow(ndigits.ptr(), &too_long);
    if (d == -1 && PyErr_Occurred()) throw py::error_already_set();
    // 1e300 to 5 places gives 305, so it may overflow; 1e200 to 2 places gives 202 and is rounded
    // directly. An ndigits too big for a long leaves d at -1 with no error set, so too_long has to
    // decide.
    return too_long || std::log10(v) + static_cast<double>(d) > 300.0;
}

py::object round_unless_overflowed(py::handle value, py::handle ndigits) {
    py::object rounded = may_overflow(value, ndigits)
                             ? overflow_mended([&] { return builtins().attr("round")(value, ndigits); })
                             : builtins().attr("round")(value, ndigits);
    if (PyFloat_Check(rounded.ptr()) && std::isinf(PyFloat_AS_DOUBLE(rounded.ptr())) && PyFloat_Check(value.ptr()) &&
        std::isfinite(PyFloat_AS_DOUBLE(value.ptr())))
        return py::reinterpret_borrow<py::object>(value);
    return rounded;
}
}  // namespace

py::object round(py::handle value, py::handle ndigits) { return round_unless_overflowed(value, ndigits); }
py::object round(py::handle value, long ndigits) { return round_unless_overflowed(value, py::int_(ndigits)); }
py::object to_int(py::handle value) { return steal_or_throw(PyNumber_Long(value.ptr())); }
py::object to_float(py::handle value) { return steal_or_throw(PyNumber_Float(value.ptr())); }
py::object floordiv(py::handle a, py::handle b) { return steal_or_throw(PyNumber_FloorDivide(a.ptr(), b.ptr())); }
py::object format(py::handle value, const char* spec) {
    return steal_or_throw(PyObject_Format(value.ptr(), py::str(spec).ptr()));
}
py::str number_text(py::handle value, const std::string& spec) {
    py::str text = steal_or_throw(PyObject_Format(value.ptr(), py::str(spec).ptr()));
    const std::string s = text.cast<std::string>();
    // "-0.00%" becomes "0.00%", while "-0.01" keeps its sign because a nonzero digit follows.
    if (s.size() > 1 && s[0] == '-' && s.find('0', 1) != std::string::npos &&
        s.find_first_not_of("0.,%", 1) == std::string::npos)
        return py::str(s.substr(1));
    return text;
}

py::cpp_function number_formatter(const std::string& spec) {
    return py::cpp_function([spec](py::handle value) { return number_text(value, spec); });
}

double as_double(py::handle value) {
    const double d = PyFloat_AsDouble(value.ptr());
    // -1.0 is also a valid value, so only the pending error tells a failure apart.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

bool lt(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}
bool eq(py::handle a, py::handle b) {
    // An object equals itself here without its own comparison being asked, so one NaN object is
    // equal to itself.
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

std::optional<double> float_of_text(py::handle text) {
    PyObject* number = PyFloat_FromString(text.ptr());
    if (!number) {
        // Only text that does not parse gives nullopt; other errors, such as a TypeError for a
        // wrong type, go on to the caller.
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
        PyErr_Clear();
        return std::nullopt;
    }
    const double x = PyFloat_AS_DOUBLE(number);
    Py_DECREF(number);
    return x;
}

std::string group_text(py::handle value) {
    py::object v = py::reinterpret_borrow<py::object>(value);
    if (py::isinstance(v, numpy().attr("datetime64"))) v = pandas().attr("Timestamp")(v);
    // Midnight without a time zone is shown as its date, such as 2024-01-31. Nanoseconds are
    // checked apart because time() leaves them out, and a plain datetime has none.
    if (py::isinstance(v, import("datetime").attr("datetime")) && v.attr("tzinfo").is_none() &&
        eq(v.attr("time")(), import("datetime").attr("time")()) &&
        as_double(py::getattr(v, "nanosecond", py::int_(0))) == 0.0)
        return str(v.attr("date")());
    // Uses the value as given, so a datetime64 with a time of day keeps numpy's text, not the
    // Timestamp's.
    return str(value);
}

}  // namespace vpy
