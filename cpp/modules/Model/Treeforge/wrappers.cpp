// LightGBMModel and XGBoostModel: one boosting classifier and its parameter dict,
// with training, scoring, importances, model files, calibration and three measures.
// The twins differ only in their library, training function, importance function
// and the optional arguments of `fit`.
#include "velmora/py/pybind.hpp"
#include "treeforge.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/calibration.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/model_features.hpp"
#include "velmora/py/paths.hpp"

#include <string>
#include <vector>

namespace treeforge {

namespace {

struct Road {
    const char* class_name;
    const char* getter;    // _get_lgb / _get_xgb
    const char* trainer;   // lgb_model / xgb_model
    const char* varimp;    // lgb_varimp / xgb_varimp
    const char* library;   // text for the docstrings
    const char* estimator;
    std::vector<const char*> fit_options;  // optional fit parameters, handed on by name
};

const Road kLgb{"LightGBMModel", "_get_lgb", "lgb_model", "lgb_varimp", "LightGBM", "LGBMClassifier",
                {"wgt", "init_score"}};
const Road kXgb{"XGBoostModel", "_get_xgb", "xgb_model", "xgb_varimp", "XGBoost", "XGBClassifier",
                {"sample_weight", "sample_weight_eval_set", "base_margin"}};

// The boosting classifier behind `model`: a calibrated classifier (once or several
// times over) is unwrapped to the estimator it calibrates, frozen or not.
py::object boosted_estimator(py::object model) {
    py::object calibrated = vpy::this_module().attr("CalibratedClassifierCV");
    while (py::isinstance(model, calibrated)) model = vpy::unfrozen(model.attr("estimator"));
    return model;
}

// Scoring and calibration read the features as the training did; infinities are
// scored by both libraries.
py::object predict(const vpy::Args& a) {
    vpy::check_model_features(a["x"], false);
    py::object proba = a["self"].attr("model").attr("predict_proba")(a["x"]);
    return proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
}

py::object save(const vpy::Args& a) {
    vpy::require_path(a["path"], "path");
    py::object self = a["self"];
    vpy::this_module().attr("save_model")(self.attr("model"), a["path"]);
    return py::none();
}

py::object load(const vpy::Args& a) {
    vpy::require_path(a["path"], "path");
    py::object self = a["self"];
    self.attr("model") = vpy::this_module().attr("load_model")(a["path"]);
    return self;
}

// The calibration target, checked as every 0/1 target is (values other than 0 and 1,
// texts, dates, categories are refused by name: its series' name, else "y"); input
// without a dtype (a list) is checked as numpy reads it. Missing values are left to
// scikit-learn, as in training.
void check_calibration_target(py::handle y) {
    py::object label = py::getattr(y, "name", py::none());
    if (label.is_none()) label = py::str("y");
    py::object col = py::hasattr(y, "dtype") ? py::reinterpret_borrow<py::object>(y) : vpy::numpy().attr("asarray")(y);
    vpy::check_target_column(col, label);
}

// The calibrated classifier is built and fitted aside and becomes `model` only once
// its fit succeeded: a refused calibration leaves the instance predicting as before.
py::object calibrate(const vpy::Args& a) {
    py::object self = a["self"];
    vpy::check_model_features(a["x"], false);
    check_calibration_target(a["y"]);
    // "prefit" becomes a frozen estimator where the release offers one.
    const vpy::CalibrationArgs cal = vpy::calibration_args(self.attr("model"), a["cv"]);
    py::object calibrated =
        vpy::this_module().attr("CalibratedClassifierCV")(cal.estimator, "method"_a = a["method"], "cv"_a = cal.cv);
    // The calibrators' small optimisations: on one BLAS thread.
    vpy::one_blas_thread([&] { calibrated.attr("fit")(a["x"], a["y"]); });
    self.attr("model") = calibrated;
    return self;
}

py::object calibration_curve(const vpy::Args& a) {
    py::object p = a["self"].attr("predict")(a["x"]);
    return vpy::this_module().attr("calibration_curve")(a["y"], p, "n_bins"_a = a["n_bins"]);
}

py::object brier_score(const vpy::Args& a) {
    py::object p = a["self"].attr("predict")(a["x"]);
    return vpy::this_module().attr("brier_score_loss")(a["y"], p);
}

py::object roc_auc(const vpy::Args& a) {
    py::object p = a["self"].attr("predict")(a["x"]);
    return vpy::this_module().attr("roc_auc_score")(a["y"], p);
}

const char* const kSaveDoc =
    "Stores `model` (the boosting classifier, or its calibrated classifier) in the file `path`\n"
    "through the utility module's save_model. The file is a pickle.";
const char* const kLoadDoc =
    "Reads the estimator stored at `path` (load_model of the utility module) into `model` and returns\n"
    "the instance; `params` and `feature_names_` are not touched.\n\n"
    "Warning: model files are pickles, and loading one can run arbitrary code. Only load files\n"
    "that come from a trusted source.";

void bind_wrapper(py::module_& m, const Road& road) {
    std::vector<vpy::Param> fit_params{vpy::arg("self"), vpy::arg("x"), vpy::arg("y"), vpy::arg("valx"),
                                       vpy::arg("valy")};
    for (const char* name : road.fit_options) fit_params.push_back(vpy::arg(name, py::none()));

    const std::string lib = road.library;
    const std::string est = road.estimator;
    vpy::ClassBuilder(m, road.class_name,
                      "A " + lib + " " + est + " and its parameter dict: fit with an evaluation set, predict\n"
                      "class-1 probabilities, importance table, save and load, calibrate, and calibration\n"
                      "curve, Brier score and ROC AUC. Attributes: `params` (the dict given, not a copy),\n"
                      "`model` (the current estimator or None) and `feature_names_` (column labels of the\n"
                      "last data frame fitted on, or None).")
        .method("__init__", {vpy::arg("self"), vpy::arg("params"), vpy::arg("model", py::none())},
                [road](const vpy::Args& a) -> py::object {
                    vpy::this_module().attr(road.getter)();  // ImportError with the install hint
                    py::object self = a["self"];
                    self.attr("params") = a["params"];
                    self.attr("model") = a["model"];
                    self.attr("feature_names_") = py::none();
                    return py::none();
                },
                "Keeps `params` and an optional estimator `model`; ImportError when " + lib + " is missing.")
        .method("fit", fit_params,
                [road](const vpy::Args& a) -> py::object {
                    py::object self = a["self"];
                    py::dict kw;
                    kw["x"] = a["x"];
                    kw["y"] = a["y"];
                    kw["valx"] = a["valx"];
                    kw["valy"] = a["valy"];
                    kw["params_dict"] = self.attr("params");
                    for (const char* name : road.fit_options) kw[name] = a[name];
                    py::object fitted = vpy::this_module().attr(road.trainer)(**kw);
                    self.attr("model") = fitted;
                    if (has_attr(a["x"], "columns")) self.attr("feature_names_") = py::list(a["x"].attr("columns"));
                    return self;
                },
                "Trains a new " + est + " with " + road.trainer + " on (x, y), stopping early on (valx,\n"
                "valy), and keeps it in `model` (a calibration made before is dropped). A data frame `x`\n"
                "sets `feature_names_` to its column labels. Returns the instance.")
        .method("predict", {vpy::arg("self"), vpy::arg("x")}, predict,
                "Probability of class 1 (bad) for each row of `x`: column 1 of model.predict_proba(x).")
        .method("get_feature_importance", {vpy::arg("self"), vpy::arg("importance_type", "gain")},
                [road](const vpy::Args& a) -> py::object {
                    py::object booster = boosted_estimator(a["self"].attr("model"));
                    return vpy::this_module().attr(road.varimp)(booster);
                },
                "The importance table of " + std::string(road.varimp) + " for the boosting classifier; after\n"
                "calibrate, that of the classifier being calibrated. `importance_type` is accepted and\n"
                "does not change the table.")
        .method("save", {vpy::arg("self"), vpy::arg("path")}, save, kSaveDoc)
        .method("load", {vpy::arg("self"), vpy::arg("path")}, load, kLoadDoc)
        .method("calibrate",
                {vpy::arg("self"), vpy::arg("x"), vpy::arg("y"), vpy::arg("method", "sigmoid"), vpy::arg("cv", "prefit")},
                calibrate,
                "Replaces `model` by scikit-learn's CalibratedClassifierCV(model, method=method, cv=cv) fitted\n"
                "on (x, y); with cv=\"prefit\" only the calibration map is fitted (scikit-learn 1.6 and later\n"
                "get FrozenEstimator(model) and cv=None for it). `y` must hold 1 for a bad and 0 for a good.\n"
                "A calibration that is refused or fails leaves `model` as it was. Returns the instance.")
        .method("calibration_curve", {vpy::arg("self"), vpy::arg("x"), vpy::arg("y"), vpy::arg("n_bins", 10)},
                calibration_curve,
                "scikit-learn's calibration_curve of `y` and predict(x) with `n_bins` bins: (fraction of\n"
                "positives, mean predicted probability) per bin.")
        .method("brier_score", {vpy::arg("self"), vpy::arg("x"), vpy::arg("y")}, brier_score,
                "Brier score of predict(x) against `y`.")
        .method("roc_auc", {vpy::arg("self"), vpy::arg("x"), vpy::arg("y")}, roc_auc,
                "ROC AUC of predict(x) against `y`.")
        .finish();
}

}  // namespace

void bind_wrappers(py::module_& m) {
    bind_wrapper(m, kLgb);
    bind_wrapper(m, kXgb);
}

}  // namespace treeforge
