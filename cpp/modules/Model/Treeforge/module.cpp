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

PYBIND11_MODULE(Treeforge, m) {
    m.doc() = "Gradient boosting models: LightGBM and XGBoost training with an evaluation set and early "
              "stopping, importance tables, wrappers that predict, calibrate, measure, save and load, and "
              "GradientBoostingModel, one interface over both libraries that adopts fitted models and "
              "warm-starts from a base margin.";

    m.attr("pd") = vpy::pandas();
    m.attr("np") = vpy::numpy();
    m.attr("load_model") = vpy::import_from("Velmora.Core.utils", "load_model");
    m.attr("save_model") = vpy::import_from("Velmora.Core.utils", "save_model");
    m.attr("CalibratedClassifierCV") = vpy::import_from("sklearn.calibration", "CalibratedClassifierCV");
    m.attr("calibration_curve") = vpy::import_from("sklearn.calibration", "calibration_curve");
    m.attr("brier_score_loss") = vpy::import_from("sklearn.metrics", "brier_score_loss");
    m.attr("roc_auc_score") = vpy::import_from("sklearn.metrics", "roc_auc_score");

    treeforge::bind_getters(m);
    treeforge::bind_feature_names(m);
    treeforge::bind_training(m);
    treeforge::bind_wrappers(m);
    treeforge::bind_unified(m);
}
