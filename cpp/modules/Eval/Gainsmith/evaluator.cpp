// PerformanceEvaluator: a registry of named datasets evaluated together with
// one score source, per target label and per out-of-time group, through the
// curve module's evaluation driver and the gains summaries.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "perf_summary.hpp"
#include "gainsmith.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/sequence.hpp"

#include <string>
#include <vector>

namespace gainsmith {

namespace {

// Settings, in constructor order; `datasets` follows them.
const char* const kEvaluatorSettings[] = {"tgt_name", "scr_name", "model", "feature_cols", "dist_bins", "pct_bins",
                                          "precision", "min_bin_prop", "include_missing", "equal_freq", "chi2_method",
                                          "init_equi_bins", "chi2_p", "tree_binning", "random_state"};

// Stands for "nothing to report": no rows and no columns. An empty registry, a registry holding
// only None entries and a stack of no tables all end here, so callers test the length of a table
// before they write a column into it.
py::object empty_frame() { return vpy::pandas().attr("DataFrame")(py::list()); }

// The `:` of a Python subscript, used below to write proba[:, 1].
py::slice all_rows() { return py::slice(py::none(), py::none(), py::none()); }

// What one single-target evaluation hands to its steps; every evaluator
// attribute is read when a step runs.
struct Evaluation {
    // The Python evaluator itself, not a snapshot of its settings. evaluate_one fills this struct
    // by position, so the order of the first four fields must match its braces.
    py::object self;
    py::object to_show;
    py::object gains_table;
    // A registered name, a frame, or None for no benchmark; bin_edges tells the three apart.
    py::object benchmark_dataset;
    // Stays None until evaluate_one stores the result of bin_edges. In dataset_dict, None means
    // that every dataset is banded on its own with `pct_bins`.
    py::object benchmark_bin_edges = py::none();

    // Looks the attribute up anew on each call, which is how the label that evaluate_labels puts
    // into `tgt_name` reaches every step.
    py::object attr(const char* name) const { return self.attr(name); }

    // The score vector of one frame: its score column when `scr_name` is set,
    // else the class-1 probability of `model` on the columns `feature_cols`.
    py::object score(py::handle data) const {
        // The score column wins when both sources are set; `model` and `feature_cols` are then not
        // read here.
        py::object scr_name = attr("scr_name");
        if (!scr_name.is_none()) {
            // A score column of no numbers (texts, dates, complex numbers) is refused by name;
            // numbers held as objects are evaluated as the plain column of their values.
            py::object column = vpy::frame_column(data, scr_name);
            vpy::refuse_not_numbers(column, scr_name);
            return performance_score(column);
        }
        // Goes through feature_columns so that a label naming several columns is refused before
        // the model sees one feature too many.
        py::object features = feature_columns(data, attr("feature_cols"));
        // The result is subscripted with a (rows, column) pair, so the model must return a
        // two-dimensional array that takes such an index, as numpy's do. Column 1 is the second
        // class.
        py::object proba = attr("model").attr("predict_proba")(features);
        return proba[py::make_tuple(all_rows(), 1)];
    }

    // Band edges fixed on the benchmark dataset, or None without one.
    py::object bin_edges() const {
        // Without a benchmark the None travels on as `pct_bin_edges` and leaves `fixed` false in
        // dataset_dict.
        if (benchmark_dataset.is_none()) return py::none();
        py::object datasets = attr("datasets");
        py::object bench = benchmark_dataset;
        // Only a str is looked up in the registry; any other object is taken to be the benchmark
        // frame itself.
        if (py::isinstance<py::str>(benchmark_dataset)) {
            // The call gives 1 for found, 0 for absent and -1 with a Python error pending. That
            // error is rethrown first, so it is not hidden behind the message about unknown names.
            if (PySequence_Contains(datasets.ptr(), benchmark_dataset.ptr()) != 1) {
                if (PyErr_Occurred()) throw py::error_already_set();
                py::object names = vpy::builtins().attr("list")(datasets.attr("keys")());
                throw py::value_error(
                    py::str("benchmark_dataset must be one of added datasets: {0}").format(names).cast<std::string>());
            }
            bench = datasets[benchmark_dataset];
        }
        py::object tgt_name = attr("tgt_name");
        // The banding works on a fresh two-column frame, target and score, so the score column is
        // added to this frame and not to the benchmark the caller registered.
        py::dict columns;
        columns[tgt_name] = bench[tgt_name];
        columns["_benchmark_score"] = score(bench);
        py::object frame = vpy::pandas().attr("DataFrame")(columns);
        // With `return_edges` the call gives a pair, whose second item is the edges. The banding
        // settings are the evaluator's own, so a chi-square or tree method may choose the edges
        // here, although both are switched off once the edges are applied to the datasets.
        py::object result = vpy::this_module().attr("super_binning")(
            "data"_a = frame, "score"_a = "_benchmark_score", "dep"_a = tgt_name, "nbins"_a = attr("pct_bins"),
            "precision"_a = attr("precision"), "min_bin_prop"_a = attr("min_bin_prop"),
            "include_missing"_a = attr("include_missing"), "equal_freq"_a = attr("equal_freq"),
            "chi2_method"_a = attr("chi2_method"), "chi2_p"_a = attr("chi2_p"),
            "init_equi_bins"_a = attr("init_equi_bins"), "tree_binning"_a = attr("tree_binning"),
            "random_state"_a = attr("random_state"), "return_edges"_a = true, "ascending"_a = true);
        py::object edges = vpy::unpack(result, 2)[1];
        // None is tested first because it has no length. A single edge bounds no band, so at least
        // two are needed: edges 0.1, 0.4 and 0.9 bound two bands, 0.1 alone none.
        if (edges.is_none() || py::len(edges) < 2)
            throw py::value_error("Cannot generate benchmark bin edges from benchmark_dataset.");
        return vpy::builtins().attr("list")(edges);
    }

    // The performance summary of a dict of named frames (None entries skipped).
    py::object dataset_dict(py::handle dataset_dict, py::handle save_path) const {
        py::module_ m = vpy::this_module();
        // The items are listed once and walked twice, so the evaluation and the gains summaries
        // see the same entries in the same order.
        py::list entries = vpy::builtins().attr("list")(dataset_dict.attr("items")());
        py::dict eval_datasets;
        for (py::handle item : entries) {
            py::object name = item[py::int_(0)], data = item[py::int_(1)];
            // Must come before the row check: None is a permitted entry, while a frame without
            // rows raises.
            if (data.is_none()) continue;
            // A dataset without rows has no performance to evaluate.
            vpy::require_rows(data, vpy::str(name));
            py::dict entry;
            entry["y_true"] = vpy::frame_column(data, attr("tgt_name"));
            entry["y_score"] = score(data);
            eval_datasets[name] = entry;
        }
        // Reached when every entry is None; the curve evaluation is not called with an empty dict.
        if (eval_datasets.empty()) return empty_frame();

        // True when benchmark edges replace each dataset's own banding, both in the curve
        // evaluation and in the gains tables below.
        const bool fixed = !benchmark_bin_edges.is_none();
        // Evaluates all named datasets in one call, so they share one chart and one `save_path`.
        // The result is the frame to which the gains summaries are joined at the end.
        py::object perf = m.attr("evaluate_performance")(
            "datasets"_a = eval_datasets, "dist_bins"_a = attr("dist_bins"), "pct_bins"_a = attr("pct_bins"),
            "square_figsize"_a = 5, "to_show"_a = to_show, "save_path"_a = save_path, "gains_table"_a = gains_table,
            "equal_freq"_a = attr("equal_freq"), "pct_bin_edges"_a = benchmark_bin_edges);
        // A dataset too small to evaluate gives an empty frame, with no dataset
        // column to merge on: it is the answer as it is.
        if (vpy::truth(perf.attr("empty"))) return perf;
        // Called for its effect on `perf`, as nothing is taken back from it; it has to follow the
        // test for an empty frame.
        add_lifts_and_shifts(perf, attr("pct_bins"));

        py::list summaries;
        for (py::handle item : entries) {
            py::object name = item[py::int_(0)], data = item[py::int_(1)];
            // Each entry yields a summary, a None entry the empty one. With fixed edges the edge
            // list takes the place of the band count, and chi-square and tree banding are passed
            // as false so that neither is asked to choose other bands.
            py::object summary = data.is_none()
                ? empty_gains_summary()
                : m.attr("get_gains_table")(
                      "data"_a = data, "dep"_a = attr("tgt_name"),
                      "nbins"_a = fixed ? benchmark_bin_edges : attr("pct_bins"), "precision"_a = attr("precision"),
                      "min_bin_prop"_a = attr("min_bin_prop"), "include_missing"_a = attr("include_missing"),
                      "score"_a = attr("scr_name"), "equal_freq"_a = attr("equal_freq"),
                      "chi2_method"_a = fixed ? py::object(py::bool_(false)) : attr("chi2_method"),
                      "model"_a = attr("model"), "varlist"_a = attr("feature_cols"),
                      "init_equi_bins"_a = attr("init_equi_bins"), "chi2_p"_a = attr("chi2_p"), "retSummary"_a = true,
                      "tree_binning"_a = fixed ? py::object(py::bool_(false)) : attr("tree_binning"),
                      "random_state"_a = attr("random_state"));
            // Labels the summary with its dataset's name, since the summary itself does not know
            // which entry it came from.
            summary.attr("__setitem__")("index", name);
            summaries.append(summary);
        }
        return merge_gains_summaries(perf, summaries);
    }
};

py::object evaluator_init(const vpy::Args& a) {
    py::object self = a["self"];
    // Each name serves both as argument key and as attribute name, so a setting added to the array
    // also needs an argument of that name in bind_evaluator.
    for (const char* name : kEvaluatorSettings) self.attr(name) = a[name];
    // A new dict for each evaluator, so two evaluators do not share a registry.
    self.attr("datasets") = py::dict();
    return py::none();
}

py::object add_dataset(const vpy::Args& a) {
    py::object self = a["self"];
    // Nothing is checked at this point; a frame without rows is refused only when evaluated. A
    // name used twice keeps the later data, in the place of the first registration.
    self.attr("datasets").attr("__setitem__")(a["name"], a["data"]);
    // Returning the evaluator lets calls be chained.
    return self;
}

py::object stack_tables(const py::list& tables) {
    // pandas' concat raises on an empty list, so no tables must give the empty frame instead.
    if (tables.empty()) return empty_frame();
    // Rows are renumbered through the stack: tables of 3 and 2 rows come out with the index 0 to
    // 4.
    return vpy::pandas().attr("concat")(tables, "ignore_index"_a = true);
}

// One evaluation per target label, stacked with the label in a first column
// "tgt_name"; the evaluator's tgt_name holds each label in turn and is put
// back on every way out.
py::object evaluate_labels(const vpy::Args& a, py::object self, py::object held) {
    py::object data_frame = vpy::pandas().attr("DataFrame");
    py::list tables;
    try {
        // A copy of the labels, so a change to the caller's list during the loop does not disturb
        // it. An empty list runs no evaluation and gives the empty frame.
        py::list labels = vpy::builtins().attr("list")(held);
        for (py::handle label : labels) {
            // Until the target is put back, whoever reads the evaluator's `tgt_name` sees this one
            // label.
            self.attr("tgt_name") = label;
            // Calls the Python method again, now with a single label, so it takes the evaluate_one
            // path. Display and report are switched off because the outer call does both once, for
            // the stacked table. An argument added to evaluate has to be passed on here too.
            py::object table = self.attr("evaluate")(
                "oot_grp_name"_a = a["oot_grp_name"], "min_data_size"_a = a["min_data_size"],
                "grp_colname"_a = a["grp_colname"], "fig_save_path"_a = suffix_path(a["fig_save_path"], label),
                "rpt_save_path"_a = py::none(), "to_show"_a = a["to_show"], "display"_a = false,
                "gains_table"_a = a["gains_table"], "benchmark_dataset"_a = a["benchmark_dataset"]);
            // evaluate can also return an integer code, which cannot be stacked; empty tables are
            // dropped as well.
            if (py::isinstance(table, data_frame) && py::len(table) > 0) {
                table.attr("insert")(0, "tgt_name", label);
                tables.append(table);
            }
        }
    } catch (...) {
        // A Python error is held by the exception object, not pending, while the
        // target is restored.
        self.attr("tgt_name") = held;
        throw;
    }
    // The same list or tuple object goes back, not a copy of it.
    self.attr("tgt_name") = held;
    return stack_tables(tables);
}

// One target: the whole registry, or each dataset's groups of `oot_grp_name`.
py::object evaluate_one(const vpy::Args& a, py::object self) {
    Evaluation ev{self, a["to_show"], a["gains_table"], a["benchmark_dataset"]};
    // Computed once, before any grouping, so every group of every dataset is banded on the edges
    // of the whole benchmark.
    ev.benchmark_bin_edges = ev.bin_edges();
    py::object oot_grp_name = a["oot_grp_name"];
    if (oot_grp_name.is_none()) return ev.dataset_dict(self.attr("datasets"), a["fig_save_path"]);

    py::object grp_colname = a["grp_colname"].is_none() ? oot_grp_name : a["grp_colname"];
    py::list tables;
    py::list entries = vpy::builtins().attr("list")(self.attr("datasets").attr("items")());
    for (py::handle item : entries) {
        py::object name = item[py::int_(0)], data = item[py::int_(1)];
        if (data.is_none()) continue;
        // The -1 of a failed lookup would count as true in the next test, so the error is thrown
        // first. A dataset without the column is passed over silently.
        const int has = PySequence_Contains(data.attr("columns").ptr(), oot_grp_name.ptr());
        if (has < 0) throw py::error_already_set();
        if (!has) continue;
        // Arrow's bools (kept as registered) as the plain column of their values, which keys the groups.
        py::object held = vpy::frame_column_as_is(data, oot_grp_name);
        py::object column =
            vpy::group_column(vpy::arrow_bools(held.attr("dtype")) ? held : vpy::frame_column(data, oot_grp_name));
        // With group sizes 250, 80 and 120 and a minimum of 100, the first and third groups
        // remain.
        py::list valid_grp_list = groups_of_min_size(column, a["min_data_size"]);
        for (py::handle value : valid_grp_list) {
            py::dict one;
            // The mask selects a new frame holding the group's rows, so columns written by the
            // gains tables land there and not in the registered data. The group is evaluated as a
            // registry of one, under its dataset's name.
            one[name] = data[group_mask(column, value)];
            py::object table = ev.dataset_dict(one, py::none());
            if (py::len(table) > 0) {
                // One value fills the column on every row of the group's table. Rows end up in
                // registry order, then in ascending group order.
                table.attr("__setitem__")(grp_colname, value);
                tables.append(table);
            }
        }
    }
    return stack_tables(tables);
}

py::object evaluate(const vpy::Args& a) {
    // Runs before everything else, so it also applies to calls that return early below.
    check_save_paths(a);
    py::object self = a["self"];
    if (py::len(self.attr("datasets")) == 0) return empty_frame();
    py::object scr_name = self.attr("scr_name"), model = self.attr("model"), feature_cols = self.attr("feature_cols");
    // The order of the three tests matters, because a call with no source at all would also
    // satisfy the other two: -1 means nothing is set, -2 only `feature_cols`, -3 a model without
    // `feature_cols`. With `scr_name` set none applies. These codes are returned without display
    // or report.
    if (scr_name.is_none() && model.is_none() && feature_cols.is_none()) return py::int_(-1);
    if (scr_name.is_none() && model.is_none()) return py::int_(-2);
    if (scr_name.is_none() && feature_cols.is_none()) return py::int_(-3);

    py::object tgt_name = self.attr("tgt_name");
    // Only lists and tuples, subclasses included, count as several labels; any other object is
    // used as one column label.
    const bool several = PyList_Check(tgt_name.ptr()) || PyTuple_Check(tgt_name.ptr());
    py::object table = several ? evaluate_labels(a, self, tgt_name) : evaluate_one(a, self);
    if (vpy::truth(a["display"])) display_table(table);
    // None and an empty path both count as false and write no report.
    if (vpy::truth(a["rpt_save_path"])) write_report(table, a["rpt_save_path"]);
    return table;
}

}  // namespace

void bind_evaluator(py::module_& m) {
    // The handlers fetch arguments by these names, so renaming one here means changing its lookup
    // in evaluator_init, add_dataset, evaluate or the helpers that receive the same arguments.
    vpy::ClassBuilder(m, "PerformanceEvaluator",
                      "Named datasets evaluated together against one target column or several (a list or tuple\n"
                      "of labels), scored by the column `scr_name` or by `model` over `feature_cols`. Settings\n"
                      "are read each time evaluate() runs.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("tgt_name"), vpy::arg("scr_name", py::none()), vpy::arg("model", py::none()),
                 vpy::names_arg("feature_cols", py::none()), vpy::arg("dist_bins", 20), vpy::arg("pct_bins", 10),
                 vpy::arg("precision", 5), vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", false),
                 vpy::arg("equal_freq", true), vpy::arg("chi2_method", false), vpy::arg("init_equi_bins", 1000),
                 vpy::arg("chi2_p", 0.9), vpy::arg("tree_binning", false), vpy::arg("random_state", 42)},
                evaluator_init, "Keeps every setting, unchanged and uncopied, and starts an empty registry `datasets`.")
        .method("add_dataset", {vpy::arg("self"), vpy::arg("name"), vpy::bools_kept(vpy::arg("data"))}, add_dataset,
                "Registers `data` (a frame, or None to be skipped) under `name`; returns the evaluator. Columns of\n"
                "Arrow's bools are kept as given: evaluate groups the rows of such a column as numpy's bools.")
        .method("evaluate",
                {vpy::arg("self"), vpy::arg("oot_grp_name", py::none()), vpy::arg("min_data_size", 100),
                 vpy::arg("grp_colname", py::none()), vpy::arg("fig_save_path", py::none()),
                 vpy::arg("rpt_save_path", py::none()), vpy::arg("to_show", false), vpy::arg("display", true),
                 vpy::arg("gains_table", false), vpy::arg("benchmark_dataset", py::none())},
                evaluate,
                "Performance summary of the registered datasets, one row per dataset. With `oot_grp_name`,\n"
                "each dataset holding that column is split into its groups of at least `min_data_size` rows,\n"
                "and the rows carry the group in column `grp_colname` (no chart file then). Several target\n"
                "labels give one evaluation per label, stacked with a first column 'tgt_name', each label's\n"
                "chart at `fig_save_path` with '_<label>' before the extension. `benchmark_dataset` (a\n"
                "registered name or a frame) fixes the percentile band edges of every dataset. An empty\n"
                "registry gives an empty frame; no score source gives -1, -2 or -3. A registered frame\n"
                "without rows is refused by its name (ValueError \"<name> has no rows\").")
        .finish();
}

}  // namespace gainsmith
