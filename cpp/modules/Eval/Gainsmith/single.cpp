// The gains table of one model on one frame: a score column of the frame, or a
// fitted classifier whose class-1 probability is written into `_mdl_scr`.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "gainsmith.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

namespace gainsmith {

namespace {

// The score label to band, or, when neither a score column nor a model with
// its feature list is given, the code -1, -2 or -3. The code travels apart from
// the label: an integer column label is a label, never a code.
struct ScoreLabel {
    py::object label;
    int code = 0;
};

ScoreLabel score_label(const vpy::Args& a) {
    if (!a["score"].is_none()) return {a["score"]};
    const bool no_model = a["model"].is_none(), no_list = a["varlist"].is_none();
    if (no_model && no_list) return {py::none(), -1};
    if (no_model) return {py::none(), -2};
    if (no_list) return {py::none(), -3};
    py::object data = a["data"];
    // A target other than 0/1, or one that does not read as numbers (texts, even of
    // 0 and 1), is refused as the banding refuses it, before the model's scores are
    // written into the caller's frame; nor are they written over the target or a feature.
    refuse_written_over_reads(data, vpy::read_labels(a["varlist"], {a["dep"]}), {"_mdl_scr"});
    py::object target = vpy::checked_target_column(data, a["dep"]);
    vpy::read_target(target, a["dep"], [&] { vpy::read_doubles(target); });
    py::object features = feature_columns(data, a["varlist"]);
    py::object proba = a["model"].attr("predict_proba")(features);
    py::object column = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
    set_column(data, py::str("_mdl_scr"), column);
    return {py::str("_mdl_scr")};
}

py::object gains_table_single(const vpy::Args& a) {
    ScoreLabel s = score_label(a);
    if (s.code != 0) return py::int_(s.code);
    py::object score = s.label;
    return vpy::this_module().attr("_get_gains_table_scr")(
        "data"_a = a["data"], "score"_a = score, "dep"_a = a["dep"], "nbins"_a = a["nbins"],
        "precision"_a = a["precision"], "min_bin_prop"_a = a["min_bin_prop"],
        "include_missing"_a = a["include_missing"], "equal_freq"_a = a["equal_freq"],
        "chi2_method"_a = a["chi2_method"], "chi2_p"_a = a["chi2_p"], "init_equi_bins"_a = a["init_equi_bins"],
        "fillna"_a = a["fillna"], "spec_values"_a = a["spec_values"], "retSummary"_a = a["retSummary"],
        "tree_binning"_a = a["tree_binning"], "random_state"_a = a["random_state"], "ascending"_a = a["ascending"],
        "withSummary"_a = a["withSummary"], "add_func"_a = a["add_func"]);
}

py::object cust_gains_table_single(const vpy::Args& a) {
    ScoreLabel s = score_label(a);
    if (s.code != 0) return py::int_(s.code);
    py::object score = s.label;
    return vpy::this_module().attr("_get_gains_by_custom_metrics_scr")(
        "data"_a = a["data"], "score"_a = score, "dep"_a = a["dep"], "nbins"_a = a["nbins"],
        "precision"_a = a["precision"], "min_bin_prop"_a = a["min_bin_prop"],
        "include_missing"_a = a["include_missing"], "equal_freq"_a = a["equal_freq"],
        "chi2_method"_a = a["chi2_method"], "chi2_p"_a = a["chi2_p"], "init_equi_bins"_a = a["init_equi_bins"],
        "fillna"_a = a["fillna"], "spec_values"_a = a["spec_values"], "eval_metrics"_a = a["eval_metrics"],
        "tree_binning"_a = a["tree_binning"], "random_state"_a = a["random_state"],
        "metric_agg_func"_a = a["metric_agg_func"], "ascending"_a = a["ascending"],
        "withSummary"_a = a["withSummary"]);
}

std::vector<vpy::Param> table_head_params() {
    return {vpy::arg("data"),           vpy::arg("dep"),           vpy::arg("nbins", 10),
            vpy::arg("precision", 5),   vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", true),
            vpy::arg("score", py::none()), vpy::arg("model", py::none()), vpy::names_arg("varlist", py::none()),
            vpy::arg("equal_freq", true), vpy::arg("chi2_method", false), vpy::arg("chi2_p", 0.95),
            vpy::arg("init_equi_bins", 100), vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list())};
}

const char* const kScoreDoc =
    "Without `score`, the class-1 probability of `model` on the columns `varlist` is written into\n"
    "data['_mdl_scr'] and banded; with neither, returns -1 (no model, no varlist), -2 (no model) or\n"
    "-3 (no varlist).";

}  // namespace

void bind_gains_single(py::module_& m) {
    std::vector<vpy::Param> params = table_head_params();
    for (auto& p : std::vector<vpy::Param>{vpy::arg("retSummary", false), vpy::arg("tree_binning", false),
                                           vpy::arg("random_state", 42), vpy::arg("ascending", false),
                                           vpy::arg("withSummary", false), vpy::arg("add_func", py::none())})
        params.push_back(std::move(p));
    vpy::def(m, "_get_gains_table_single", std::move(params), gains_table_single,
             std::string("Gains table (or its one-row summary) of one model on `data` through _get_gains_table_scr.\n") +
                 kScoreDoc);
}

void bind_cust_single(py::module_& m) {
    std::vector<vpy::Param> params = table_head_params();
    py::list metrics;
    for (const char* c : {"age", "monthly_income", "education"}) metrics.append(c);
    for (auto& p : std::vector<vpy::Param>{vpy::arg("tree_binning", false), vpy::arg("random_state", 42),
                                           vpy::arg("ascending", true), vpy::names_arg("eval_metrics", metrics),
                                           vpy::arg("metric_agg_func", "mean"), vpy::arg("withSummary", false)})
        params.push_back(std::move(p));
    vpy::def(m, "_get_cust_gains_table_single", std::move(params), cust_gains_table_single,
             std::string("Custom-metric gains table of one model on `data` through\n"
                         "_get_gains_by_custom_metrics_scr.\n") +
                 kScoreDoc);
}

}  // namespace gainsmith
