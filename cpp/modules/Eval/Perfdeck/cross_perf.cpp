// Model_Perfdeck.cross_perf_eval: every score against every bad flag on the
// rows shared by all of them, laid out as one row per score (or melted).
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "perfdeck.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace perfdeck {

namespace {

// Narrows the frame to rows usable for all flags and scores, calls get_perf_summary once per flag
// and score pair, tags each table with its pair, stacks the tables and pivots them. Because the
// pairs share one set of rows, their metrics can be compared with each other.
py::object cross_perf_eval(const vpy::Args& a) {
    vpy::require_list(a["bad_list"], "bad_list");
    vpy::require_list(a["scr_list"], "scr_list");
    vpy::require_list(a["eval_metric"], "eval_metric", true);
    const bool melt = vpy::truth(a["melt"]);
    py::object self = a["self"];
    py::module_ pd = vpy::pandas();
    py::object bad_list = a["bad_list"], scr_list = a["scr_list"];

    py::object eval_metric = a["eval_metric"];
    if (eval_metric.is_none()) {
        py::list metrics;
        for (const char* name : {"AUC", "KS", "N"}) metrics.append(name);
        eval_metric = metrics;
    }
    // Read in place: the selections below make new frames and nothing is written into one.
    py::object frame = score_numbers(self, a["data"].is_none() ? self.attr("data") : a["data"], scr_list);
    // No rows, no performance to evaluate.
    vpy::require_rows(frame, "data");

    // Shared rows: every flag present, then every score greater than 0. An empty
    // list of either is the same error as an empty row filter.
    if (py::len(bad_list) == 0 || py::len(scr_list) == 0) throw py::value_error("expr cannot be an empty string");
    // The mask starts as true for every row and carries the frame's own index, since pandas aligns
    // on the index when each flag's notna result is combined with it.
    py::object mask = pd.attr("Series")(true, "index"_a = frame.attr("index"), "dtype"_a = "bool");
    for (py::handle flag : bad_list) mask = mask.attr("__and__")(vpy::frame_column(frame, flag).attr("notna")());
    py::object flagged = select(frame, mask);
    // The score mask is built from the already flagged frame, not the full one, so its index
    // matches the frame it selects from.
    py::object shared = select(flagged, positive_mask(flagged, scr_list));

    py::object nbins = self.attr("nbins");
    const int small = PyObject_RichCompareBool(py::int_(py::len(shared)).ptr(), nbins.ptr(), Py_LE);
    // The comparison returns -1 when it raises, which would count as true in the next test, so the
    // error is rethrown first. With nbins 10, 10 shared rows take the early return and 11 go on.
    if (small < 0) throw py::error_already_set();
    if (small) {
        py::list columns;
        columns.append("eval_ylabel");
        columns.append("score_name");
        // This return comes before melt is looked at, so both layouts give the same two empty
        // columns.
        return empty_frame(columns);
    }

    py::object get_perf_summary = vpy::this_module().attr("get_perf_summary");
    py::list pairs;
    for (py::handle flag : bad_list) {
        for (py::handle score : scr_list) {
            // The workbench's nbins sets both bin counts, and equal_freq is passed as true
            // whatever the workbench's own setting is.
            py::object table = get_perf_summary(
                py::none(), py::none(), shared, "tgt_name"_a = flag, "scr_name"_a = score, "to_show"_a = false,
                "display"_a = false, "dist_bins"_a = nbins, "pct_bins"_a = nbins, "precision"_a = self.attr("precision"),
                "min_bin_prop"_a = self.attr("min_bin_prop"), "equal_freq"_a = true);
            // The two label columns are written into a copy, so the table get_perf_summary
            // returned is left as it was.
            table = table.attr("copy")();
            table.attr("__setitem__")("eval_ylabel", flag);
            table.attr("__setitem__")("score_name", score);
            pairs.append(table);
        }
    }
    py::object stacked = pd.attr("concat")(pairs);
    // As pivot_table averages by default, a score or flag listed twice collapses into one entry.
    // Rows come out sorted by score name, not in list order. Passing the metrics as a list gives
    // two-level column labels, metric then flag.
    py::object wide = stacked.attr("pivot_table")("index"_a = "score_name", "columns"_a = "eval_ylabel",
                                                  "values"_a = eval_metric);
    py::list labels;
    for (py::handle label : wide.attr("columns")) {
        // The label ("KS", "is_dpd7") becomes "KS_is_dpd7"; with flat names, melt yields a single
        // variable column.
        labels.append(py::str(vpy::str(label[py::int_(0)]) + "_" + vpy::str(label[py::int_(1)])));
    }
    wide.attr("columns") = labels;
    if (!melt) return wide;
    py::list id_vars;
    id_vars.append("score_name");
    // The pivot leaves score_name in the index, so it has to become a column again before melt can
    // use it as the identifier.
    return wide.attr("reset_index")("drop"_a = false).attr("melt")("id_vars"_a = id_vars);
}

}  // namespace

void add_cross_perf(vpy::ClassBuilder& deck) {
    deck.method("cross_perf_eval",
                {vpy::arg("self"), vpy::names_arg("bad_list"), vpy::names_arg("scr_list"), vpy::arg("data", py::none()),
                 vpy::names_arg("eval_metric", py::none()), vpy::arg("melt", true)},
                cross_perf_eval,
                "Performance of every score of `scr_list` against every bad flag of `bad_list`, all on the\n"
                "rows where every flag is present and every score is greater than 0. The metrics of\n"
                "`eval_metric` (default AUC, KS, N) become columns '<metric>_<flag>', one row per score\n"
                "(`melt` false), or the long form score_name, variable, value (`melt` true). No more rows\n"
                "than the workbench's `nbins` gives an empty frame with columns eval_ylabel and score_name.\n"
                "`data` defaults to the workbench's frame; neither is changed. A frame without rows is\n"
                "refused (ValueError \"data has no rows\").");
}

}  // namespace perfdeck
