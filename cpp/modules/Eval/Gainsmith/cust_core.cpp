// _get_gains_by_custom_metrics_scr: per score band a few score and target
// figures and one aggregate of every metric column, computed by pandas'
// group-by on the bands of the banded frame.
#include "velmora/py/pybind.hpp"
#include "gainsmith.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

#include <functional>
#include <vector>

namespace gainsmith {

namespace {

// AVG_SCORE of a band whose scores are finite but whose sum overflows (pandas gives NaN or an
// infinity): the mean of the band's scores scaled by 2^-64 (exact), scaled back, as the gains
// table mends it. Other bands keep pandas' means.
void mend_band_means(py::handle base, py::handle banded, py::handle score, py::handle codes) {
    py::module_ np = vpy::numpy();
    auto finite = [&](py::handle col) {
        return np.attr("isfinite")(col.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan")));
    };
    py::object bad = finite(base["AVG_SCORE"]).attr("__invert__")() & finite(base["MIN"]) & finite(base["MAX"]);
    if (!vpy::truth(bad.attr("any")())) return;
    py::object s = vpy::pandas().attr("Series")(
        banded[score].attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan")));
    py::object scaled =
        s.attr("__mul__")(py::float_(vpy::kMeanScaleDown)).attr("groupby")(codes, "sort"_a = true).attr("mean")();
    py::object means = np.attr("ldexp")(scaled.attr("to_numpy")("dtype"_a = "float64"), 64);
    // In the column's own type (float32 for float32 scores, whose means it holds).
    py::object typed = vpy::pandas().attr("Series")(means[bad]).attr("astype")(base["AVG_SCORE"].attr("dtype"));
    base.attr("loc").attr("__setitem__")(py::make_tuple(bad, "AVG_SCORE"), typed.attr("to_numpy")());
}

// The aggregation of the metric columns failed with `e`: a metric column that is
// categorical (whose categories pandas does not average) or that does not read as
// numbers (text) is named with its dtype, the type of `e` kept and no cell quoted.
// Any other failure is raised as it is.
[[noreturn]] void refuse_metrics(const py::error_already_set& e, py::handle banded, py::handle metrics,
                                 const std::function<void()>& undo) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw e;
    // The refusal takes back the band columns the banding left in the caller's frame.
    undo();
    py::object categorical = vpy::pandas().attr("CategoricalDtype");
    for (py::handle name : metrics) {
        py::object col = vpy::frame_column(banded, name);
        if (py::isinstance(col.attr("dtype"), categorical)) vpy::raise_column_not_numeric(e, col, name);
    }
    vpy::raise_not_numeric(e, {vpy::select_columns(banded, metrics)});
}

py::object cust_gains_scr(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    py::object score = a["score"], dep = a["dep"];
    // Every metric column is one column: a label that names several is refused by
    // name before anything is banded (a missing label is left to the aggregation).
    py::object data = a["data"];
    // Nor over a metric column, read once the frame is banded.
    refuse_written_over_reads(data, vpy::read_labels(a["eval_metrics"], {score, dep}), {kBinNum, kBinRange});
    // The band columns are written into the frame under labels of one level, which a
    // frame of several column levels does not find again: refused before banding.
    const std::string levelled =
        vpy::levelled_columns_text(data, "data", "the custom-metric gains table reads its band columns by labels of one level");
    if (!levelled.empty()) throw py::key_error(levelled);
    if (py::hasattr(data, "columns")) {
        py::object labels = data.attr("columns");
        for (py::handle name : a["eval_metrics"]) {
            if (!vpy::truth(labels.attr("__contains__")(name))) continue;
            // Complex numbers are no metric to aggregate: pandas would average them.
            py::object metric = vpy::frame_column(data, name);
            if (vpy::complex_numbers(metric)) vpy::raise_column_not_numeric(metric, name);
        }
    }
    // A target of texts is refused here as its mean per band below refuses it (TypeError),
    // before the banding writes its band columns.
    if (py::hasattr(data, "columns") && vpy::truth(data.attr("columns").attr("__contains__")(dep)))
        vpy::check_target_reads_as_numbers(vpy::frame_column(data, dep), dep);
    // The band columns that the banding may write into the caller's frame, and
    // that a refusal of the metrics below takes out again.
    std::vector<py::object> added;
    if (py::hasattr(data, "columns")) {
        for (const char* name : {kBinNum, kBinRange})
            if (!vpy::truth(data.attr("columns").attr("__contains__")(name))) added.push_back(py::str(name));
    }
    auto undo = [&] {
        if (!py::hasattr(data, "columns")) return;
        // `del data[name]`, as drop(inplace=True) does but without its keyword, which pandas 3.1 deprecates.
        for (const auto& name : added)
            if (vpy::truth(data.attr("columns").attr("__contains__")(name))) data.attr("__delitem__")(name);
    };
    py::object banded = band_frame(data, score, dep, a["nbins"], a["precision"], a["min_bin_prop"],
                                   a["include_missing"], a["equal_freq"], a["chi2_method"], a["chi2_p"],
                                   a["init_equi_bins"], a["fillna"], a["spec_values"], a["tree_binning"],
                                   a["random_state"], a["ascending"]);
    // The bands as the group-by on the two band columns forms them; grouping by
    // their codes gives the same groups, rows and order.
    BandIndex bands = band_index(banded);

    // One target column; its mean per band is where a target that is not numeric fails.
    py::object y = vpy::frame_column(banded, dep);
    // Bools or numbers held as objects are averaged and summed as the plain column of their
    // values (numbers, not objects), and pandas' nullable and Arrow's bools as numpy's bools,
    // in a shallow copy: the frame banded is left as it is.
    py::object plain_y = vpy::bool_values(plain_object_numbers(y));
    if (!plain_y.is(y)) {
        banded = banded.attr("copy")("deep"_a = false);
        set_column(banded, dep, plain_y);
        y = plain_y;
    }
    py::object by = banded.attr("groupby")(bands.codes, "sort"_a = true);
    // A score sum that overflows is mended below: numpy's warning of it is not passed on.
    py::object base = vpy::read_target(y, dep, [&] {
        return vpy::overflow_mended([&] {
            return by.attr("agg")(
                "MIN"_a = py::make_tuple(score, "min"), "MAX"_a = py::make_tuple(score, "max"),
                "N"_a = py::make_tuple(kBinNum, "count"), "AVG_SCORE"_a = py::make_tuple(score, "mean"),
                "AVG_BAD"_a = py::make_tuple(dep, "mean"), "N_BAD"_a = py::make_tuple(dep, "sum"));
        }, true);
    });
    mend_band_means(base, banded, score, bands.codes);
    // Rows whose target equals 0, per band.
    set_column(base, py::str("N_GOOD"), y.attr("__eq__")(0).attr("groupby")(bands.codes, "sort"_a = true).attr("sum")());

    // One aggregation per distinct metric name, in order of first appearance.
    py::dict aggs;
    py::list metrics;
    for (py::handle name : a["eval_metrics"]) {
        if (aggs.contains(name)) continue;
        aggs[name] = a["metric_agg_func"];
        metrics.append(name);
    }
    py::object values;
    try {
        values = by.attr("agg")(aggs);
    } catch (py::error_already_set& e) {
        refuse_metrics(e, banded, metrics, undo);
    }
    py::object table = base.attr("merge")(values, "left_index"_a = true, "right_index"_a = true);
    table.attr("index") = bands.index;

    if (!vpy::truth(a["withSummary"])) return table;
    py::object s = banded[score];
    py::dict v;
    v["MIN"] = s.attr("min")();
    v["MAX"] = s.attr("max")();
    v["N"] = banded.attr("shape")[py::int_(0)];
    v["AVG_SCORE"] = vpy::column_mean(s);
    v["AVG_BAD"] = y.attr("mean")();
    v["N_BAD"] = y.attr("sum")();
    v["N_GOOD"] = y.attr("__eq__")(0).attr("sum")();
    // Plain means over the whole banded frame, whatever the band aggregation is.
    for (py::handle name : metrics) {
        try {
            v[name] = banded[name].attr("mean")();
        } catch (py::error_already_set& e) {
            py::list one;
            one.append(name);
            refuse_metrics(e, banded, one, undo);
        }
    }
    return append_grand_summary(table, v);
}

}  // namespace

void bind_cust_core(py::module_& m) {
    py::list metrics;
    for (const char* c : {"age", "monthly_income", "education"}) metrics.append(c);
    vpy::def(m, "_get_gains_by_custom_metrics_scr",
             {vpy::arg("data"), vpy::arg("score"), vpy::arg("dep"), vpy::arg("nbins", 10), vpy::arg("precision", 5),
              vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", true), vpy::arg("equal_freq", true),
              vpy::arg("chi2_method", false), vpy::arg("chi2_p", 0.95), vpy::arg("init_equi_bins", 2000),
              vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list()), vpy::arg("tree_binning", false),
              vpy::arg("random_state", 42), vpy::names_arg("eval_metrics", metrics), vpy::arg("metric_agg_func", "mean"),
              vpy::arg("ascending", false), vpy::arg("withSummary", false)},
             cust_gains_scr,
             "Custom-metric gains table: the score column `score` banded with super_binning; per band\n"
             "MIN, MAX, N, AVG_SCORE, AVG_BAD, N_BAD, N_GOOD, then `metric_agg_func` of every column of\n"
             "`eval_metrics`. `withSummary` appends a \"Grand Summary\" row over the whole banded frame\n"
             "(metric cells are plain means). With `include_missing` the band columns are written into `data`.");
}

}  // namespace gainsmith
