#include "velmora/py/pybind.hpp"
#include "velmora/py/cut_points.hpp"
#include "velmora/py/imports.hpp"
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

py::object equal_width_points(py::handle lo, py::handle hi, py::handle k) {
    py::object points = numpy().attr("linspace")(lo, hi, k + py::int_(1));
    return points[py::slice(1, -1, 1)];
}

py::object bounded_edges(py::handle points, py::handle precision) {
    py::module_ np = numpy();
    py::list bounded;
    bounded.append(py::float_(-INFINITY));
    for (py::handle v : points) bounded.append(round(v, precision));
    bounded.append(py::float_(INFINITY));
    return np.attr("sort")(np.attr("unique")(bounded));
}

}  // namespace vpy
