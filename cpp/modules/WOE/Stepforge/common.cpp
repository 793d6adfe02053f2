#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <limits>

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

void raise_math_error(kern::MathError err) {
    if (err == kern::MathError::zero_division) {
        PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
        throw py::error_already_set();
    }
    throw py::value_error("math domain error");
}

std::int64_t clamped_int64(py::handle value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(py::int_(py::reinterpret_borrow<py::object>(value)).ptr(), &overflow);
    if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
    if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<std::int64_t>(v);
}

std::string traceback_text(const py::error_already_set& err) {
    // An exception raised from C++ code carries no traceback: pass None, not a null handle.
    py::object tb = err.trace() ? py::reinterpret_borrow<py::object>(err.trace()) : py::object(py::none());
    py::object lines = vpy::import("traceback").attr("format_exception")(err.type(), err.value(), tb);
    return py::cast<std::string>(py::str("").attr("join")(lines));
}

py::object round6(double value) { return vpy::round(py::float_(value), 6); }

std::vector<double> woes_of(const kern::WoeRows& rows) {
    std::vector<double> w(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) w[i] = rows.stats[i].woe;
    return w;
}

double binner_eps(py::handle self) { return real_param(self.attr("eps")); }
py::object binner_target(py::handle self) { return self.attr("target_col"); }

void check_target_column(py::handle frame, py::handle target) {
    py::object col = vpy::frame_column(frame, target);
    // Kinds that hold no numbers (dates, complex numbers) and texts, refused by name.
    vpy::check_target_column(col, target);
    vpy::DoubleColumn y;
    vpy::read_target(col, target, [&] {
        // What fitting reads first, as a number: a column it cannot average to one (dates,
        // which average to a date) is refused alike, as not numeric.
        real_param(col.attr("mean")());
        y = vpy::read_doubles(col);
    });
    vpy::check_binary_target(y, target);
}

vpy::DoubleColumn read_feature_numbers(py::handle df, py::handle feat) {
    py::object col = df[feat];
    // Dates and complex numbers are refused before they are read: a conversion would take their
    // ticks or drop their imaginary part (with numpy's warning).
    if (vpy::dates_or_times(col) || vpy::complex_numbers(col)) vpy::raise_column_not_numeric(col, feat);
    return vpy::read_number_column(col, feat);
}

}  // namespace stepforge
