// GradientBoostingModel: one interface over LightGBMModel and XGBoostModel. It adopts
// estimators trained elsewhere, warm-starts from a log-odds offset (base margin) and
// answers attributes it lacks from the fitted estimator.
#include "velmora/py/pybind.hpp"
#include "treeforge.hpp"
#include "velmora/py/model_features.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/pytext.hpp"

#include <string>

namespace treeforge {

namespace {

// Read from the attribute on every call, so fit and get_base_margin follow the current model_type.
// Anything other than "lgb" counts as XGBoost, which holds because init accepts only the two
// names.
bool is_lgb(py::handle self) { return vpy::eq(self.attr("model_type"), py::str("lgb")); }

// Python's own object type, passed to numpy as a dtype so that feature names stay Python objects.
py::object object_dtype() { return vpy::builtins().attr("object"); }

// The text the interpreter gives a callable in call errors: "module.qualname()".
std::string function_text(py::handle fn) {
    // Objects without a __qualname__, such as some callable instances, come back as None and take
    // the plain str(fn) path below.
    py::object qualname = attr_or_none(fn, "__qualname__");
    if (!py::isinstance<py::str>(qualname)) return vpy::str(fn);
    py::object module = attr_or_none(fn, "__module__");
    // Builtins are named without their module, as in "len()", while a method gives a text like
    // "pkg.Class.fit()".
    if (py::isinstance<py::str>(module) && !vpy::eq(module, py::str("builtins")))
        return vpy::str(module) + "." + vpy::str(qualname) + "()";
    return vpy::str(qualname) + "()";
}

// Checks model_type before it writes any attribute, so a refused value leaves the instance without
// state. The wrapper class is looked up by name in the module when an instance is made, so it has
// to be bound by then, not when this class is bound.
py::object init(const vpy::Args& a) {
    py::object self = a["self"];
    py::object model_type = a["model_type"];
    const bool lgb = vpy::eq(model_type, py::str("lgb"));
    if (!lgb && !vpy::eq(model_type, py::str("xgb")))
        throw py::value_error("model_type must be 'lgb' or 'xgb', got: " + vpy::repr(model_type));
    self.attr("model_type") = model_type;
    self.attr("params") = a["params"];
    // The wrapper is the one holder of the estimator: training, scoring, saving and attribute
    // lookup all go through `_model`. The same params object is handed to it as is stored on the
    // instance.
    self.attr("_model") = vpy::this_module().attr(lgb ? "LightGBMModel" : "XGBoostModel")(a["params"]);
    return py::none();
}

// Searches the lowercased "module.name" of the estimator's class. An LGBMClassifier from
// lightgbm.sklearn gives "lightgbm.sklearn.lgbmclassifier" and so "lgb". Base classes are not
// consulted: a subclass named Scorer in a module named app gives "app.scorer" and ends in the
// ValueError.
py::object detect_model_type(const vpy::Args& a) {
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(a["estimator"].ptr()));
    py::str tag = py::str(py::str(type.attr("__module__")) + py::str(".") + py::str(type.attr("__name__")))
                      .attr("lower")();
    auto has = [&](const char* part) { return PySequence_Contains(tag.ptr(), py::str(part).ptr()) == 1; };
    // XGBoost is tested first, so a class whose text holds both tags is taken as "xgb".
    if (has("xgboost") || has("xgb")) return py::str("xgb");
    if (has("lightgbm") || has("lgb")) return py::str("lgb");
    throw py::value_error("cannot infer model_type from " + vpy::repr(type.attr("__name__")) +
                          "; pass model_type='lgb' or 'xgb' explicitly");
}

// Builds a normal instance through the constructor, then puts the given estimator into its fresh
// wrapper. The estimator is shared with the caller, not copied.
py::object from_fitted(const vpy::Args& a) {
    py::object cls = a["cls"];
    py::object model = a["model"];
    // An instance of this class comes back as the same object, and model_type and params are then
    // ignored.
    if (py::isinstance(model, cls)) return model;

    // A wrapper holds its estimator in `model`; anything else is the estimator itself.
    py::object estimator = has_attr(model, "model") ? py::object(model.attr("model")) : model;
    // Reached both for a wrapper whose `model` is still None and for None passed in directly.
    if (estimator.is_none()) throw py::value_error("from_fitted received an unfitted / empty model");

    py::object model_type = a["model_type"];
    // Any false value, None or an empty text, asks for detection. It runs on the unwrapped
    // estimator, since the wrapper's class name says nothing about what it holds. A scikit-learn
    // CalibratedClassifierCV carries neither tag in its class text, so it needs model_type given.
    if (!vpy::truth(model_type)) model_type = cls.attr("_detect_model_type")(estimator);
    py::object params = a["params"];
    // Only None is replaced: an empty dict given by the caller is kept. An estimator without
    // get_params gets an empty dict.
    if (params.is_none())
        params = has_attr(estimator, "get_params") ? py::object(estimator.attr("get_params")()) : py::object(py::dict());

    // Calling cls rather than a fixed class gives a subclass its own instance, and the constructor
    // also checks a model_type given by the caller.
    py::object instance = cls(model_type, params);
    py::object wrapper = instance.attr("_model");
    wrapper.attr("model") = estimator;
    py::object names = extract_estimator_feature_names(estimator);
    // Without recoverable names the wrapper keeps whatever its constructor set, and the estimator
    // is left untouched.
    if (!names.is_none()) {
        wrapper.attr("feature_names_") = names;
        // This may add an attribute to the caller's own estimator, since it is the same object.
        ensure_feature_names_in(estimator, names);
    }
    return instance;
}

// Python calls __getattr__ only after the normal lookup has failed, so the instance's own
// attributes and methods win. The order here is the fitted estimator, then the stored names for
// feature_names_in_, then AttributeError.
py::object getattr_hook(const vpy::Args& a) {
    py::object self = a["self"];
    py::object name = a["name"];
    // A name that is not a str becomes an empty text, which skips every lookup below and ends as
    // missing.
    const std::string text = py::isinstance<py::str>(name) ? name.cast<std::string>() : std::string();
    auto missing = [&]() -> py::object {
        PyErr_SetObject(PyExc_AttributeError, name.ptr());
        throw py::error_already_set();
    };
    // Copying and pickling probe for hooks such as __deepcopy__. Answering those from the
    // estimator would make Python treat the estimator's hooks as this object's own.
    if (text.size() >= 2 && text.compare(0, 2, "__") == 0 && text.compare(text.size() - 2, 2, "__") == 0)
        return missing();

    // Read the instance dict directly: no attribute lookup, so no recursion while an
    // instance is being unpickled or copied and its dict is still empty.
    py::object wrapper = py::none();
    // PyObject_GenericGetDict returns a new reference, which reinterpret_steal takes over. A null
    // result comes with a Python error already set, which the else branch rethrows.
    if (PyObject* dict = PyObject_GenericGetDict(self.ptr(), nullptr)) {
        py::object d = py::reinterpret_steal<py::object>(dict);
        if (PyDict_Check(d.ptr()) && d.contains("_model")) wrapper = d[py::str("_model")];
    } else {
        throw py::error_already_set();
    }
    // With no wrapper yet, or a wrapper without `model`, there is no estimator to ask and the
    // lookup goes on to the end.
    py::object inner = wrapper.is_none() ? py::object(py::none()) : attr_or_none(wrapper, "model");

    if (!inner.is_none() && !text.empty()) {
        try {
            // attr(name) is a lazy accessor. The lookup runs when it is converted to py::object
            // for the return, still inside the try, so its error is caught below.
            return inner.attr(name);
        } catch (py::error_already_set& e) {
            // Only "no such attribute" goes on to the fallback. An error raised inside a property
            // of the estimator reaches the caller unchanged.
            if (!e.matches(PyExc_AttributeError)) throw;
        }
    }
    if (text == "feature_names_in_" && !wrapper.is_none()) {
        py::object names = attr_or_none(wrapper, "feature_names_");
        // The names kept by the wrapper come first; the estimator is searched only when the
        // wrapper has none.
        if (names.is_none() && !inner.is_none()) names = extract_estimator_feature_names(inner);
        // The object dtype matches scikit-learn's own feature_names_in_. Without it numpy would
        // make a fixed-width text array, for example '<U3' for "a" and "bcd".
        if (!names.is_none()) return vpy::numpy().attr("asarray")(names, "dtype"_a = object_dtype());
    }
    return missing();
}

py::object sigmoid(const vpy::Args& a) {
    py::module_ np = vpy::numpy();
    py::object z = np.attr("asarray")(a["z"], "dtype"_a = vpy::builtins().attr("float"));
    // exp(709) is about 8.2e307 and still fits a double, while exp(710) overflows to infinity. A
    // score of -1000 is therefore treated as -709 and gives about 1.2e-308 instead of an overflow
    // warning and 0. NaN passes through the clip.
    z = np.attr("clip")(z, -709, 709);
    return py::float_(1.0) / (py::float_(1.0) + np.attr("exp")(-z));
}

// Translates the common `init_score` into the keyword of the library in use and passes everything
// else on to the wrapper's fit.
py::object fit(const vpy::Args& a) {
    py::object self = a["self"];
    const char* offset = is_lgb(self) ? "init_score" : "base_margin";
    py::object wrapper_fit = self.attr("_model").attr("fit");
    const py::dict& extra = a.extra();
    // The loop below would silently overwrite the offset with an extra of the same name. For an
    // "xgb" model, passing base_margin among the keywords raises this TypeError, worded as Python
    // words a duplicate argument.
    if (extra.contains(offset))
        throw py::type_error(function_text(wrapper_fit) + " got multiple values for keyword argument '" + offset + "'");
    py::dict kw;
    // Set even when it is None, so the wrapper's fit receives the offset keyword on every call.
    kw[offset] = a["init_score"];
    for (auto item : extra) kw[item.first] = item.second;
    wrapper_fit(a["x"], a["y"], a["valx"], a["valy"], **kw);
    return self;
}

// Asks the estimator itself for raw scores instead of going through the wrapper's predict, which
// gives probabilities. The features are therefore prepared and checked here, before the library
// sees them.
py::object get_base_margin(const vpy::Args& a) {
    py::object self = a["self"];
    py::object estimator = self.attr("_model").attr("model");
    if (estimator.is_none()) {
        PyErr_SetString(PyExc_RuntimeError, "model is not fitted yet; call fit() first");
        throw py::error_already_set();
    }
    // The reading depends on how this estimator was fitted, so it can only be chosen once the
    // estimator is known to exist. The checks that follow must see this reading and not the
    // caller's x.
    py::object read = scored_numbers(estimator, a["x"]);
    check_scored_features(estimator, read);
    vpy::require_rows(read, "x");
    py::object x = plain_features(read);
    // The two libraries name the same request differently: raw_score in LightGBM, output_margin in
    // XGBoost. Either one skips the logistic link.
    py::object margin = is_lgb(self) ? estimator.attr("predict")(x, "raw_score"_a = true)
                                     : estimator.attr("predict")(x, "output_margin"_a = true);
    return vpy::numpy().attr("asarray")(margin).attr("ravel")();
}

py::object predict_with_base_margin(const vpy::Args& a) {
    py::object self = a["self"];
    // Flattened to match get_base_margin. A column of shape (3, 1) added to scores of shape (3,)
    // would broadcast to a 3 by 3 matrix. A single number becomes one element and is added to
    // every row.
    py::object base = vpy::numpy().attr("asarray")(a["base_margin"]).attr("ravel")();
    // The sum is taken in log-odds, before the link. An offset of 1.0 and a model score of -1.0
    // give 0, which the logistic function turns into 0.5.
    py::object total = base + self.attr("get_base_margin")(a["x"]);
    if (vpy::truth(a["return_prob"])) return self.attr("_sigmoid")(total);
    return total;
}

// Methods handed to the wrapper unchanged.
py::object forward_predict(const vpy::Args& a) { return a["self"].attr("_model").attr("predict")(a["x"]); }

py::object get_feature_importance(const vpy::Args& a) {
    return a["self"].attr("_model").attr("get_feature_importance")("importance_type"_a = a["importance_type"]);
}

py::object forward_save(const vpy::Args& a) {
    // The path is checked before the wrapper is called, so a refused path never reaches its save.
    vpy::require_path(a["path"], "path");
    a["self"].attr("_model").attr("save")(a["path"]);
    return py::none();
}

// Replaces what the wrapper holds; model_type and params on this instance are not changed here.
// Returning the instance allows chained calls.
py::object forward_load(const vpy::Args& a) {
    vpy::require_path(a["path"], "path");
    a["self"].attr("_model").attr("load")(a["path"]);
    return a["self"];
}

// The wrapper does the calibration and its return value is dropped; the instance is returned for
// chaining.
py::object forward_calibrate(const vpy::Args& a) {
    a["self"].attr("_model").attr("calibrate")(a["x"], a["y"], "method"_a = a["method"], "cv"_a = a["cv"]);
    return a["self"];
}

py::object forward_brier_score(const vpy::Args& a) {
    return a["self"].attr("_model").attr("brier_score")(a["x"], a["y"]);
}

py::object forward_roc_auc(const vpy::Args& a) { return a["self"].attr("_model").attr("roc_auc")(a["x"], a["y"]); }

}  // namespace

// Registers the functions above as methods of one Python class; the defaults given here are the
// ones callers get. Only fit declares its features with features_arg. get_base_margin takes x as
// it comes, because scored_numbers picks the reading from the fitted estimator.
void bind_unified(py::module_& m) {
    vpy::ClassBuilder(
        m, "GradientBoostingModel",
        "One interface over LightGBM (model_type \"lgb\") and XGBoost (\"xgb\"): holds a LightGBMModel or\n"
        "XGBoostModel in `_model` and hands it training, scoring, importances, model files, calibration\n"
        "and the Brier and ROC AUC measures.\n\n"
        "Warm start on a log-odds offset: `get_base_margin` gives a fitted model's raw score per row,\n"
        "`fit(..., init_score=margin)` trains a new model boosting from that offset, and\n"
        "`predict_with_base_margin` adds the offset back before the logistic link:\n\n"
        "    ref = GradientBoostingModel.from_fitted(load_model(\"reference.pkl\"))\n"
        "    margin = ref.get_base_margin(x_train)\n"
        "    new = GradientBoostingModel(\"xgb\", params).fit(x_train, y_train, x_val, y_val, init_score=margin)\n"
        "    p = new.predict_with_base_margin(x_new, ref.get_base_margin(x_new))\n\n"
        "Model files are pickles: load only files that come from a trusted source.\n\n"
        "Attributes the instance lacks are looked up on the fitted estimator (get_params,\n"
        "predict_proba, feature_names_in_, ...).")
        .method("__init__", {vpy::arg("self"), vpy::arg("model_type"), vpy::arg("params")}, init,
                "`model_type` \"lgb\" or \"xgb\" (exactly; ValueError otherwise) and the parameter dict\n"
                "`params`, handed to a new wrapper.")
        .staticmethod("_detect_model_type", {vpy::arg("estimator")}, detect_model_type,
                      "\"xgb\" or \"lgb\" from the module and name of the estimator's class; ValueError when\n"
                      "neither library can be told.")
        .classmethod("from_fitted",
                     {vpy::arg("cls"), vpy::arg("model"), vpy::arg("model_type", py::none()),
                      vpy::arg("params", py::none())},
                     from_fitted,
                     "Adopts an estimator trained elsewhere (a fitted LGBMClassifier or XGBClassifier, for\n"
                     "instance one read back with load_model, or a LightGBMModel/XGBoostModel) without\n"
                     "training again; an instance of this class is returned as it is. The model type is\n"
                     "inferred from the estimator's class unless given, `params` defaults to the estimator's\n"
                     "get_params(), and the estimator's feature names are restored (feature_names_in_ is\n"
                     "added to the estimator when it lacks it).\n\n"
                     "Model files are pickles: adopt only models loaded from a trusted source.")
        .method("__getattr__", {vpy::arg("self"), vpy::arg("name")}, getattr_hook,
                "Looks a missing attribute up on the fitted estimator; `feature_names_in_` falls back to the\n"
                "wrapper's feature names. Dunder names are never delegated.")
        .staticmethod("_sigmoid", {vpy::arg("z")}, sigmoid,
                      "Logistic function of the log-odds `z` (clipped to [-709, 709]) as float64.")
        .method("fit",
                {vpy::arg("self"), features_arg("x"), vpy::arg("y"), features_arg("valx"), vpy::arg("valy"),
                 vpy::arg("init_score", py::none()), vpy::varkw("kwargs")},
                fit,
                "Trains the wrapper on (x, y) with early stopping on (valx, valy), boosting from the base\n"
                "margin `init_score` of the training rows (init_score for LightGBM, base_margin for XGBoost;\n"
                "None trains from scratch). Further keywords go to the wrapper's fit (wgt for LightGBM;\n"
                "sample_weight, sample_weight_eval_set for XGBoost). Returns the instance.")
        .method("get_base_margin", {vpy::arg("self"), vpy::arg("x")}, get_base_margin,
                "The raw log-odds score of the fitted model for each row of `x`, as a 1-D array.\n"
                "RuntimeError before the model is fitted.")
        .method("predict_with_base_margin",
                {vpy::arg("self"), vpy::arg("x"), vpy::arg("base_margin"), vpy::arg("return_prob", true)},
                predict_with_base_margin,
                "base_margin + get_base_margin(x): the logistic probability of the sum, or the sum itself\n"
                "(log-odds) when `return_prob` is false.")
        .method("predict", {vpy::arg("self"), vpy::arg("x")}, forward_predict, "Class-1 probabilities from the wrapper.")
        .method("get_feature_importance", {vpy::arg("self"), vpy::arg("importance_type", "gain")},
                get_feature_importance, "The wrapper's importance table (feature, importance), largest first.")
        .method("save", {vpy::arg("self"), vpy::arg("path")}, forward_save,
                "Stores the current estimator at `path` through the wrapper; the file is a pickle.")
        .method("load", {vpy::arg("self"), vpy::arg("path")}, forward_load,
                "Reads the estimator stored at `path` into the wrapper and returns the instance.\n\n"
                "Warning: model files are pickles, and loading one can run arbitrary code. Only load files\n"
                "that come from a trusted source.")
        .method("calibrate",
                {vpy::arg("self"), vpy::arg("x"), vpy::arg("y"), vpy::arg("method", "sigmoid"), vpy::arg("cv", "prefit")},
                forward_calibrate, "Calibrates the wrapper's probabilities on (x, y). Returns the instance.")
        .method("brier_score", {vpy::arg("self"), vpy::arg("x"), vpy::arg("y")}, forward_brier_score,
                "Brier score of the predicted probabilities against `y`.")
        .method("roc_auc", {vpy::arg("self"), vpy::arg("x"), vpy::arg("y")}, forward_roc_auc,
                "ROC AUC of the predicted probabilities against `y`.")
        .finish();
}

}  // namespace treeforge
