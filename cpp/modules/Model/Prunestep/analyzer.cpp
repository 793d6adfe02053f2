// BackwardEliminationAnalyzer: read-only views of the driver's round records:
// the variables kept in every round, one metric's trend, the reduction chart.
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "prunestep.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/paths.hpp"

namespace prunestep {

namespace {

// Turns a list of round-record dicts into a sorted name list, a line chart or a DataFrame. The
// constructor stores the caller's own list on the Python object, and the methods read it from
// there on each call, so records added to that list later appear in the next result. The records
// need the keys the elimination driver writes, and the methods depend on each other in no way, so
// they can be called in any order once the object is built.
const char* const kAnalyzerDoc =
    "Analyzer of the round records that BackwardVariableEliminator.run returns. Holds the list\n"
    "itself (attribute `results`) and never changes it.";

// Returning py::object forces the lookup here, so a missing key raises KeyError at this call
// instead of wherever a lazy accessor would first be used.
py::object item(py::handle record, const char* key) { return record[py::str(key)]; }

// Only the container's type is checked. The records inside are first looked at when a method reads
// them, so a malformed one raises there.
py::object analyzer_init(const vpy::Args& a) {
    vpy::require_list(a["results"], "results");
    a["self"].attr("results") = a["results"];
    return py::none();
}

// Intersects the name sets of the rounds one after another, then sorts because a set has no order
// of its own. Rounds keeping [c, a, b] and [a, c] give [a, c], and a `top_n` of 1 then gives [a].
py::object get_stable_vars(const vpy::Args& a) {
    py::object top_n = vpy::as_int(a["top_n"], "top_n", true);
    py::object results = a["self"].attr("results");
    // With no records `stable` would stay a null object, which sorted() cannot take.
    if (py::len(results) == 0) return py::list();
    py::object set = vpy::builtins().attr("set");
    py::object stable;
    for (py::handle record : results) {
        py::object names = set(item(record, "selected_vars"));
        // A null py::object tests false, so the first record's set becomes the starting value and
        // later ones narrow it.
        stable = stable ? stable.attr("intersection")(names) : names;
    }
    py::list names = vpy::builtins().attr("sorted")(stable);
    if (top_n.is_none()) return std::move(names);
    // Same as names[:top_n] in Python: a `top_n` beyond the length returns the whole list, and 0
    // returns an empty one.
    return names[py::slice(py::none(), top_n, py::none())];
}

py::object plot_var_reduction(const vpy::Args& a) {
    vpy::require_tuple(a["figsize"], "figsize");
    vpy::require_str(a["save_path"], "save_path", true);
    // Filled in the same loop, so the x and y values stay paired and equal in number.
    py::list rounds, counts;
    for (py::handle record : a["self"].attr("results")) {
        rounds.append(item(record, "round"));
        counts.append(item(record, "n_vars_out"));
    }

    py::module_ m = vpy::this_module();
    py::object plt = m.attr("plt");
    py::object save_path = a["save_path"];
    // Chinese title and axis labels in the package's CJK font, behind the current fonts.
    vpy::with_cjk_fallback([&] {
        py::tuple fig_ax = plt.attr("subplots")("figsize"_a = a["figsize"]);
        py::object fig = fig_ax[0], ax = fig_ax[1];
        ax.attr("plot")(rounds, counts, "marker"_a = "o", "linewidth"_a = 2, "color"_a = "#4C72B0");
        ax.attr("set_xlabel")("消除轮次");
        ax.attr("set_ylabel")("保留变量数");
        ax.attr("set_title")("向后变量消除：变量数量变化");
        // Rounds are whole numbers, so the ticks are held to integers; otherwise a short run could
        // show ticks such as 1.5.
        ax.attr("xaxis").attr("set_major_locator")(m.attr("mticker").attr("MaxNLocator")("integer"_a = true));
        plt.attr("tight_layout")();
        vpy::give_room(fig);
        if (vpy::truth(save_path)) {
            // A path whose folder is missing gets it made first, as every chart writer does.
            py::object folder = vpy::import("os").attr("path").attr("dirname")(save_path);
            // A bare file name such as "a.png" has no folder part, so nothing is made for it.
            if (vpy::truth(folder)) vpy::make_chart_folder(folder);
            fig.attr("savefig")(save_path, "dpi"_a = 150, "bbox_inches"_a = "tight");
            // pyplot keeps a reference to its open figures, so without this, repeated saves would
            // pile up in memory.
            plt.attr("close")(fig);
        } else {
            // A shown figure stays open, so the caller can still save it.
            plt.attr("show")();
        }
    });
    return py::none();
}

// Walks the records in order and leaves out a round that has no entry for `dataset`. A round whose
// entry exists but lacks the metric still gets a row, holding None.
py::object get_perf_trend(const vpy::Args& a) {
    vpy::require_str(a["dataset"], "dataset");
    vpy::require_str(a["metric"], "metric");
    py::object dataset = a["dataset"], metric = a["metric"];
    py::list rows;
    for (py::handle record : a["self"].attr("results")) {
        // A record without "perf" is treated like one with an empty dict, which is also what the
        // driver stores when performance is turned off.
        py::object perf = record.attr("get")("perf", py::dict());
        const int has = PySequence_Contains(perf.ptr(), dataset.ptr());
        // A result of -1 means the lookup itself raised, for instance on an unhashable key; the
        // pending Python error must be passed on instead of being read as "present".
        if (has < 0) throw py::error_already_set();
        if (!has) continue;
        py::object entry = perf[dataset];
        if (entry.is_none()) continue;
        py::object value = PyDict_Check(entry.ptr()) ? entry.attr("get")(metric) : py::none();
        py::dict row;
        row["round"] = item(record, "round");
        row[metric] = value;
        rows.append(row);
    }
    // When no round qualifies, `rows` is empty and the frame has no columns either, so callers
    // cannot count on "round" being there.
    return vpy::this_module().attr("pd").attr("DataFrame")(rows);
}

}  // namespace

// Attaches the functions above to a Python class. The defaults given here pass through the same
// checks as a caller's values, which is why `figsize` defaults to a tuple.
void bind_analyzer(py::module_& m) {
    vpy::ClassBuilder cls(m, "BackwardEliminationAnalyzer", kAnalyzerDoc);
    cls.method("__init__", {vpy::arg("self"), vpy::arg("results")}, analyzer_init,
               "`results`: the list of round records of BackwardVariableEliminator.run.");
    cls.method("get_stable_vars", {vpy::arg("self"), vpy::arg("top_n", py::none())}, get_stable_vars,
               "The variables kept in every round, in ascending name order; the first `top_n` of them\n"
               "when it is given.");
    cls.method("plot_var_reduction",
               {vpy::arg("self"), vpy::arg("figsize", py::make_tuple(8, 4)), vpy::arg("save_path", py::none())},
               plot_var_reduction,
               "Line chart of the variables kept per round. Saved to `save_path` (dpi 150, tight box) when\n"
               "it is a non-empty path (its missing folder made) and then closed, otherwise shown and left open.");
    cls.method("get_perf_trend", {vpy::arg("self"), vpy::arg("dataset", "mdl"), vpy::arg("metric", "IV")},
               get_perf_trend,
               "One row per round that measured `dataset`: the round and the value of `metric` in that\n"
               "dataset's performance entry (None when the entry holds no such metric).");
    cls.finish();
}

}  // namespace prunestep
