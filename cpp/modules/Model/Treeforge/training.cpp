// Training and importance functions of the two boosting libraries, and their
// data-frame front ends. The parameter dict is only read: every call builds the
// classifier's constructor parameters afresh.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/weights.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/model_features.hpp"
#include "velmora/py/sample_checks.hpp"
#include "treeforge.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <string>

namespace treeforge {

namespace {

bool contains(py::handle mapping, const char* key) {
    const int r = PySequence_Contains(mapping.ptr(), py::str(key).ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The constructor parameters: every entry of `params_dict` in its order, except
// "eval_metric" unless `keep_eval_metric`.
py::dict constructor_params(py::handle params_dict, bool keep_eval_metric) {
    py::dict out;
    py::str eval_metric("eval_metric");
    for (py::handle item : params_dict.attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        if (!keep_eval_metric && vpy::eq(kv[0], eval_metric)) continue;
        out[kv[0]] = kv[1];
    }
    return out;
}

py::object set_num_leaves(const vpy::Args& a) {
    py::object p = py::reinterpret_steal<py::object>(PyNumber_Power(py::int_(2).ptr(), a["max_depth"].ptr(), Py_None));
    if (!p) throw py::error_already_set();
    py::object r = p - p * a["wgt"];
    if (py::isinstance<py::int_>(r)) return r;
    return vpy::to_int(r);  // truncation toward zero
}

// The numbers of a label vector as numpy sees them, or None when it is not a
// one-dimensional vector of bools or numbers (or numpy cannot read it at all).
py::object numeric_labels(py::handle labels) {
    try {
        py::object arr = vpy::numpy().attr("asarray")(labels);
        if (arr.attr("ndim").cast<int>() != 1) return py::none();
        const std::string kind = py::str(arr.attr("dtype").attr("kind"));
        return kind == "b" || kind == "i" || kind == "u" || kind == "f" ? arr : py::none();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::none();
    }
}

// Whether `fit` names the keyword `name` in its signature; false when it has no
// signature that inspect can read.
bool takes_keyword(py::handle fit, const char* name) {
    try {
        return contains(vpy::import("inspect").attr("signature")(fit).attr("parameters"), name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// The fit keywords that hand LGBMClassifier its one validation pair. LightGBM 4.7
// deprecates `eval_set` in favour of `eval_X` and `eval_y`, but its classifier passes
// `eval_y` on without the label encoding it gives an `eval_set` pair, and never takes
// it for the training pair itself. So the new keywords are used only where they train
// the same model: the classifier's fit takes them, the pair is not (x, y) itself, and
// the labels are their own encoding (the classes of `y` are 0, 1, ..., k-1 and every
// validation label is one of them). Elsewhere the pair goes in `eval_set`, as before.
py::dict validation_pair(py::handle fit, py::handle x, py::handle y, py::handle valx, py::handle valy) {
    py::dict kwargs;
    py::object eval_labels = py::none();
    if (!(valx.is(x) && valy.is(y)) && takes_keyword(fit, "eval_X")) {
        py::object train_labels = numeric_labels(y);
        py::object labels = numeric_labels(valy);
        if (!train_labels.is_none() && !labels.is_none()) {
            py::module_ np = vpy::numpy();
            py::object classes = np.attr("unique")(train_labels);
            if (vpy::truth(np.attr("array_equal")(classes, np.attr("arange")(classes.attr("size")))) &&
                vpy::truth(np.attr("isin")(labels, classes).attr("all")()))
                eval_labels = labels;
        }
    }
    if (eval_labels.is_none()) {
        py::list eval_set;
        eval_set.append(py::make_tuple(valx, valy));
        kwargs["eval_set"] = eval_set;
    } else {
        kwargs["eval_X"] = py::make_tuple(valx);
        kwargs["eval_y"] = py::make_tuple(eval_labels);
    }
    return kwargs;
}

// The training and validation pairs, checked before anything is fitted: a pair
// without rows is refused by its argument's name; each target must hold 0 and 1
// only, with no value missing (the model's class 1 is the bad one, and each row's
// target is needed), and is read as its plain column; the features are refused by
// column when they hold texts or dates, and infinities where the library cannot take
// them (XGBoost's training stops on them with a check failure of its C++ core,
// unless its "missing" value is that infinity); numbers held as objects are read as
// the plain column.
struct TrainingData {
    py::object x, y, valx, valy;
};

TrainingData training_data(const vpy::Args& a, bool refuse_infinite, double missing = std::nan(""),
                           bool categories_by_code = false) {
    vpy::require_rows(a["x"], "x");
    vpy::require_rows(a["valx"], "valx");
    const bool same_pair = a["valx"].is(a["x"]) && a["valy"].is(a["y"]);
    TrainingData d;
    d.y = model_target(a["y"], "y");
    d.valy = same_pair ? d.y : model_target(a["valy"], "valy");
    vpy::check_model_features(a["x"], refuse_infinite, missing, categories_by_code);
    vpy::check_model_features(a["valx"], refuse_infinite, missing, categories_by_code);
    d.x = plain_features(a["x"]);
    d.valx = same_pair ? d.x : plain_features(a["valx"]);
    return d;
}

// A fit that fails on a target of one class (the other class is then unseen in the
// validation labels, or the library wants both) is told so by the target's name.
template <class Fit>
py::object fit_on(const TrainingData& d, Fit&& fit) {
    py::object label = py::getattr(d.y, "name", py::none());
    if (label.is_none()) label = py::str("y");
    vpy::SampleParts sample;
    sample.features = py::handle(Py_None);
    sample.target = d.y;
    sample.target_label = label;
    sample.fitting = true;
    return vpy::read_sample(sample, fit);
}

// The classifier's "missing" value as a number; NaN (XGBoost's default) when it is
// not given or is no number.
double missing_value(const py::dict& ctor) {
    if (!ctor.contains("missing")) return std::nan("");
    const double v = PyFloat_AsDouble(py::object(ctor[py::str("missing")]).ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nan("");
    }
    return v;
}

py::object lgb_model(const vpy::Args& a) {
    py::object lgb = vpy::this_module().attr("_get_lgb")();
    // LightGBM names its features by text and takes no label of several levels.
    for (const char* key : {"x", "valx"}) refuse_levelled_features(a[key], key, "LightGBM");
    const TrainingData d = training_data(a, false);
    py::object params_dict = a["params_dict"];
    py::dict ctor = constructor_params(params_dict, false);
    py::object clf = lgb.attr("LGBMClassifier")(**ctor);

    py::object metric;
    if (contains(params_dict, "eval_metric")) metric = params_dict[py::str("eval_metric")];
    else if (contains(params_dict, "metric")) metric = params_dict[py::str("metric")];
    else metric = py::str("auc");

    py::list callbacks;
    callbacks.append(lgb.attr("early_stopping")("stopping_rounds"_a = params_dict[py::str("early_stopping_rounds")],
                                                "verbose"_a = false));
    callbacks.append(lgb.attr("log_evaluation")("period"_a = 0));

    py::dict kwargs = validation_pair(clf.attr("fit"), d.x, d.y, d.valx, d.valy);
    kwargs["eval_metric"] = metric;
    kwargs["callbacks"] = callbacks;
    kwargs["sample_weight"] = vpy::read_weights(a["wgt"], "wgt", static_cast<py::ssize_t>(py::len(d.x)));
    kwargs["init_score"] = a["init_score"];
    fit_on(d, [&] { return clf.attr("fit")(d.x, d.y, **kwargs); });
    return clf;
}

// The weights of the evaluation sets, one column per set (there is one, the validation
// pair), each read as the training weights are (XGBoost stops on a negative weight in its
// C++ core: refused by name); None as None, and any other value (no list
// or tuple) as it is, for XGBoost's own check.
py::object eval_set_weights(py::handle given, py::ssize_t rows) {
    if (!PyList_Check(given.ptr()) && !PyTuple_Check(given.ptr())) return py::reinterpret_borrow<py::object>(given);
    py::list read;
    for (py::handle w : given) read.append(vpy::read_weights(w, "sample_weight_eval_set", rows, true));
    return read;
}

py::object xgb_model(const vpy::Args& a) {
    py::object xgb = vpy::this_module().attr("_get_xgb")();
    // Nor does XGBoost, which would join the levels into names of its own that the
    // frames scored later must repeat.
    for (const char* key : {"x", "valx"}) refuse_levelled_features(a[key], key, "XGBoost");
    // XGBoost takes the evaluation metric in the constructor; there early stopping
    // ("early_stopping_rounds", also a constructor key) watches it on the evaluation set.
    py::dict ctor = constructor_params(a["params_dict"], true);
    // Trained from a base margin, the booster never uses its intercept (the margin takes
    // its place), yet XGBoost still estimates one and adds it to every later raw score.
    // An intercept of 0.5 (zero log-odds) keeps the model's own raw score to its trees,
    // as LightGBM's is when trained from an initial score, so that the offset plus that
    // score is the score the model was trained to give. A caller's base_score is kept;
    // None (what a classifier's get_params() holds by default) asks for the estimate.
    if (!a["base_margin"].is_none() && (!ctor.contains("base_score") || ctor[py::str("base_score")].is_none()))
        ctor["base_score"] = 0.5;
    // Told to take categorical features, XGBoost reads every category by its code, a
    // cut's intervals too: its categoricals are left to it.
    const bool categories_by_code =
        ctor.contains("enable_categorical") && vpy::truth(ctor[py::str("enable_categorical")]);
    const TrainingData d = training_data(a, true, missing_value(ctor), categories_by_code);
    if (categories_by_code)
        for (const char* key : {"x", "valx"}) refuse_categories_xgboost_refuses(a[key]);
    py::object clf = xgb.attr("XGBClassifier")(**ctor);

    py::list eval_set;
    eval_set.append(py::make_tuple(d.valx, d.valy));
    py::object weights = vpy::read_weights(a["sample_weight"], "sample_weight", static_cast<py::ssize_t>(py::len(d.x)), true);
    py::object eval_weights = eval_set_weights(a["sample_weight_eval_set"], static_cast<py::ssize_t>(py::len(d.valx)));
    fit_on(d, [&] {
        return clf.attr("fit")(d.x, d.y, "eval_set"_a = eval_set, "verbose"_a = false,
                               "sample_weight"_a = weights,
                               "sample_weight_eval_set"_a = eval_weights,
                               "base_margin"_a = a["base_margin"]);
    });
    return clf;
}

// Sorted by importance, largest first, on a fresh 0..n-1 index.
py::object sorted_table(py::object table) {
    return table.attr("sort_values")("importance", "ascending"_a = false).attr("reset_index")("drop"_a = true);
}

py::object lgb_varimp(const vpy::Args& a) {
    py::object booster = a["model"].attr("booster_");
    py::object names = booster.attr("feature_name")();
    py::object gains = booster.attr("feature_importance")("importance_type"_a = "gain");
    py::dict columns;
    columns["feature"] = names;
    columns["importance"] = gains;
    return sorted_table(vpy::pandas().attr("DataFrame")(columns));
}

py::object xgb_varimp(const vpy::Args& a) {
    py::object fscore = a["model"].attr("get_booster")().attr("get_fscore")();
    py::list rows(fscore.attr("items")());
    py::list columns;
    columns.append("feature");
    columns.append("importance");
    return sorted_table(vpy::pandas().attr("DataFrame")(rows, "columns"_a = columns));
}

// Training weights: the column `wgt_col` of the training frame, or None.
py::object weights(const vpy::Args& a) {
    py::object wgt_col = a["wgt_col"];
    if (wgt_col.is_none()) return py::none();
    return vpy::frame_column(a["train_data"], wgt_col);
}

// The keyword arguments x, y, valx, valy of the *_model functions: the columns
// `x` and `y` of the training and of the validation frame.
py::dict frame_columns(const vpy::Args& a) {
    py::object train = a["train_data"], valid = a["validation_data"];
    py::dict kwargs;
    kwargs["x"] = vpy::select_columns(train, a["x"]);
    kwargs["y"] = vpy::frame_column(train, a["y"]);
    kwargs["valx"] = vpy::select_columns(valid, a["x"]);
    kwargs["valy"] = vpy::frame_column(valid, a["y"]);
    return kwargs;
}

// A training or validation frame without rows is refused by its argument's name.
void require_frame_rows(const vpy::Args& a) {
    vpy::require_rows(a["train_data"], "train_data");
    vpy::require_rows(a["validation_data"], "validation_data");
}

py::object lgbm_quick_train(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    m.attr("_get_lgb")();
    require_frame_rows(a);
    py::object w = weights(a);
    py::dict kwargs = frame_columns(a);
    kwargs["params_dict"] = a["params"];
    kwargs["wgt"] = w;
    return m.attr("lgb_model")(**kwargs);
}

py::object xgbm_quick_train(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    m.attr("_get_xgb")();
    require_frame_rows(a);
    py::object w = weights(a);
    py::dict kwargs = frame_columns(a);
    kwargs["params_dict"] = a["params"];
    kwargs["sample_weight"] = w;
    kwargs["sample_weight_eval_set"] = a["sample_weight_eval_set"];
    return m.attr("xgb_model")(**kwargs);
}

}  // namespace

void bind_training(py::module_& m) {
    vpy::def(m, "set_num_leaves", {vpy::arg("max_depth", 5), vpy::arg("wgt", 1)}, set_num_leaves,
             "Leaf count 2**max_depth - 2**max_depth * wgt, truncated toward zero to an integer.\n"
             "Nothing is clamped: the defaults give 0 and a weight above 1 a negative count.");

    vpy::def(m, "lgb_model",
             {features_arg("x"), vpy::arg("y"), features_arg("valx"), vpy::arg("valy"), vpy::arg("params_dict"),
              vpy::arg("wgt", py::none()), vpy::arg("init_score", py::none())},
             lgb_model,
             "Trains a LightGBM LGBMClassifier on (x, y) with (valx, valy) as its one evaluation set and\n"
             "returns the fitted classifier.\n\n"
             "Every entry of `params_dict` except \"eval_metric\" goes to the constructor. The evaluation\n"
             "metric is params_dict[\"eval_metric\"], else params_dict[\"metric\"], else \"auc\". Early\n"
             "stopping waits params_dict[\"early_stopping_rounds\"] rounds (KeyError when absent) and, like\n"
             "the evaluation log, prints nothing. `wgt` weights and `init_score` offsets the training rows.\n"
             "The dict is not modified. A feature column of texts (even of numbers) or of dates is refused\n"
             "by name (ValueError) before anything is fitted; a categorical column of numbers is read as the\n"
             "numbers it holds, one of texts is LightGBM's own.\n"
             "`y` and `valy` must hold 1 for a bad and 0 for a good, none missing: any other target\n"
             "(other labels, texts, categories, dates) is refused by name before anything is fitted, as\n"
             "are x or valx without rows and columns of two or more levels. Bools and numbers held as\n"
             "objects are read as their plain columns.");

    vpy::def(m, "lgb_varimp", {vpy::arg("model")}, lgb_varimp,
             "Importance table of a fitted LGBMClassifier: columns \"feature\" and \"importance\" (total\n"
             "gain of the splits on the feature), every feature of the booster, largest first, index 0..n-1.");

    vpy::def(m, "lgbm_quick_train",
             {vpy::arg("train_data"), vpy::arg("validation_data"), vpy::arg("x"), vpy::arg("y"), vpy::arg("params"),
              vpy::arg("wgt_col", py::none()), vpy::arg("cat_x_train", py::none())},
             lgbm_quick_train,
             "lgb_model on the columns `x` and `y` of the training and validation frames, weighted by the\n"
             "column `wgt_col` of the training frame when it is given. `cat_x_train` is accepted and not used.");

    vpy::def(m, "xgb_model",
             {features_arg("x"), vpy::arg("y"), features_arg("valx"), vpy::arg("valy"), vpy::arg("params_dict"),
              vpy::arg("sample_weight", py::none()), vpy::arg("sample_weight_eval_set", py::none()),
              vpy::arg("base_margin", py::none())},
             xgb_model,
             "Trains an XGBoost XGBClassifier on (x, y) with (valx, valy) as its one evaluation set and\n"
             "returns the fitted classifier.\n\n"
             "Every entry of `params_dict` goes to the constructor, \"eval_metric\" and\n"
             "\"early_stopping_rounds\" included, so early stopping (when asked for) watches the metric\n"
             "given. Training prints nothing. `sample_weight` weights the training rows,\n"
             "`sample_weight_eval_set` (one weight vector per evaluation set) the evaluation rows, and\n"
             "`base_margin` offsets the training rows; the model then keeps a neutral intercept\n"
             "(base_score 0.5, unless the dict gives one other than None), so its own raw score is that of its trees and\n"
             "adds to the offset. The dict is not modified. A feature column of texts (even of numbers) or\n"
             "of dates, or one holding an infinity (other than the classifier's \"missing\" value), is refused\n"
             "by name (ValueError) before anything is fitted. `y` and `valy` must hold 1 for a bad and 0 for\n"
             "a good, none missing: any other target is refused by name before anything is fitted, as are\n"
             "x or valx without rows. Bools and numbers held as objects are read as their plain columns.");

    vpy::def(m, "xgb_varimp", {vpy::arg("model")}, xgb_varimp,
             "Importance table of a fitted XGBClassifier: columns \"feature\" and \"importance\" (number of\n"
             "splits on the feature), one row per feature used by a split, largest first, index 0..n-1.");

    vpy::def(m, "xgbm_quick_train",
             {vpy::arg("train_data"), vpy::arg("validation_data"), vpy::arg("x"), vpy::arg("y"), vpy::arg("wgt_col"),
              vpy::arg("params"), vpy::arg("sample_weight_eval_set", py::none())},
             xgbm_quick_train,
             "xgb_model on the columns `x` and `y` of the training and validation frames, weighted by the\n"
             "column `wgt_col` of the training frame unless it is None.");
}

}  // namespace treeforge
