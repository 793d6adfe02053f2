// Model_Perfdeck.get_cross_risk_summary: the base score's bands crossed with
// each comparison score's bands once per metric column (plus a population
// metric on flow_id), melted into one long table.
#include "velmora/py/pybind.hpp"
#include "perfdeck.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace perfdeck {

namespace {

// A band number as text, padded to two characters ("1" -> "01").
std::string padded(py::handle number) {
    // "7" becomes "07" and "12" stays, so up to 99 the labels sort as text in band order. Longer
    // text passes through unchanged, which comp_label relies on for the "eval_metric" and
    // "score_name" columns.
    std::string text = vpy::str(number);
    return text.size() < 2 ? "0" + text : text;
}

// Trims underscores at both ends and keeps those inside: "_eval_metric_" gives "eval_metric". Text
// that is empty or all underscores returns early, because substr would throw on a start of npos.
std::string strip_underscores(const std::string& s) {
    const auto first = s.find_first_not_of('_');
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of('_') - first + 1);
}

// "<band>_<range>" of a row label (band number, range text).
py::object base_label(const vpy::Args& a) {
    // The cast does not check the type, so the index being mapped must have tuple labels of at
    // least two parts. (3, "(0.1, 0.2]") gives "03_(0.1, 0.2]", and an empty range gives just
    // "03".
    py::tuple label = py::reinterpret_borrow<py::tuple>(a["label"]);
    return py::str(strip_underscores(padded(label[0]) + "_" + vpy::str(label[1])));
}

// "<aggregation>_<band>_<range>" of a column label.
py::object comp_label(const vpy::Args& a) {
    // Needs three-part tuple labels. ("n", 1, "(0, 5]") gives "n_01_(0, 5]". An empty aggregation
    // leaves a leading underscore that is stripped, giving "01_(0, 5]".
    py::tuple label = py::reinterpret_borrow<py::tuple>(a["label"]);
    return py::str(strip_underscores(vpy::str(label[0]) + "_" + padded(label[1]) + "_" + vpy::str(label[2])));
}

// The population share of a cell: its present flow_id values over the rows
// crossed for the current comparison score. Labelled "<lambda>" by pandas.
py::object share_of(py::object total) {
    // The total is captured by value, so the returned function holds its own reference and keeps
    // the denominator of the score it was made for. A cell with 30 present values out of 200 rows
    // gives 0.15.
    return vpy::make_function(py::str(VELMORA_MODULE_PATH), "<lambda>", "<lambda>", {vpy::arg("x")},
                              [total](const vpy::Args& a) { return a["x"].attr("count")().attr("__truediv__")(total); },
                              "Share of the crossed rows in this cell.", false);
}

// Works in two passes. The first builds, for each comparison score, one cross_risk table per
// metric and stacks them under three-level column labels. The second flattens those labels with
// base_label and comp_label, melts each stack and joins the results.
py::object get_cross_risk_summary(const vpy::Args& a) {
    vpy::require_dict(a["cross_agg_dict"], "cross_agg_dict", true);
    py::object nbins = vpy::as_int(a["nbins"], "nbins");
    py::object equal_freq = vpy::as_opt_bool(a["equal_freq"], "equal_freq");
    const bool disp = vpy::truth(a["disp"]);
    py::object self = a["self"];
    py::module_ pd = vpy::pandas();

    py::object frame = score_numbers(self, self.attr("data").attr("copy")());
    py::object dep = self.attr("dep"), min_bin_prop = self.attr("min_bin_prop"), precision = self.attr("precision");
    py::object tree_binning = self.attr("tree_binning");
    if (equal_freq.is_none()) {
        // The workbench's setting has not been through the argument conversion above, so its type
        // is tested here.
        equal_freq = self.attr("equal_freq");
        vpy::expect_exact(equal_freq, py::type::of(py::bool_(true)), "bool");
    }
    py::object missing_rate_ref = self.attr("missing_rate_ref"), include_missing = self.attr("include_missing");
    py::object base = self.attr("base_score"), comp = self.attr("comp_scrlist");
    py::object agg_dict = a["cross_agg_dict"];
    if (agg_dict.is_none()) {
        // Only the fallback dict is copied here; a dict passed by the caller is copied per score
        // further down, before anything is added to it.
        agg_dict = self.attr("cross_agg_dict").attr("copy")();
        vpy::expect_exact(agg_dict, py::type::of(py::dict()), "dict");
    }

    // The target and the scores checked before any table is made or shown.
    check_target_label(frame, dep);
    py::list all_scores;
    all_scores.append(base);
    for (py::handle c : comp) all_scores.append(c);
    if (py::len(comp) > 0) check_score_columns(frame, all_scores);
    // No rows, no bands to cross.
    vpy::require_rows(frame, "data");

    py::object cross_risk = vpy::this_module().attr("cross_risk");
    py::object logger = vpy::this_module().attr("logger");
    // The name sits in the middle of three parts to fit the aggregation, band and range levels of
    // the table's columns. comp_label later turns it into plain "eval_metric", the name the melt
    // looks for.
    py::object eval_metric_col = py::make_tuple("", "eval_metric", "");
    py::object score_name_col = py::make_tuple("", "score_name", "");
    py::dict relabel;
    // Both the population share and the default dict's _CellAggregate cells arrive as "<lambda>",
    // so their columns end up with no prefix, while counts get "n_".
    relabel["<lambda>"] = "";
    relabel["count"] = "n";

    // Keyed by score in insertion order, so a comparison score listed twice is computed twice but
    // reported once.
    py::dict per_score;
    for (py::handle c : comp) {
        vpy::log_info(logger, vpy::str(c));
        py::list pair;
        pair.append(base);
        pair.append(c);
        // Rows are filtered per pair, so a value not above 0 in one comparison score does not
        // remove the row from another score's tables.
        py::object filtered = select(frame, positive_mask(frame, pair));
        // Too few rows on which both scores are positive to band: this score is
        // left out and the others are still reported.
        const int small = PyObject_RichCompareBool(py::int_(py::len(filtered)).ptr(), nbins.ptr(), Py_LE);
        // A failed comparison gives -1 and must be rethrown before the truth test below. With
        // nbins 5, a score with 5 rows is skipped and one with 6 is crossed.
        if (small < 0) throw py::error_already_set();
        if (small) continue;
        py::int_ tot_cnt(py::len(filtered));

        // A fresh copy per score keeps the flow_id entry out of the caller's dict and lets each
        // score have its own share function.
        py::dict aggs = py::reinterpret_borrow<py::dict>(agg_dict).attr("copy")();
        py::list population;
        population.append("count");
        population.append(share_of(tot_cnt));
        // Replaces any flow_id entry already in the dict; otherwise the key is added last, so the
        // population table ends the stack.
        aggs["flow_id"] = population;

        py::list shown;
        for (auto item : aggs) {
            py::list numeric;
            numeric.append(true);
            numeric.append(true);
            py::list scores;
            scores.append(base);
            scores.append(c);
            // The banding settings come from the workbench, except nbins, spec_values and an
            // explicit equal_freq, which belong to the call. The workbench's missing_rate_ref is
            // what goes in as fillna.
            py::object table = cross_risk(
                "data"_a = filtered, "score_list"_a = scores, "dep"_a = dep, "nbins"_a = nbins, "agg_col"_a = item.first,
                "precision"_a = precision, "min_bin_prop"_a = min_bin_prop, "include_missing"_a = include_missing,
                "equal_freq"_a = equal_freq, "binning_numeric"_a = numeric, "tree_binning"_a = tree_binning,
                "agg_func"_a = item.second, "fillna"_a = missing_rate_ref, "spec_values"_a = a["spec_values"]);
            table = table.attr("copy")();
            table.attr("__setitem__")(eval_metric_col, item.first);
            // Renaming comes before both display and stacking, so the shown tables carry the final
            // labels and concat lines the columns up by them.
            table = table.attr("rename")("columns"_a = relabel);
            if (disp) vpy::import_from("IPython.display", "display")(table);
            shown.append(table);
        }
        // Columns are matched by label, and one that a table lacks is filled with NaN in its rows.
        py::object stacked = pd.attr("concat")(shown);
        stacked.attr("__setitem__")(score_name_col, c);
        per_score[c] = stacked;
    }
    // No comparison score had rows enough to cross.
    if (per_score.empty() && py::len(comp) > 0) return pd.attr("DataFrame")();

    py::object module = py::str(VELMORA_MODULE_PATH);
    // The label helpers are wrapped as Python functions because the pandas map calls below need
    // Python callables.
    py::object row_label = vpy::make_function(module, "base_label", "base_label", {vpy::arg("label")}, base_label, "", false);
    py::object col_label = vpy::make_function(module, "comp_label", "comp_label", {vpy::arg("label")}, comp_label, "", false);
    py::list id_vars;
    for (const char* name : {"index", "eval_metric", "score_name"}) id_vars.append(name);
    py::dict to_base;
    to_base["index"] = "base_scr_range";
    py::list melted;
    for (auto item : per_score) {
        py::object t = py::reinterpret_borrow<py::object>(item.second).attr("copy")();
        // Labels are flattened before reset_index and melt, since id_vars names plain string
        // columns and the unnamed flat index becomes a column called "index".
        t.attr("columns") = t.attr("columns").attr("map")(col_label);
        t.attr("index") = t.attr("index").attr("map")(row_label);
        t = t.attr("reset_index")("drop"_a = false)
                .attr("melt")("id_vars"_a = id_vars, "var_name"_a = "comp_scr_range")
                .attr("rename")("columns"_a = to_base);
        melted.append(t);
    }
    // Each piece keeps its own row numbers, so index values repeat across scores. pandas refuses
    // to concatenate an empty list, hence the earlier return when every comparison score was
    // skipped.
    return pd.attr("concat")(melted);
}

}  // namespace

// The nbins default of 5 is this method's own and does not follow the workbench's nbins setting,
// unlike equal_freq, where None defers to the workbench.
void add_cross_risk_summary(vpy::ClassBuilder& deck) {
    deck.method("get_cross_risk_summary",
                {vpy::arg("self"), vpy::arg("cross_agg_dict", py::none()), vpy::arg("nbins", 5),
                 vpy::arg("equal_freq", py::none()), vpy::arg("disp", true), vpy::arg("spec_values", py::list(), "[]")},
                get_cross_risk_summary,
                "The base score's bands crossed with each comparison score's bands, on the rows where both\n"
                "are greater than 0: one cross-risk table per metric of `cross_agg_dict` (default: the\n"
                "workbench's) plus the row count and share on flow_id, shown with `disp`, and returned\n"
                "melted: base_scr_range, eval_metric, score_name, comp_scr_range, value. A comparison score\n"
                "with no more than `nbins` such rows is left out; an empty frame when none has enough.\n"
                "A frame without rows is refused (ValueError \"data has no rows\").");
}

}  // namespace perfdeck
