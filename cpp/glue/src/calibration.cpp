#include "velmora/py/pybind.hpp"
#include "velmora/py/calibration.hpp"
#include "velmora/py/checks.hpp"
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

// Whether the splitter CalibratedClassifierCV makes of cv None for target `y` refuses
// it: more folds than rows, or than the rows of every class.
bool default_folds_refuse(py::handle y) {
    py::module_ np = numpy();
    py::object values = np.attr("asarray")(y);
    py::object splitter = import_from("sklearn.model_selection", "check_cv")(py::none(), values, "classifier"_a = true);
    const auto folds = py::cast<py::ssize_t>(splitter.attr("n_splits"));
    if (static_cast<py::ssize_t>(py::len(values)) < folds) return true;
    py::tuple unique = np.attr("unique")(values, "return_counts"_a = true);
    py::object counts = unique[1];
    return py::cast<py::ssize_t>(counts.attr("max")()) < folds;
}

}  // namespace

CalibrationArgs calibration_args(py::handle estimator, py::handle cv, py::handle y) {
    CalibrationArgs out{py::reinterpret_borrow<py::object>(estimator), py::reinterpret_borrow<py::object>(cv)};
    if (!py::isinstance<py::str>(cv) || !eq(cv, py::str("prefit"))) return out;
    py::object frozen = frozen_estimator_class();
    if (!frozen) return out;
    out.estimator = frozen(estimator);
    out.cv = py::none();
    // Only a sample the default folds refuse takes the one split of the whole sample:
    // any other keeps the library's own road, and its results to the last bit.
    if (y && default_folds_refuse(y)) {
        py::object all = numpy().attr("arange")(py::len(y));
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
