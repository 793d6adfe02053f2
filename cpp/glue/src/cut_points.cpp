#include "velmora/py/pybind.hpp"
#include "velmora/py/cut_points.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>

namespace vpy {

py::list equal_freq_percentages(py::handle k_obj) {
    py::list percentages;
    if (!lt(py::int_(1), k_obj)) return percentages;
    const long long k = PyLong_AsLongLong(k_obj.ptr());
    if (k == -1 && PyErr_Occurred()) throw py::error_already_set();
    const double step = 100.0 / static_cast<double>(k);
    for (long long i = 1; i < k; ++i) percentages.append(py::float_(step * static_cast<double>(i)));
    return percentages;
}

namespace {

// Whether a - b overflows for two finite floats (ends more than the largest double apart).
bool difference_overflows(py::handle a, py::handle b) {
    if (!PyFloat_Check(a.ptr()) || !PyFloat_Check(b.ptr())) return false;
    const double x = PyFloat_AS_DOUBLE(a.ptr()), y = PyFloat_AS_DOUBLE(b.ptr());
    return std::isfinite(x) && std::isfinite(y) && std::isinf(x - y);
}

// Whether a range end is an infinity (a number of any float type); other values are not.
bool infinite_end(py::handle end) {
    PyObject* f = PyNumber_Float(end.ptr());
    if (!f) {
        PyErr_Clear();
        return false;
    }
    const double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return std::isinf(v);
}

}  // namespace

py::object percentile_points(py::handle values, py::handle percentages) {
    py::module_ np = numpy();
    // numpy interpolates from one value to the next by their difference, which
    // overflows for finite neighbours more than the largest double apart. On halved
    // values every step is exactly half as large, so the doubled points are the
    // points numpy would give without the overflow. Only floats overflow so; others
    // (numbers held as objects) compute in their own types.
    if (py::hasattr(values, "dtype") && str(values.attr("dtype").attr("kind")) == "f" &&
        difference_overflows(values.attr("max")(), values.attr("min")())) {
        py::object half = np.attr("percentile")(np.attr("divide")(values, 2.0), percentages);
        return np.attr("multiply")(half, 2.0);
    }
    // Between two infinities numpy interpolates NaN (inf - inf), which bounded_edges
    // passes over: nothing is left wrong that numpy should warn of.
    return overflow_mended([&] { return np.attr("percentile")(values, percentages); }, true);
}

py::object equal_width_points(py::handle lo, py::handle hi, py::handle k, py::handle label) {
    py::module_ np = numpy();
    // No equal step leads away from an infinite end (numpy steps from -inf in NaN and
    // towards +inf in infinities, one bin in all): refused alike for either end, before
    // numpy is asked, whenever there are inner points to step to.
    if ((infinite_end(lo) || infinite_end(hi)) && lt(py::int_(1), k))
        throw py::value_error("column " + vpy::repr(label) + " runs from " + vpy::str(lo) + " to " + vpy::str(hi) +
                              ": equal-width bins cannot be stepped from an infinite end");
    // One bin (or none) has no inner point: numpy is not asked to step between the
    // ends (from or to an infinite end it multiplies an infinite step by 0, with a
    // warning). A negative count is left to numpy's own error.
    if (!lt(py::int_(1), k) && !lt(k, py::int_(0))) return np.attr("empty")(0);
    py::object points;
    if (difference_overflows(hi, lo)) {
        // The step (hi - lo) / k overflows: k steps between the halved ends, doubled (exact).
        py::object half = np.attr("linspace")(py::float_(PyFloat_AS_DOUBLE(lo.ptr()) / 2),
                                              py::float_(PyFloat_AS_DOUBLE(hi.ptr()) / 2), k + py::int_(1));
        points = np.attr("multiply")(half, 2.0);
    } else {
        points = np.attr("linspace")(lo, hi, k + py::int_(1));
    }
    return points[py::slice(1, -1, 1)];
}

py::object bounded_edges(py::handle points, py::handle precision) {
    py::module_ np = numpy();
    py::list bounded;
    bounded.append(py::float_(-INFINITY));
    for (py::handle v : points) {
        // numpy interpolates between two infinities (or from one) in NaN, which is no
        // cut point: the values there are infinite and fall into the end bins.
        if (PyFloat_Check(v.ptr()) && std::isnan(PyFloat_AS_DOUBLE(v.ptr()))) continue;
        if (py::isinstance(v, numpy().attr("floating")) && std::isnan(vpy::as_double(v))) continue;
        bounded.append(round(v, precision));
    }
    bounded.append(py::float_(INFINITY));
    return np.attr("sort")(np.attr("unique")(bounded));
}

}  // namespace vpy
