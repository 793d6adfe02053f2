#include "velmora/py/pybind.hpp"
#include "velmora/py/calibration.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace vpy {

namespace {

// sklearn.frozen.FrozenEstimator, or a null object on a release without it.
py::object frozen_estimator_class() {
    try {
        return import_from("sklearn.frozen", "FrozenEstimator");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return py::object();
    }
}

}  // namespace

CalibrationArgs calibration_args(py::handle estimator, py::handle cv, py::ssize_t rows) {
    CalibrationArgs out{py::reinterpret_borrow<py::object>(estimator), py::reinterpret_borrow<py::object>(cv)};
    if (!py::isinstance<py::str>(cv) || !eq(cv, py::str("prefit"))) return out;
    py::object frozen = frozen_estimator_class();
    if (!frozen) return out;
    out.estimator = frozen(estimator);
    out.cv = py::none();
    if (rows >= 0) {
        py::object all = numpy().attr("arange")(rows);
        py::list one_split;
        one_split.append(py::make_tuple(all, all));
        out.cv = one_split;
    }
    return out;
}

py::object unfrozen(py::handle estimator) {
    py::object model = py::reinterpret_borrow<py::object>(estimator);
    py::object frozen = frozen_estimator_class();
    if (!frozen) return model;
    while (py::isinstance(model, frozen)) model = model.attr("estimator");
    return model;
}

}  // namespace vpy
