// Model_Perfdeck.get_gains_summary and get_cust_metric_summary: the gains
// tables (plain or with business metrics per band) of the base score and of
// each comparison score, stacked and tagged with the score's name.
#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "perfdeck.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace perfdeck {

namespace {

// [base_score] + comp_scrlist, a new list. The base score must be set: one left unset (None) is
// refused naming it, as the performance comparison refuses it, unless `frame` has a column None.
py::list score_list(py::handle self, py::handle frame) {
    py::list scores;
    py::object base = self.attr("base_score");
    vpy::require_columns(frame, "data", base, "base_score");
    scores.append(base);
    for (py::handle s : self.attr("comp_scrlist")) scores.append(s);
    return scores;
}

bool contains(py::handle container, py::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// One copy of every table of `tables` (score name -> table, in order) with the
// column score_name, joined by pandas concat of the list.
py::object stack_tagged(const py::dict& tables) {
    py::list pieces;
    for (auto item : tables) {
        py::object piece = py::reinterpret_borrow<py::object>(item.second).attr("copy")();
        piece.attr("__setitem__")("score_name", item.first);
        pieces.append(piece);
    }
    return vpy::pandas().attr("concat")(pieces);
}

// The label of the "variable" column added to a pivot: on columns of several levels
// (the share pivot of a table without rows keeps its two), the full-length key
// ("variable", "", ...) that naming the first level alone would add.
py::object variable_key(py::handle pivot) {
    py::object columns = pivot.attr("columns");
    if (!py::isinstance(columns, vpy::pandas().attr("MultiIndex"))) return py::str("variable");
    const auto levels = py::int_(columns.attr("nlevels")).cast<py::ssize_t>();
    py::tuple key(levels);
    key[0] = py::str("variable");
    for (py::ssize_t i = 1; i < levels; ++i) key[i] = py::str("");
    return key;
}

// The per-group pivots of one score's long grouped table, in showing order:
// every metric but PROP, then the share of each group's rows per bin.
std::vector<std::pair<py::object, py::object>> group_pivots(py::handle long_table, py::handle grp_name,
                                                           py::handle metrics) {
    std::vector<std::pair<py::object, py::object>> pivots;
    py::list index = vpy::text_list({"_bin_num", "_bin_range"});
    py::list columns;
    columns.append(grp_name);
    bool prop = false;
    for (py::handle metric : metrics) {
        if (vpy::eq(metric, py::str("PROP"))) {
            prop = true;
            continue;
        }
        pivots.emplace_back(py::reinterpret_borrow<py::object>(metric),
                            long_table.attr("pivot_table")("index"_a = index, "columns"_a = columns,
                                                           "values"_a = metric, "margins"_a = true,
                                                           "margins_name"_a = "Grand_Total"));
    }
    if (prop) {
        py::object counts = long_table.attr("pivot_table")("index"_a = index, "columns"_a = columns,
                                                           "values"_a = vpy::text_list({"N"}), "aggfunc"_a = "sum",
                                                           "margins"_a = true, "margins_name"_a = "Grand_Total");
        if (py::len(counts) > 0) {
            // The margin row is last: every cell becomes its share of the column's total.
            counts = counts.attr("div")(counts.attr("iloc")[py::int_(-1)], "axis"_a = 1);
            py::list labels;
            py::str empty("");
            for (py::handle label : counts.attr("columns")) {
                py::tuple pair = py::reinterpret_borrow<py::tuple>(label);
                py::list parts;
                // Group values read as text in the label, so numeric groups label their columns too.
                for (py::handle part : pair) parts.append(vpy::eq(part, py::str("N")) ? py::object(empty)
                                                                                      : py::object(py::str(part)));
                labels.append(empty.attr("join")(parts));
            }
            counts.attr("columns") = labels;
        }
        pivots.emplace_back(py::str("PROP"), counts);
    }
    return pivots;
}

py::object get_gains_summary(const vpy::Args& a) {
    vpy::require_str(a["grp_name"], "grp_name", true);
    vpy::require_list(a["grp_disp_metric"], "grp_disp_metric", true);
    py::object grp_nbins = vpy::as_int(a["grp_nbins"], "grp_nbins");
    py::object self = a["self"], grp_name = a["grp_name"], add_func = a["add_func"];
    const bool disp = vpy::truth(a["disp"]);
    py::module_ pd = vpy::pandas();

    py::object grp_disp_metric = a["grp_disp_metric"];
    if (grp_disp_metric.is_none()) grp_disp_metric = vpy::text_list({"N", "PROP", "AVG_BAD", "LIFT"});
    py::object fillna = a["fillna"].is_none() ? py::object(self.attr("fillna")) : a["fillna"];

    py::object frame = score_numbers(self, (a["data"].is_none() ? self.attr("data") : a["data"]).attr("copy")());
    py::object dep = self.attr("dep"), tree_binning = self.attr("tree_binning"), precision = self.attr("precision");
    py::object equal_freq = self.attr("equal_freq"), min_data_size = self.attr("min_data_size");
    py::object nbins = grp_name.is_none() ? py::object(self.attr("nbins")) : grp_nbins;
    py::object min_bin_prop = self.attr("min_bin_prop");
    py::list scores = score_list(self, frame);
    py::object display_cols = add_func.is_none() ? py::object(self.attr("gains_display_metric_list")) : py::none();

    // Every score is read as numbers, checked before the first table is made or shown.
    check_score_columns(frame, scores);
    // Nothing to band in the frame being evaluated.
    vpy::require_rows(frame, "data");

    py::object get_gains_table = vpy::this_module().attr("get_gains_table");
    py::dict tables;
    for (py::handle score : scores) {
        py::dict kw("data"_a = frame, "dep"_a = dep, "ascending"_a = true, "tree_binning"_a = tree_binning,
                    "nbins"_a = nbins, "precision"_a = precision, "min_bin_prop"_a = min_bin_prop,
                    "include_missing"_a = a["include_missing"], "score"_a = score, "fillna"_a = fillna, "equal_freq"_a = equal_freq,
                    "withSummary"_a = a["withSummary"], "add_func"_a = add_func, "spec_values"_a = a["spec_values"]);
        if (grp_name.is_none()) {
            py::object table = get_gains_table(**kw);
            if (!display_cols.is_none()) table = table.attr("__getitem__")(display_cols);
            tables[score] = table.attr("reset_index")("drop"_a = false);
            continue;
        }
        py::list one;
        one.append(score);
        if (py::len(select(frame, positive_mask(frame, one))) <= 10) continue;
        kw["sync_range"] = a["sync_range"];
        kw["retSummary"] = false;
        kw["grp_name"] = grp_name;
        kw["min_data_size"] = min_data_size;
        py::object table = get_gains_table(**kw);
        if (!display_cols.is_none()) {
            py::list keep;
            for (py::handle c : display_cols) keep.append(c);
            keep.append(grp_name);
            table = table.attr("__getitem__")(keep);
        }
        table = table.attr("reset_index")("drop"_a = false);
        tables[score] = table;

        for (auto& [metric, pivot] : group_pivots(table, grp_name, grp_disp_metric)) {
            py::object shown = pivot.attr("copy")();
            shown.attr("__setitem__")(variable_key(shown), metric);
            if (disp) vpy::import_from("IPython.display", "display")(shown);
        }
    }
    // No score had rows enough to table by group.
    if (tables.empty()) return empty_frame();
    return stack_tagged(tables);
}

py::object get_cust_metric_summary(const vpy::Args& a) {
    vpy::require_list(a["eval_metrics"], "eval_metrics", true);
    py::object self = a["self"];
    py::object frame = score_numbers(self, self.attr("data").attr("copy")());
    py::object dep = self.attr("dep"), nbins = self.attr("nbins"), precision = self.attr("precision");
    py::object min_bin_prop = self.attr("min_bin_prop"), include_missing = self.attr("include_missing");
    py::object equal_freq = self.attr("equal_freq");
    py::list scores = score_list(self, frame);
    py::object eval_metrics = a["eval_metrics"];
    if (eval_metrics.is_none()) {
        eval_metrics = self.attr("eval_metrics");
        vpy::expect_exact(eval_metrics, py::type::of(py::list()), "list");
    }

    py::object by_metrics = vpy::this_module().attr("get_gains_table_by_cust_metrics");
    py::dict tables;
    for (py::handle score : scores) {
        tables[score] = by_metrics(
            "data"_a = frame, "dep"_a = dep, "nbins"_a = nbins, "precision"_a = precision,
            "min_bin_prop"_a = min_bin_prop, "include_missing"_a = include_missing, "score"_a = score,
            "tree_binning"_a = self.attr("tree_binning"), "equal_freq"_a = equal_freq, "fillna"_a = -999999,
            "spec_values"_a = a["spec_values"], "ascending"_a = true, "eval_metrics"_a = eval_metrics,
            "metric_agg_func"_a = a["metric_agg_func"], "withSummary"_a = a["withSummary"]);
    }
    return stack_tagged(tables);
}

}  // namespace

void add_gains_summary(vpy::ClassBuilder& deck) {
    deck.method("get_gains_summary",
                {vpy::arg("self"), vpy::group_columns(vpy::arg("data", py::none()), "grp_name"),
                 vpy::arg("grp_name", py::none()),
                 vpy::arg("disp", true), vpy::names_arg("grp_disp_metric", py::none()), vpy::arg("grp_nbins", 5),
                 vpy::arg("withSummary", true), vpy::arg("add_func", py::none()), vpy::arg("sync_range", true),
                 vpy::arg("spec_values", py::list(), "[]"), vpy::arg("include_missing", false),
                 vpy::arg("fillna", py::none())},
                get_gains_summary,
                "Gains tables of the base score and of each comparison score, one block per score with\n"
                "_bin_num and _bin_range as columns, the display columns (all columns when `add_func` is\n"
                "given) and score_name. With `grp_name`, each score with more than 10 positive rows is\n"
                "tabled per group value in `grp_nbins` bins, and with `disp` one pivot per metric of\n"
                "`grp_disp_metric` (bins down, groups across, with totals) is shown. `data` defaults to a\n"
                "copy of the workbench's frame; a frame without rows is refused (ValueError \"data has no\n"
                "rows\"), and no score with rows enough by group gives an empty frame. `include_missing`\n"
                "keeps the rows with a missing score in the bands.");
}

void add_cust_metric_summary(vpy::ClassBuilder& deck) {
    deck.method("get_cust_metric_summary",
                {vpy::arg("self"), vpy::names_arg("eval_metrics", py::none()), vpy::arg("metric_agg_func", "mean"),
                 vpy::arg("withSummary", true), vpy::arg("spec_values", py::list(), "[]")},
                get_cust_metric_summary,
                "Business metrics per score band for the base score and each comparison score: per score\n"
                "the custom-metric gains table of the workbench's frame (bands in ascending score order,\n"
                "each metric aggregated by `metric_agg_func`), tagged in score_name and stacked.\n"
                "`eval_metrics` defaults to the workbench's list.");
}

}  // namespace perfdeck
