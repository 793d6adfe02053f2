// One elimination round: train one LightGBM or XGBoost model on a variable list,
// keep the variables that carry the leading share of cumulative importance, and
// measure the model on every named dataset.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "prunestep.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/model_features.hpp"
#include "velmora/py/plain_frame.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <string>
#include <vector>

namespace prunestep {

namespace {

enum class Library { Lgbm, Xgbm };

const char* const kFrameMessage = "请提供pandas.DataFrame格式数据";

// The boosting library. When it is missing: ImportError with the install hint,
// raised while the library's own ImportError is being handled (its context).
py::module_ import_library(const char* name, const char* message) {
    try {
        return vpy::import(name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(py::str(message));
        py::object original = e.value();
        PyException_SetContext(err.ptr(), original.release().ptr());  // steals the reference
        // PyErr_Restore does no chaining of its own, so the context set above stays.
        PyErr_Restore(py::reinterpret_borrow<py::object>(PyExc_ImportError).release().ptr(), err.release().ptr(),
                      nullptr);
        throw py::error_already_set();
    }
}

// `from Velmora.Eval.Gainsmith import get_perf_summary`, at every call.
py::object import_perf_summary() { return vpy::import_from("Velmora.Eval.Gainsmith", "get_perf_summary"); }

bool contains(py::handle mapping, py::handle key) {
    const int r = PySequence_Contains(mapping.ptr(), key.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The arguments of a round after their declared types are enforced.
struct RoundArgs {
    py::object train_data, varlist, dep, varreduct_params, stopping_metric, seed, num_boost_round,
        early_stopping_rounds, importance_type, cum_importance_threshold, min_vars, validation_data,
        test_data_dict, nbins, precision, min_bin_prop, fillna, spec_values, monotone_constraints;
    bool ret_perf = true, include_missing = true, equal_freq = true, ascending = true;
};

RoundArgs checked(const vpy::Args& a, Library lib) {
    RoundArgs r;
    r.train_data = a["train_data"];
    vpy::require_list(a["varlist"], "varlist");
    r.varlist = a["varlist"];
    vpy::require_str(a["dep"], "dep");
    r.dep = a["dep"];
    vpy::require_dict(a["varreduct_params"], "varreduct_params", true);
    r.varreduct_params = a["varreduct_params"];
    vpy::require_str(a["stopping_metric"], "stopping_metric");
    r.stopping_metric = a["stopping_metric"];
    r.seed = vpy::as_int(a["seed"], "seed");
    r.num_boost_round = vpy::as_int(a["num_boost_round"], "num_boost_round");
    r.early_stopping_rounds = vpy::as_int(a["early_stopping_rounds"], "early_stopping_rounds");
    vpy::require_str(a["importance_type"], "importance_type");
    r.importance_type = a["importance_type"];
    r.cum_importance_threshold = vpy::as_float(a["cum_importance_threshold"], "cum_importance_threshold");
    r.min_vars = vpy::as_int(a["min_vars"], "min_vars");
    r.validation_data = a["validation_data"];
    vpy::require_dict(a["test_data_dict"], "test_data_dict", true);
    r.test_data_dict = a["test_data_dict"];
    r.ret_perf = vpy::truth(a["ret_perf"]);
    r.nbins = vpy::as_int(a["nbins"], "nbins");
    r.precision = vpy::as_int(a["precision"], "precision");
    r.min_bin_prop = vpy::as_float(a["min_bin_prop"], "min_bin_prop");
    r.include_missing = vpy::truth(a["include_missing"]);
    r.equal_freq = vpy::truth(a["equal_freq"]);
    r.ascending = vpy::truth(a["ascending"]);
    vpy::require_exact(a["fillna"], "fillna", reinterpret_cast<PyObject*>(&PyFloat_Type), "float", true);
    r.fillna = a["fillna"];
    vpy::require_list(a["spec_values"], "spec_values", true);
    r.spec_values = a["spec_values"];
    if (lib == Library::Xgbm) {
        vpy::require_dict(a["monotone_constraints"], "monotone_constraints", true);
        r.monotone_constraints = a["monotone_constraints"];
    }
    return r;
}

// The named datasets in order: mdl, hd (when given), then the test entries as a
// dict update (a test entry named mdl or hd takes that name's frame and place).
py::dict dataset_map(const RoundArgs& r) {
    py::dict datain_all;
    datain_all["mdl"] = r.train_data;
    if (!r.validation_data.is_none()) datain_all["hd"] = r.validation_data;
    if (PyDict_Update(datain_all.ptr(), r.test_data_dict.ptr()) < 0) throw py::error_already_set();
    return datain_all;
}

void check_frames(const py::dict& datain_all) {
    py::module_ m = vpy::this_module();
    py::object frame_type = m.attr("pd").attr("DataFrame");
    for (auto item : datain_all) {
        if (py::isinstance(item.second, frame_type)) continue;
        m.attr("logging").attr("warning")(kFrameMessage);
        throw py::type_error(kFrameMessage);
    }
}

// The columns a round reads by label, `varlist` and `dep`, name one column each in
// every frame it reads: the training and validation frames, and every named frame
// when it measures them. A label that names several is refused before the model
// is trained.
// The target is checked there too, before the model is trained and before any
// dataset is measured: one that is not numbers (texts, categories even of 0 and 1,
// dates) or holds values other than 0/1 is refused by name, and so is a missing
// target of a frame the model is trained or stopped on (`trained`), which the
// boosting libraries cannot take. So are the features: texts and dates by column,
// and infinities for XGBoost, whose data matrix refuses them with a check failure
// of its C++ core (LightGBM trains on them and scores them).
void check_frame_labels(py::handle frame, const RoundArgs& r, bool trained, Library lib) {
    vpy::check_labels(frame, r.varlist);
    vpy::check_labels(frame, r.dep);
    py::object target = vpy::checked_number_target(frame, r.dep);
    if (trained) vpy::refuse_missing_target(target, r.dep);
    vpy::check_model_features(vpy::select_columns(frame, r.varlist), lib == Library::Xgbm);
}

// A frame the model is trained or stopped on without rows is refused by its argument's name.
void check_read_labels(const py::dict& datain_all, const RoundArgs& r, Library lib) {
    check_frame_labels(r.train_data, r, true, lib);
    if (!r.validation_data.is_none()) check_frame_labels(r.validation_data, r, true, lib);
    vpy::require_rows(r.train_data, "train_data");
    if (!r.validation_data.is_none()) vpy::require_rows(r.validation_data, "validation_data");
    if (!r.ret_perf) return;
    for (auto item : datain_all) check_frame_labels(item.second, r, false, lib);
}

// Preset keys the caller's parameter dict does not hold are added to it, in order.
void fill_preset(py::dict& params, const py::dict& preset) {
    for (auto item : preset) {
        if (!contains(params, item.first)) params[item.first] = item.second;
    }
}

py::dict lgbm_preset(const RoundArgs& r) {
    py::dict preset;
    preset["metric"] = r.stopping_metric;
    preset["seed"] = r.seed;
    preset["objective"] = "binary";
    preset["boosting_type"] = "gbdt";
    preset["num_threads"] = 8;
    return preset;
}

py::dict xgbm_preset(const RoundArgs& r) {
    // One constraint per name of the list: the caller's value, else 0 (none).
    py::dict mc_dict;
    py::object get = r.monotone_constraints.attr("get");
    for (py::handle name : r.varlist) mc_dict[name] = get(name, 0);
    py::dict preset;
    preset["eval_metric"] = r.stopping_metric;
    preset["tree_method"] = "exact";
    preset["booster"] = "gbtree";
    preset["seed"] = r.seed;
    preset["monotone_constraints"] = mc_dict;
    return preset;
}

// The features of `frame` as the boosting libraries read them: numbers held as objects,
// which they refuse by dtype, as the plain columns of their values (a copy; the caller's
// frame is left as it is).
// The features as the models read them: categoricals of numbers as their numbers, bools and
// numbers held as objects as their plain columns.
py::object model_input(py::handle frame, const RoundArgs& r) {
    return vpy::plain_frame(vpy::category_number_frame(frame[r.varlist]));
}

py::object train_lgbm(const py::module_& lgb, const RoundArgs& r, const py::dict& params) {
    py::object dataset = lgb.attr("Dataset");
    py::object train_set = dataset(model_input(r.train_data, r), "label"_a = vpy::plain_target_values(r.train_data[r.dep]));
    py::list valid_sets, valid_names;
    if (!r.validation_data.is_none()) {
        valid_sets.append(dataset(model_input(r.validation_data, r), "label"_a = vpy::plain_target_values(r.validation_data[r.dep])));
        valid_names.append("hd");
    } else {
        valid_sets.append(train_set);
        valid_names.append("mdl");
    }
    py::list callbacks;
    // LightGBM stops early on a validation set only: given the training set alone, its callback
    // turns itself off with a warning, so it is not passed then (the same boosting rounds).
    if (!r.validation_data.is_none())
        callbacks.append(
            lgb.attr("early_stopping")("stopping_rounds"_a = r.early_stopping_rounds, "verbose"_a = false));
    callbacks.append(lgb.attr("log_evaluation")("period"_a = -1));
    return lgb.attr("train")("params"_a = params, "train_set"_a = train_set, "num_boost_round"_a = r.num_boost_round,
                             "valid_sets"_a = valid_sets, "valid_names"_a = valid_names, "callbacks"_a = callbacks);
}

py::object train_xgbm(const py::module_& xgb, const RoundArgs& r, const py::dict& params) {
    py::object matrix = xgb.attr("DMatrix");
    py::object dtrain = matrix(model_input(r.train_data, r), "label"_a = vpy::plain_target_values(r.train_data[r.dep]));
    py::list evals;
    evals.append(py::make_tuple(dtrain, "mdl"));
    if (!r.validation_data.is_none())
        evals.append(py::make_tuple(matrix(model_input(r.validation_data, r), "label"_a = vpy::plain_target_values(r.validation_data[r.dep])), "hd"));
    return xgb.attr("train")("params"_a = params, "dtrain"_a = dtrain, "num_boost_round"_a = r.num_boost_round,
                             "evals"_a = evals, "early_stopping_rounds"_a = r.early_stopping_rounds,
                             "evals_result"_a = py::dict(), "verbose_eval"_a = false);
}

py::object sorted_table(const py::object& table) {
    return table.attr("sort_values")("importance", "ascending"_a = false).attr("reset_index")("drop"_a = true);
}

// feature / importance, largest first, on a fresh 0..n-1 index. XGBoost scores
// only the features used by a split; the others follow with importance 0.0.
py::object importance_table(Library lib, const py::object& model, const RoundArgs& r) {
    py::object pd = vpy::this_module().attr("pd");
    if (lib == Library::Lgbm) {
        py::dict columns;
        columns["feature"] = model.attr("feature_name")();
        columns["importance"] = model.attr("feature_importance")("importance_type"_a = r.importance_type);
        return sorted_table(pd.attr("DataFrame")(columns));
    }
    py::object raw = model.attr("get_score")("importance_type"_a = r.importance_type);
    py::list columns;
    columns.append("feature");
    columns.append("importance");
    py::object table = sorted_table(pd.attr("DataFrame")(py::list(raw.attr("items")()), "columns"_a = columns));
    py::object scored = vpy::builtins().attr("set")(table[py::str("feature")]);
    py::list missing;
    for (py::handle name : r.varlist) {
        if (!contains(scored, name)) missing.append(name);
    }
    if (missing.empty()) return table;
    py::dict zero;
    zero["feature"] = missing;
    zero["importance"] = 0.0;
    py::list parts;
    // With no feature scored the table has no rows and untyped columns: the zero rows alone
    // give the dtypes (pandas stops skipping empty entries when it settles them).
    if (py::len(table) > 0) parts.append(table);
    parts.append(pd.attr("DataFrame")(zero));
    return pd.attr("concat")(parts, "ignore_index"_a = true);
}

// Adds cum_importance and returns the kept features, in table order.
py::list select(Library lib, py::object& table, const RoundArgs& r) {
    py::object importance = table[py::str("importance")];
    py::object total = importance.attr("sum")();
    // XGBoost divides by 1 when nothing was scored, so every share is 0.0.
    if (lib == Library::Xgbm && !vpy::truth(total)) total = py::int_(1);
    py::object cum = importance.attr("cumsum")().attr("__truediv__")(total);
    table.attr("__setitem__")("cum_importance", cum);

    py::object keep = cum.attr("__le__")(r.cum_importance_threshold);
    py::object selected_idx = table.attr("index")[keep];
    if (vpy::lt(py::int_(py::len(selected_idx)), r.min_vars)) {
        py::object n = py::int_(py::len(table));
        py::object k = vpy::lt(r.min_vars, n) ? r.min_vars : n;
        selected_idx = vpy::builtins().attr("range")(k);
    }
    py::list labels(selected_idx);
    py::object feature = table.attr("loc")[py::make_tuple(labels, py::str("feature"))];
    return py::list(feature.attr("tolist")());
}

// The performance entry of one scored dataset: its row of the performance
// summary (sample slot by name) as a dict from column name to value. Only the
// settings the summary takes are passed; charts, display and reports stay off.
py::object perf_entry(const py::object& get_perf_summary, const py::handle name, const py::object& df_score,
                      const char* score_col, const RoundArgs& r) {
    py::object none = py::none();
    py::object train = none, validation = none, oot = none;
    const std::string key = py::str(name).cast<std::string>();
    if (PyUnicode_Check(name.ptr()) && key == "mdl") train = df_score;
    else if (PyUnicode_Check(name.ptr()) && key == "hd") validation = df_score;
    else oot = df_score;
    py::object table = get_perf_summary(
        "train"_a = train, "validation"_a = validation, "oot"_a = oot, "tgt_name"_a = r.dep, "scr_name"_a = score_col,
        "fig_save_path"_a = none, "rpt_save_path"_a = none, "to_show"_a = false, "display"_a = false,
        "pct_bins"_a = r.nbins, "precision"_a = r.precision, "min_bin_prop"_a = r.min_bin_prop,
        "include_missing"_a = r.include_missing, "equal_freq"_a = r.equal_freq);
    py::list records = table.attr("to_dict")("records");
    // A sample too small to summarise gives no row: an entry without metrics.
    if (records.empty()) return py::dict();
    return records[0];
}

py::object run_round(const vpy::Args& a, Library lib) {
    RoundArgs r = checked(a, lib);
    py::module_ library = lib == Library::Lgbm ? import_library("lightgbm", "请安装lightgbm: pip install lightgbm")
                                               : import_library("xgboost", "请安装xgboost: pip install xgboost");
    py::object get_perf_summary = import_perf_summary();

    if (r.varreduct_params.is_none()) r.varreduct_params = py::dict();
    if (r.test_data_dict.is_none()) r.test_data_dict = py::dict();
    if (r.spec_values.is_none()) r.spec_values = py::list();
    if (lib == Library::Xgbm && r.monotone_constraints.is_none()) r.monotone_constraints = py::dict();

    py::dict datain_all = dataset_map(r);
    check_frames(datain_all);
    check_read_labels(datain_all, r, lib);

    py::dict params = py::reinterpret_borrow<py::dict>(r.varreduct_params);
    fill_preset(params, lib == Library::Lgbm ? lgbm_preset(r) : xgbm_preset(r));

    py::object model = lib == Library::Lgbm ? train_lgbm(library, r, params) : train_xgbm(library, r, params);
    py::object table = importance_table(lib, model, r);
    py::list selected_vars = select(lib, table, r);
    if (!r.ret_perf) return py::make_tuple(selected_vars, model);

    const char* score_col = lib == Library::Lgbm ? "_lgbm_score" : "_xgbm_score";
    py::dict perf_dict;
    for (auto item : datain_all) {
        py::object frame = py::reinterpret_borrow<py::object>(item.second);
        // Scored from the frame's own columns before the copy is made, so that the
        // feature selection and the copy are never held at the same time.
        py::object features = model_input(frame, r);
        py::object scores = lib == Library::Lgbm ? model.attr("predict")(features)
                                                 : model.attr("predict")(library.attr("DMatrix")(features));
        features = py::none();
        py::object df_score = frame.attr("copy")();
        df_score.attr("__setitem__")(score_col, scores);
        perf_dict[item.first] = perf_entry(get_perf_summary, item.first, df_score, score_col, r);
    }
    return py::make_tuple(selected_vars, model, perf_dict);
}

std::vector<vpy::Param> round_params() {
    py::object none = py::none();
    return {vpy::arg("train_data"),
            vpy::names_arg("varlist"),
            vpy::arg("dep"),
            vpy::arg("varreduct_params", none),
            vpy::arg("stopping_metric", "auc"),
            vpy::arg("seed", 42),
            vpy::arg("num_boost_round", 200),
            vpy::arg("early_stopping_rounds", 20),
            vpy::arg("importance_type", "gain"),
            vpy::arg("cum_importance_threshold", 0.99),
            vpy::arg("min_vars", 10),
            vpy::arg("validation_data", none),
            vpy::arg("test_data_dict", none),
            vpy::arg("ret_perf", true),
            vpy::arg("nbins", 10),
            vpy::arg("precision", 5),
            vpy::arg("min_bin_prop", 0.05),
            vpy::arg("include_missing", true),
            vpy::arg("equal_freq", true),
            vpy::arg("ascending", true),
            vpy::arg("fillna", none),
            vpy::arg("spec_values", none)};
}

const char* const kRoundDoc =
    "\n\n"
    "Trains one model on train_data[varlist] against `dep` (early stopping on `validation_data`, named\n"
    "'hd', when given, else on the training data, 'mdl'), ranks the features by `importance_type`\n"
    "and keeps the leading features whose cumulative importance share is at most\n"
    "`cum_importance_threshold`, or the `min_vars` most important when fewer qualify.\n\n"
    "Preset booster parameters that `varreduct_params` lacks are added to it in place; keys the\n"
    "caller set are kept. Returns (selected_vars, model, perf_dict), or (selected_vars, model) when\n"
    "`ret_perf` is false. perf_dict holds, per dataset (mdl, hd, then the entries of\n"
    "`test_data_dict`), the dataset's performance-summary row as a dict of metric to value (AUC, KS,\n"
    "IV, ...), measured on a scored copy with `nbins` score bands, `precision`, `min_bin_prop`,\n"
    "`include_missing` and `equal_freq`. `ascending`, `fillna` and `spec_values` are checked and\n"
    "not used: the performance summary has no such settings, and a booster's scores are never\n"
    "missing. The caller's frames are not changed. Before anything is trained, a feature of any\n"
    "dataset read that holds texts (even of numbers) or dates is refused by name (TypeError), and\n"
    "so, with XGBoost, is one that holds an infinity; a training or validation frame without rows is\n"
    "refused by name (ValueError). Numbers held as objects are read as the plain columns of their\n"
    "values.";

}  // namespace

void bind_rounds(py::module_& m) {
    vpy::def(m, "backward_lgbm", round_params(), [](const vpy::Args& a) { return run_round(a, Library::Lgbm); },
             std::string("One backward-elimination round with LightGBM (preset: metric, seed, objective\n"
                         "'binary', boosting_type 'gbdt', num_threads 8).") + kRoundDoc);

    std::vector<vpy::Param> params = round_params();
    params.push_back(vpy::arg("monotone_constraints", py::none()));
    vpy::def(m, "backward_xgbm", std::move(params), [](const vpy::Args& a) { return run_round(a, Library::Xgbm); },
             std::string("One backward-elimination round with XGBoost (preset: eval_metric, tree_method\n"
                         "'exact', booster 'gbtree', seed, monotone_constraints: one entry per feature of\n"
                         "`varlist`, the value of `monotone_constraints` for it or 0). Features never used\n"
                         "in a split follow the scored ones with importance 0.0.") + kRoundDoc);
}

}  // namespace prunestep
