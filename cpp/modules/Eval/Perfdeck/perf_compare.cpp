// Model_Perfdeck.model_perf_compare: one performance-summary row per score (or
// per score and group), base score first, on the workbench's frame.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "perfdeck.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

namespace perfdeck {

namespace {

struct Compare {
    py::object self;
    py::object grp_name, dist_bins, pct_bins, min_data_size;

    // The summary of one score on `sample`, keeping its out-of-time rows.
    py::object summary(py::handle sample, py::handle score) const {
        // No row to summarise (no row where every comparison score is positive): the
        // score contributes no row; the summary itself refuses a sample without rows.
        if (py::len(sample) == 0) return vpy::pandas().attr("DataFrame")();
        py::object table = vpy::this_module().attr("get_perf_summary")(
            "train"_a = py::none(), "validation"_a = py::none(), "oot"_a = sample, "tgt_name"_a = self.attr("dep"),
            "scr_name"_a = score, "to_show"_a = false, "display"_a = false, "dist_bins"_a = dist_bins,
            "pct_bins"_a = pct_bins, "min_data_size"_a = min_data_size, "precision"_a = self.attr("precision"),
            "min_bin_prop"_a = 0.05, "include_missing"_a = false, "equal_freq"_a = true, "oot_grp_name"_a = grp_name);
        // An empty summary (a sample too small, no group large enough) has no columns and stays as it is.
        if (vpy::truth(table.attr("empty"))) return table;
        const int has = PySequence_Contains(table.attr("columns").ptr(), py::str("index").ptr());
        if (has < 0) throw py::error_already_set();
        if (!has) return table;
        return select(table, table.attr("__getitem__")("index").attr("__eq__")("oot"));
    }
};

py::object model_perf_compare(const vpy::Args& a) {
    vpy::require_str(a["grp_name"], "grp_name", true);
    Compare cmp{a["self"], a["grp_name"], vpy::as_int(a["dist_bins"], "dist_bins"),
                vpy::as_int(a["pct_bins"], "pct_bins"), vpy::as_int(a["min_data_size"], "min_data_size")};
    const bool sync = vpy::truth(a["sync_data_size"]);
    py::object self = a["self"];
    py::module_ pd = vpy::pandas();

    // Every selection below makes a new frame and nothing is written into one,
    // so the caller's frame is read in place and never changed.
    py::object frame = score_numbers(self, a["data"].is_none() ? self.attr("data") : a["data"]);
    py::object comp = self.attr("comp_scrlist"), dep = self.attr("dep"), base = self.attr("base_score");
    // No rows, no performance to compare.
    vpy::require_rows(frame, "data");

    // The target and every score checked before anything is summarised or drawn.
    check_target_label(frame, dep);
    // The base score must be set: one left unset (None) is refused naming it.
    vpy::require_columns(frame, "data", base, "base_score");
    py::object base_col = vpy::checked_number_column(frame, base);
    check_score_columns(frame, comp);
    // Rows with a target and a present, finite base score (numbers held as objects read as
    // the plain column of their values).
    py::object mask = vpy::frame_column(frame, dep).attr("notna")()
                          .attr("__and__")(base_col.attr("notna")())
                          .attr("__and__")(vpy::numpy().attr("isfinite")(vpy::plain_values(base_col)));
    py::object filtered = select(frame, mask);
    if (py::len(filtered) == 0) return empty_frame();

    // With sync_data_size, every score is evaluated where all comparison scores are positive.
    py::object eval_frame = (sync && py::len(comp) > 0) ? select(filtered, positive_mask(filtered, comp)) : filtered;

    py::dict tables;  // score name -> summary, in first-insertion order
    if (!base.is_none()) {
        py::list one;
        one.append(base);
        tables[base] = cmp.summary(select(eval_frame, positive_mask(eval_frame, one)), base);
    }
    for (py::handle score : comp) {
        py::list one;
        one.append(score);
        tables[score] = cmp.summary(select(eval_frame, positive_mask(eval_frame, one)), score);
    }
    if (tables.empty()) return empty_frame();

    py::list pieces;
    for (auto item : tables) {
        py::object piece = py::reinterpret_borrow<py::object>(item.second).attr("copy")();
        piece.attr("__setitem__")("score_name", item.first);
        pieces.append(piece);
    }
    py::object result = pd.attr("concat")(pieces);
    for (const char* shift : {"AUC_Shift", "KS_Shift"}) {
        const int has = PySequence_Contains(result.attr("columns").ptr(), py::str(shift).ptr());
        if (has < 0) throw py::error_already_set();
        if (has) result = result.attr("drop")("columns"_a = shift);
    }

    // Base score first, then the comparison scores; a name listed twice takes its last place.
    py::list order;
    if (vpy::truth(base)) order.append(base);
    for (py::handle score : comp) order.append(score);
    py::dict position;
    for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = py::int_(i);
    result.attr("__setitem__")("sort_key", result.attr("__getitem__")("score_name").attr("map")(position));
    // A stable sort keeps one score's group rows in their group order.
    return result.attr("sort_values")("sort_key", "kind"_a = "stable").attr("drop")("sort_key", "axis"_a = 1);
}

}  // namespace

void add_perf_compare(vpy::ClassBuilder& deck) {
    deck.method("model_perf_compare",
                {vpy::arg("self"), vpy::group_columns(vpy::arg("data", py::none()), "grp_name"),
                 vpy::arg("grp_name", py::none()),
                 vpy::arg("dist_bins", 100), vpy::arg("pct_bins", 10), vpy::arg("min_data_size", 50),
                 vpy::arg("sync_data_size", true)},
                model_perf_compare,
                "One performance-summary row (N, avgTrue, avgScore, KS, AUC, bottom and top target rates\n"
                "and lifts) per score, tagged in column score_name: the base score first, then\n"
                "comp_scrlist in order. Rows need a target and a finite base score; each score is evaluated\n"
                "where it is greater than 0, and with `sync_data_size` only where every comparison score\n"
                "is. With `grp_name`, one row per group of at least `min_data_size` rows. `data` defaults\n"
                "to the workbench's frame, which is never changed; a frame without rows is refused\n"
                "(ValueError \"data has no rows\").");
}

}  // namespace perfdeck
