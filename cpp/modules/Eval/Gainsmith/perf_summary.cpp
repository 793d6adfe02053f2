// The performance summary of one model on the training, validation and
// out-of-time samples (_get_perf_summary_single), its grouped form
// (get_perf_summary), and the steps PerformanceEvaluator shares with them.
#include "velmora/py/pybind.hpp"
#include "perf_summary.hpp"
#include "gainsmith.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/signature.hpp"

#include <string>
#include <vector>

namespace gainsmith {

// ---------------------------------------------------------------------------
// Shared steps

py::list gains_table_cols() {
    py::list cols;
    for (const char* c : {"N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"})
        cols.append(c);
    return cols;
}

py::object empty_gains_summary() {
    return vpy::pandas().attr("DataFrame")(py::list(), "columns"_a = gains_table_cols());
}

namespace {

// Column names of `frame` that start with `prefix`, in column order.
py::list columns_starting(py::handle frame, const char* prefix) {
    py::list out;
    for (py::handle c : frame.attr("columns")) {
        if (py::isinstance<py::str>(c) && vpy::truth(c.attr("startswith")(prefix))) out.append(c);
    }
    return out;
}

// frame[key] = value through the bound method, so that the frame a caller
// holds is the one changed.
void put(py::handle frame, py::handle key, py::handle value) { frame.attr("__setitem__")(key, value); }

}  // namespace

bool add_lifts_and_shifts(py::handle perf, py::handle fallback) {
    py::list btm_cols = columns_starting(perf, "Btm");
    py::list top_cols = columns_starting(perf, "Top");
    if (btm_cols.empty() || top_cols.empty()) return false;
    py::object btm_str = btm_cols[0], top_str = top_cols[0];
    py::list numbers = vpy::import("re").attr("findall")(R"(\d+)", btm_str);
    py::object quantile = numbers.empty() ? py::reinterpret_borrow<py::object>(fallback)
                                          : vpy::builtins().attr("int")(numbers[0]);
    const std::string q = py::str(quantile).cast<std::string>();
    py::object avg_true = perf[py::str("avgTrue")];
    py::object btm = perf[btm_str], top = perf[top_str];
    put(perf, py::str("Btm" + q + "%_Lift"), btm / avg_true);
    put(perf, py::str("Top" + q + "%_Lift"), top / avg_true);
    for (const char* key : {"AUC", "KS"}) {
        py::object col = perf[py::str(key)];
        put(perf, py::str(std::string(key) + "_Shift"), col.attr("shift")(1) / col - py::int_(1));
    }
    return true;
}

py::object merge_gains_summaries(py::handle perf, const py::list& summaries) {
    // An absent sample's placeholder has the same columns and no rows: it is left out of
    // the stack, so that the summaries with rows alone give the column dtypes (pandas
    // stops skipping empty entries when it settles them). Placeholders only: stacked as they are.
    py::list with_rows;
    for (py::handle summary : summaries) {
        if (!vpy::truth(summary.attr("empty"))) with_rows.append(summary);
    }
    py::object gains_summ = vpy::pandas().attr("concat")(with_rows.empty() ? summaries : with_rows);
    py::list on;
    on.append("index");
    return perf.attr("merge")(gains_summ, "on"_a = on, "how"_a = "left");
}

void display_table(py::handle table) { vpy::import_from("IPython.display", "display")(table); }

void check_save_paths(const vpy::Args& a) {
    vpy::require_path(a["fig_save_path"], "fig_save_path", vpy::kOrFalse | vpy::kOrWritableFile);
    vpy::require_path(a["rpt_save_path"], "rpt_save_path", vpy::kOrFalse | vpy::kOrWritableFile);
}

void write_report(py::handle table, py::handle path) {
    table.attr("to_csv")(vpy::text_path_or_file(path), "index"_a = false);
}

py::object suffix_path(py::handle path, py::handle tag) {
    if (!vpy::truth(path)) return py::none();
    // One file per group or label: a file object cannot be named after them.
    vpy::require_path(path, "fig_save_path");
    py::object text = vpy::path_text(path);
    std::vector<py::object> parts;
    for (py::handle part : vpy::import("os").attr("path").attr("splitext")(text)) parts.push_back(py::reinterpret_borrow<py::object>(part));
    return py::str("{0}_{1}{2}").attr("format")(parts[0], tag, parts[1]);
}

// ---------------------------------------------------------------------------
// One model on up to three samples

namespace {

const char* const kSampleNames[] = {"ins", "oos", "oot"};

py::object perf_summary_single(const vpy::Args& a) {
    check_save_paths(a);
    py::module_ m = vpy::this_module();
    py::object scr_name = a["scr_name"], model = a["model"], feature_cols = a["feature_cols"];
    if (scr_name.is_none()) {
        if (model.is_none() && feature_cols.is_none()) return py::int_(-1);
        if (model.is_none()) return py::int_(-2);
        if (feature_cols.is_none()) return py::int_(-3);
    }
    const py::object samples[] = {a["train"], a["validation"], a["oot"]};
    py::object tgt_name = a["tgt_name"];

    // A model with its feature list scores the samples, even when a score column is given.
    const bool by_model = !model.is_none() && !feature_cols.is_none();
    py::dict datasets;
    std::vector<py::object> targets;
    for (int i = 0; i < 3; ++i) {
        const py::object& sample = samples[i];
        if (sample.is_none()) continue;
        py::object y_score;
        if (by_model) {
            py::object features = feature_columns(sample, feature_cols);
            py::object proba = model.attr("predict_proba")(features);
            y_score = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
        } else {
            y_score = vpy::frame_column(sample, scr_name);
        }
        py::dict entry;
        // A target other than 0/1 is refused before anything is drawn or written.
        targets.push_back(vpy::checked_target_column(sample, tgt_name));
        if (!by_model) {
            // A score column of no numbers (texts, dates, complex numbers) is refused by name;
            // numbers held as objects are evaluated as the plain column of their values.
            vpy::refuse_not_numbers(y_score, scr_name);
            y_score = performance_score(y_score);
        }
        // pandas' nullable numbers and bools as floats (a missing value as NaN), numbers and
        // bools held as objects as the plain column of their values.
        entry["y_true"] = vpy::plain_target_values(targets.back());
        entry["y_score"] = y_score;
        datasets[kSampleNames[i]] = entry;
    }

    py::object perf;
    try {
        perf = m.attr("evaluate_performance")(
            "datasets"_a = datasets, "dist_bins"_a = a["dist_bins"], "pct_bins"_a = a["pct_bins"],
            "square_figsize"_a = 5, "to_show"_a = a["to_show"], "save_path"_a = a["fig_save_path"],
            "gains_table"_a = a["gains_table"], "equal_freq"_a = a["equal_freq"]);
    } catch (py::error_already_set&) {
        // The evaluation first keeps the pairs with a finite target; numpy's refusal of a
        // target that is not numeric names no column, so the failure is told by name.
        for (const py::object& y : targets)
            vpy::read_target(y, tgt_name, [&] { return vpy::numpy().attr("isfinite")(y); });
        throw;
    }
    if (!add_lifts_and_shifts(perf, a["pct_bins"])) return perf;

    // The gains summary of every sample, whatever the gains_table flag says.
    py::list summaries;
    for (int i = 0; i < 3; ++i) {
        const py::object& sample = samples[i];
        py::object summary = sample.is_none()
            ? empty_gains_summary()
            : m.attr("get_gains_table")(
                  "data"_a = sample, "dep"_a = tgt_name, "nbins"_a = a["pct_bins"], "precision"_a = a["precision"],
                  "min_bin_prop"_a = a["min_bin_prop"], "include_missing"_a = a["include_missing"],
                  "score"_a = scr_name, "equal_freq"_a = a["equal_freq"], "chi2_method"_a = a["chi2_method"],
                  "model"_a = model, "varlist"_a = feature_cols, "init_equi_bins"_a = a["init_equi_bins"],
                  "chi2_p"_a = a["chi2_p"], "retSummary"_a = true, "tree_binning"_a = a["tree_binning"],
                  "random_state"_a = a["random_state"]);
        put(summary, py::str("index"), py::str(kSampleNames[i]));
        summaries.append(summary);
    }
    py::object table = merge_gains_summaries(perf, summaries);
    if (vpy::truth(a["display"])) display_table(table);
    if (vpy::truth(a["rpt_save_path"])) write_report(table, a["rpt_save_path"]);
    return table;
}

// The 23 settings handed to _get_perf_summary_single, in its keyword order.
const char* const kSingleKeywords[] = {
    "train",      "validation",   "oot",          "scr_name",     "model",           "tgt_name",
    "display",    "feature_cols", "to_show",      "fig_save_path", "rpt_save_path",  "dist_bins",
    "pct_bins",   "precision",    "min_bin_prop", "include_missing", "equal_freq",   "chi2_method",
    "init_equi_bins", "chi2_p",   "tree_binning", "random_state", "gains_table"};

// A group value as a file-name tag: path separators in the value become "_",
// so a value can only name a file beside the given chart path.
py::object file_tag(py::handle value) {
    py::object text = py::str(value);
    return text.attr("replace")("/", "_").attr("replace")("\\", "_");
}

py::object get_perf_summary(const vpy::Args& a) {
    check_save_paths(a);
    // A sample given without rows has no performance to summarise.
    for (const char* sample : {"train", "validation", "oot"})
        if (!a[sample].is_none()) vpy::require_rows(a[sample], sample);
    py::module_ m = vpy::this_module();
    py::object oot_grp_name = a["oot_grp_name"];
    py::object grp_colname = a["grp_colname"].is_none() ? oot_grp_name : a["grp_colname"];
    py::dict kw;
    for (const char* name : kSingleKeywords) kw[name] = a[name];
    py::object single = m.attr("_get_perf_summary_single");
    if (oot_grp_name.is_none()) return single(**kw);

    py::object oot = a["oot"];
    // Every row's target, including those of groups too small for a summary.
    vpy::checked_target_column(oot, a["tgt_name"]);
    py::object column = vpy::group_column(vpy::frame_column(oot, oot_grp_name));
    py::list valid_grp_list = groups_of_min_size(column, a["min_data_size"]);
    if (valid_grp_list.empty()) return vpy::pandas().attr("DataFrame")(py::list());

    // Each group draws its own chart file, named after the group; the combined
    // table, group column included, is the one report written.
    py::object fig_save_path = a["fig_save_path"];
    kw["rpt_save_path"] = py::none();
    py::object result;
    for (py::handle value : valid_grp_list) {
        kw["oot"] = oot[group_mask(column, value)];
        kw["fig_save_path"] = suffix_path(fig_save_path, file_tag(value));
        py::object table = single(**kw);
        // No score source: the code of the first call is the answer.
        if (PyLong_Check(table.ptr())) return table;
        put(table, grp_colname, value);
        if (!result) {
            result = table;
        } else {
            py::list frames;
            frames.append(result);
            frames.append(table);
            result = vpy::pandas().attr("concat")(frames);
        }
    }
    if (vpy::truth(a["rpt_save_path"])) write_report(result, a["rpt_save_path"]);
    return result;
}

std::vector<vpy::Param> summary_head_params() {
    return {vpy::arg("train"),
            vpy::arg("validation"),
            vpy::arg("oot"),
            vpy::arg("tgt_name"),
            vpy::arg("scr_name", py::none()),
            vpy::arg("model", py::none()),
            vpy::names_arg("feature_cols", py::none()),
            vpy::arg("fig_save_path", py::none()),
            vpy::arg("rpt_save_path", py::none()),
            vpy::arg("to_show", false),
            vpy::arg("display", true),
            vpy::arg("dist_bins", 20),
            vpy::arg("pct_bins", 10),
            vpy::arg("precision", 5),
            vpy::arg("min_bin_prop", 0.05),
            vpy::arg("include_missing", false),
            vpy::arg("equal_freq", true),
            vpy::arg("chi2_method", false),
            vpy::arg("init_equi_bins", 1000),
            vpy::arg("chi2_p", 0.9)};
}

}  // namespace

void bind_perf_single(py::module_& m) {
    std::vector<vpy::Param> params = summary_head_params();
    params.push_back(vpy::arg("tree_binning", false));
    params.push_back(vpy::arg("random_state", 42));
    params.push_back(vpy::arg("gains_table", false));
    vpy::def(m, "_get_perf_summary_single", std::move(params), perf_summary_single,
             "Performance summary of one model on the samples train ('ins'), validation ('oos') and oot\n"
             "('oot'), absent ones (None) left out: evaluate_performance's row per sample with bottom and top\n"
             "lifts, AUC_Shift and KS_Shift against the row above, and the one-row gains summary of each\n"
             "sample. The frame of evaluate_performance comes back unchanged when it lacks a band-rate\n"
             "column. Without `scr_name`, returns -1 (no model, no feature_cols), -2 (no model) or -3 (no\n"
             "feature_cols).");
}

void bind_perf_grouped(py::module_& m) {
    std::vector<vpy::Param> params = summary_head_params();
    params[2] = vpy::group_columns(std::move(params[2]), "oot_grp_name");  // the out-of-time frame's groups
    for (auto& p : std::vector<vpy::Param>{vpy::arg("oot_grp_name", py::none()), vpy::arg("min_data_size", 100),
                                           vpy::arg("grp_colname", py::none()), vpy::arg("tree_binning", false),
                                           vpy::arg("random_state", 42), vpy::arg("gains_table", false)})
        params.push_back(std::move(p));
    vpy::def(m, "get_perf_summary", std::move(params), get_perf_summary,
             "Performance summary of one model (see _get_perf_summary_single). With `oot_grp_name`, every\n"
             "out-of-time group of at least `min_data_size` rows is evaluated against the whole train and\n"
             "validation samples, in ascending order of the group value; its rows carry the value in column\n"
             "`grp_colname` (default: `oot_grp_name`). Each group's chart goes to `fig_save_path` with\n"
             "'_<group>' before the extension; the report holds the combined table. No group large\n"
             "enough gives an empty frame.");
}

}  // namespace gainsmith
