// LightGBMModel and XGBoostModel: one boosting classifier and its parameter dict,
// with training, scoring, importances, model files, calibration and three measures.
// The twins differ only in their library, training function, importance function
// and the optional arguments of `fit`.
#include "velmora/py/pybind.hpp"
#include "treeforge.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/calibration.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/model_features.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/pytext.hpp"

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
    // Whether the library reads a scored frame's features by their labels (and so takes
    // labels of one level only) rather than by their places.
    bool named_features;
};

const Road kLgb{"LightGBMModel", "_get_lgb", "lgb_model", "lgb_varimp", "LightGBM", "LGBMClassifier",
                {"wgt", "init_score"}, false};
const Road kXgb{"XGBoostModel", "_get_xgb", "xgb_model", "xgb_varimp", "XGBoost", "XGBClassifier",
                {"sample_weight", "sample_weight_eval_set", "base_margin"}, true};

// The boosting classifier behind `model`: a calibrated classifier (once or several
// times over) is unwrapped to the estimator it calibrates, frozen or not.
py::object boosted_estimator(py::object model) {
    py::object calibrated = vpy::this_module().attr("CalibratedClassifierCV");
    while (py::isinstance(model, calibrated)) model = vpy::unfrozen(model.attr("estimator"));
    return model;
}

// Whether an XGBoost classifier was fitted on categorical features: it marks such a
// feature "c" among its feature types.
bool xgboost_categories(py::handle estimator) {
    if (!has_attr(estimator, "get_booster")) return false;
    py::object types;
    try {
        types = estimator.attr("get_booster")().attr("feature_types");
    } catch (py::error_already_set&) {
        return false;  // not fitted: scoring says so in its own turn
    }
    if (types.is_none()) return false;
    for (py::handle type : types)
        if (py::isinstance<py::str>(type) && vpy::str(type) == "c") return true;
    return false;
}

// Whether the classifier behind `model` was fitted on categorical features: LightGBM
// keeps the categories of the frame it was fitted on with its booster, XGBoost marks
// such a feature "c" among its feature types. A model not fitted yet has none.
bool fitted_on_categories(py::handle model) {
    py::object estimator = boosted_estimator(py::reinterpret_borrow<py::object>(model));
    py::object booster = attr_or_none(estimator, "_Booster");
    if (!booster.is_none()) {
        py::object categories = attr_or_none(booster, "pandas_categorical");
        if (!categories.is_none() && vpy::truth(categories)) return true;
    }
    return xgboost_categories(estimator);
}

// Scoring and calibration read the features as the training did; infinities are
// scored by both libraries. A frame without rows is refused by name, where the
// libraries answer in their own words or with an empty array; so is a frame whose
// columns have several levels where the library reads features by their labels.
py::object scored_features(py::handle model, py::handle x, const Road& road) {
    if (road.named_features) refuse_levelled_features(x, "x", road.library);
    py::object read = scored_numbers(model, x);
    check_scored_features(model, read);
    vpy::require_rows(read, "x");
    return plain_features(read);
}

py::object predict(const vpy::Args& a, const Road& road) {
    py::object x = scored_features(a["self"].attr("model"), a["x"], road);
    py::object proba = a["self"].attr("model").attr("predict_proba")(x);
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

// A checked 0/1 target that holds one class only (not none) raises ValueError "target
// column 'bad' has only one class: <step> needs both bads (1) and goods (0)".
void refuse_one_class(py::handle y, const std::string& step) {
    if (py::isinstance(y, vpy::pandas().attr("DataFrame"))) return;
    py::module_ np = vpy::numpy();
    if (py::len(np.attr("unique")(np.attr("asarray")(y))) != 1) return;
    py::object label = py::getattr(y, "name", py::none());
    if (label.is_none()) label = py::str("y");
    throw py::value_error("target column '" + vpy::str(label) + "' has only one class: " + step +
                          " needs both bads (1) and goods (0)");
}

// The calibrated classifier is built and fitted aside and becomes `model` only once
// its fit succeeded: a refused calibration leaves the instance predicting as before.
// The target is checked as every 0/1 target a model is fitted on (model_target); a
// target given as a frame of one column is read as that column, as scikit-learn's
// older releases read it (its newer ones take the frame's label for its one class).
// A map from the scores to the bads' share cannot be fitted on one class: older
// releases fit a constant, newer ones refuse in their words; it is refused by name.
py::object calibrate(const vpy::Args& a, const Road& road) {
    py::object self = a["self"];
    py::object x = scored_features(self.attr("model"), a["x"], road);
    py::object given = a["y"];
    if (py::isinstance(given, vpy::pandas().attr("DataFrame")) && py::len(given.attr("columns")) == 1)
        given = given.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(0))];
    py::object y = model_target(given, "y");
    refuse_one_class(y, "a calibration");
    // "prefit" becomes a frozen estimator where the release offers one.
    const vpy::CalibrationArgs cal = vpy::calibration_args(self.attr("model"), a["cv"], y);
    py::object calibrated =
        vpy::this_module().attr("CalibratedClassifierCV")(cal.estimator, "method"_a = a["method"], "cv"_a = cal.cv);
    // The calibrators' small optimisations: on one BLAS thread.
    vpy::one_blas_thread([&] { calibrated.attr("fit")(x, y); });
    self.attr("model") = calibrated;
    return self;
}

// The measures read the target as the calibration does, before the model scores `x`.
py::object calibration_curve(const vpy::Args& a) {
    py::object y = model_target(a["y"], "y");
    py::object p = a["self"].attr("predict")(a["x"]);
    return vpy::this_module().attr("calibration_curve")(y, p, "n_bins"_a = a["n_bins"]);
}

py::object brier_score(const vpy::Args& a) {
    py::object y = model_target(a["y"], "y");
    py::object p = a["self"].attr("predict")(a["x"]);
    return vpy::this_module().attr("brier_score_loss")(y, p);
}

// Where scikit-learn refuses a target of one class (its releases differ: some give
// NaN with a warning), the refusal names the target.
py::object roc_auc(const vpy::Args& a) {
    py::object y = model_target(a["y"], "y");
    py::object p = a["self"].attr("predict")(a["x"]);
    try {
        return vpy::this_module().attr("roc_auc_score")(y, p);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        refuse_one_class(y, "ROC AUC");
        throw;
    }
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
    std::vector<vpy::Param> fit_params{vpy::arg("self"), features_arg("x"), vpy::arg("y"), features_arg("valx"),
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
        .method("predict", {vpy::arg("self"), vpy::arg("x")},
                [road](const vpy::Args& a) { return predict(a, road); },
                "Probability of class 1 (bad) for each row of `x`: column 1 of model.predict_proba(x).\n" +
                    std::string(road.named_features ? "ValueError when `x` has no rows, or columns of several levels."
                                                    : "ValueError when `x` has no rows."))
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
                [road](const vpy::Args& a) { return calibrate(a, road); },
                "Replaces `model` by scikit-learn's CalibratedClassifierCV(model, method=method, cv=cv) fitted\n"
                "on (x, y); with cv=\"prefit\" only the calibration map is fitted (scikit-learn 1.6 and later\n"
                "get FrozenEstimator(model) and cv=None for it). `y` must hold 1 for a bad and 0 for a good,\n"
                "none missing, and hold both; a frame of one column is read as that column. A calibration\n"
                "that is refused or fails leaves `model` as it was. Returns the instance.")
        .method("calibration_curve", {vpy::arg("self"), vpy::arg("x"), vpy::arg("y"), vpy::arg("n_bins", 10)},
                calibration_curve,
                "scikit-learn's calibration_curve of `y` and predict(x) with `n_bins` bins: (fraction of\n"
                "positives, mean predicted probability) per bin. `y` must hold 1 for a bad and 0 for a good,\n"
                "none missing, as for the Brier score and the ROC AUC.")
        .method("brier_score", {vpy::arg("self"), vpy::arg("x"), vpy::arg("y")}, brier_score,
                "Brier score of predict(x) against `y`.")
        .method("roc_auc", {vpy::arg("self"), vpy::arg("x"), vpy::arg("y")}, roc_auc,
                "ROC AUC of predict(x) against `y`.")
        .finish();
}

}  // namespace

void check_scored_features(py::handle model, py::handle read) {
    py::object estimator = boosted_estimator(py::reinterpret_borrow<py::object>(model));
    const bool categories_by_code = xgboost_categories(estimator);
    vpy::check_model_features(read, false, std::nan(""), categories_by_code);
    if (categories_by_code) refuse_categories_xgboost_refuses(read);
}

void refuse_categories_xgboost_refuses(py::handle x) {
    py::module_ pd = vpy::pandas();
    if (!py::isinstance(x, pd.attr("DataFrame"))) return;
    py::object labels = x.attr("columns");
    py::object iloc = x.attr("iloc");
    py::list dtypes = x.attr("dtypes").attr("tolist")();
    const py::ssize_t n = py::len(dtypes);
    if (py::len(x) == 0) return;  // no rows: refused as such by the caller
    for (py::ssize_t j = 0; j < n; ++j) {
        if (!vpy::no_number_categories(dtypes[j])) continue;
        // One row of the column carries all its categories: XGBoost reads them whole
        // when it builds its data matrix, before anything is trained or scored.
        py::object col = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
        py::object head = col.attr("iloc")[py::slice(0, 1, 1)].attr("to_frame")("name"_a = "c");
        try {
            vpy::this_module().attr("_get_xgb")().attr("DMatrix")(head, "enable_categorical"_a = true);
        } catch (py::error_already_set& e) {
            vpy::raise_column_not_numeric(e, col, labels[py::int_(j)]);
        }
    }
}

py::object scored_numbers(py::handle model, py::handle x) {
    py::object read = vpy::category_number_argument(x);
    if (read.is(x) || fitted_on_categories(model)) return py::reinterpret_borrow<py::object>(x);
    return read;
}

void bind_wrappers(py::module_& m) {
    bind_wrapper(m, kLgb);
    bind_wrapper(m, kXgb);
}

}  // namespace treeforge
