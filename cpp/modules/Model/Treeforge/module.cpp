// Velmora.Model.Treeforge: LightGBM and XGBoost training helpers, importance
// tables, the two model wrappers and the model class over both libraries.
//
// Loading, in order: pandas, numpy, the model-file services of the utility
// module, scikit-learn's calibration and metric functions, then the functions
// and classes. Neither boosting library is imported here: each is imported the
// first time it is needed. Loading sets up no logger and changes no
// process-wide setting.
#include "velmora/py/pybind.hpp"
#include "treeforge.hpp"
#include "velmora/py/imports.hpp"

#include <string>

namespace {

// `from <module> import <name>`: a missing name is an ImportError, as the import statement makes it.
py::object import_name(const py::module_& module, const char* name) {
    try {
        return module.attr(name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        throw py::import_error("cannot import name '" + std::string(name) + "' from '" +
                               module.attr("__name__").cast<std::string>() + "'");
    }
}

}  // namespace

PYBIND11_MODULE(Treeforge, m) {
    m.doc() = "Gradient boosting models: LightGBM and XGBoost training with an evaluation set and early "
              "stopping, importance tables, wrappers that predict, calibrate, measure, save and load, and "
              "GradientBoostingModel, one interface over both libraries that adopts fitted models and "
              "warm-starts from a base margin.";

    m.attr("pd") = vpy::pandas();
    m.attr("np") = vpy::numpy();
    py::module_ utils = vpy::import("Velmora.Core.utils");
    m.attr("load_model") = import_name(utils, "load_model");
    m.attr("save_model") = import_name(utils, "save_model");
    py::module_ calibration = vpy::import("sklearn.calibration");
    m.attr("CalibratedClassifierCV") = import_name(calibration, "CalibratedClassifierCV");
    m.attr("calibration_curve") = import_name(calibration, "calibration_curve");
    py::module_ metrics = vpy::import("sklearn.metrics");
    m.attr("brier_score_loss") = import_name(metrics, "brier_score_loss");
    m.attr("roc_auc_score") = import_name(metrics, "roc_auc_score");

    treeforge::bind_getters(m);
    treeforge::bind_feature_names(m);
    treeforge::bind_training(m);
    treeforge::bind_wrappers(m);
    treeforge::bind_unified(m);
}
