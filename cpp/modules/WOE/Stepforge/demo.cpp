// The demonstration run: a synthetic frame with special and missing values is
// fitted, refined, summarised, WOE-transformed, reported to a workbook and to
// chart files, saved and reloaded into a second binner, whose WOE must match.
#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "charts.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>

namespace stepforge {

namespace {

// Builds a seeded frame, runs one binner through its whole workflow on it and checks a second
// binner against the first. df_demo feeds the fit, both WOE transforms and the monthly charts,
// while the refined bin tables in bins are what links the two binners. The order matters: special
// values are planted before the fit, and the tables are taken after the categories are clustered.
// A WOE mismatch is logged, not raised. The names reach the caller's dict only at the end, so a
// step that raises leaves it unchanged.
py::object run_demo(const vpy::Args& a) {
    vpy::require_dict(a["namespace"], "namespace", true);
    // A given dict is borrowed, not copied, so the writes at the end reach the caller; None gets a
    // throwaway dict.
    py::dict ns = a["namespace"].is_none() ? py::dict() : py::reinterpret_borrow<py::dict>(a["namespace"]);
    py::module_ np = vpy::numpy(), pd = vpy::pandas(), os = vpy::import("os");
    py::module_ m = vpy::this_module();
    py::object logger = m.attr("logger");
    auto log = [&](py::handle msg) { logger.attr("info")(msg); };
    auto header = [&](const std::string& text) { log(py::str("\n" + text)); };
    auto no_index = [](py::handle frame) { return frame.attr("to_string")("index"_a = false); };

    // Every random column draws from this one generator, so adding, removing or reordering a draw
    // changes all the later ones.
    py::object rng = np.attr("random").attr("default_rng")(42);
    const long N = 3000;
    py::dict data;
    data["id"] = np.attr("arange")(N);
    data["score"] = rng.attr("normal")(600, 80, N);
    data["income"] = rng.attr("exponential")(5000, N);
    // The upper bound is exclusive, giving 1 to 119. The float type lets the column hold the NaN
    // planted later.
    data["tenure"] = rng.attr("integers")(1, 120, N).attr("astype")("float64");
    data["age"] = rng.attr("integers")(20, 65, N).attr("astype")("float64");
    data["month"] = rng.attr("choice")(vpy::text_list({"2026-01", "2026-02", "2026-03"}), N);
    // Replaced below once the score is known, but this draw still advances rng and fixes the
    // column's place in the frame.
    data["is_bad"] = rng.attr("random")(N).attr("__lt__")(0.25).attr("astype")("int64");
    py::object df_demo = pd.attr("DataFrame")(data);
    // The target: bad only below a score of 580, with probability 0.35 there.
    py::object low = df_demo[py::str("score")].attr("__lt__")(580);
    // 580 lies a quarter of a standard deviation under the mean of 600, so about 40 % of rows are
    // low and roughly 0.40 * 0.35 = 14 % end up bad.
    py::object draw = rng.attr("random")(N).attr("__lt__")(0.35);
    df_demo.attr("__setitem__")("is_bad", low.attr("__and__")(draw).attr("astype")("int64"));
    py::object grade_pool = np.attr("array")(vpy::text_list({"A", "B", "C", "D"}));
    // The two weight lists mirror each other and each sums to 1, as choice requires: D has 0.35
    // among bads and 0.15 among goods, A the reverse. This gives the grade a real link to the
    // target.
    py::object g_bad = rng.attr("choice")(grade_pool, N, "p"_a = py::list(py::make_tuple(0.15, 0.2, 0.3, 0.35)));
    py::object g_good = rng.attr("choice")(grade_pool, N, "p"_a = py::list(py::make_tuple(0.35, 0.3, 0.2, 0.15)));
    // Needs the final is_bad. Both pools are drawn for every row and the target picks between
    // them.
    df_demo.attr("__setitem__")(
        "city_grade", np.attr("where")(df_demo[py::str("is_bad")].attr("__eq__")(1), g_bad, g_good));
    // Drawn without replacement and cut into disjoint slices (100 + 50 + 80 + 50 = 280), so no row
    // receives two planted values.
    py::object sv_idx = rng.attr("choice")(N, 280, "replace"_a = false);
    // The drawn numbers serve as row labels, which works because the frame has the default index 0
    // to N - 1.
    auto set_rows = [&](long from, long to, const char* col, py::object value) {
        py::object rows = sv_idx[py::slice(from, to, 1)];
        df_demo.attr("loc").attr("__setitem__")(py::make_tuple(rows, col), value);
    };
    const py::float_ nan(std::nan(""));
    // Planted after the target was derived, so these rows keep the label their original score gave
    // them.
    set_rows(0, 100, "score", py::int_(-1));
    set_rows(100, 150, "income", py::int_(-100));
    set_rows(150, 230, "tenure", nan);
    set_rows(230, 280, "city_grade", nan);

    py::list feats = vpy::text_list({"score", "income", "tenure", "age"});
    py::list cate_feats = vpy::text_list({"city_grade"});
    py::object Binner = m.attr("MonotoneWOEBinner");
    // The special values must list what was planted above: -1 in score, -100 in income and NaN.
    py::object binner = Binner("feature_cols"_a = feats, "target_col"_a = "is_bad", "n_init_bins"_a = 20,
                               "min_bin_size"_a = 0.03, "special_values"_a = py::list(py::make_tuple(-1, -100, nan)),
                               "cate_feats"_a = cate_feats);
    binner.attr("fit")(df_demo);

    header("=== get_final_bins() — city_grade (类别特征，4 个类别 + [Missing]) ===");
    log(no_index(binner.attr("get_final_bins")()[py::str("city_grade")]));
    binner.attr("refine_cate")("features"_a = vpy::text_list({"city_grade"}), "max_bins"_a = 2);
    header("=== refine_cate(max_bins=2) — city_grade 聚类后 ===");
    log(no_index(binner.attr("get_final_bins")()[py::str("city_grade")]));
    header("=== iv_summary ===");
    log(no_index(binner.attr("iv_summary")));
    // Fetched after refine_cate, so the tables handed to the second binner hold the clustered
    // grades.
    py::object bins = binner.attr("get_final_bins")();
    header("=== get_final_bins() — score (含特殊值箱) ===");
    log(no_index(bins[py::str("score")]));

    py::object df_woe = binner.attr("apply_woe")(df_demo);
    header("=== apply_woe() — first 5 rows ===");
    py::list woe_cols;
    for (py::handle f : feats) woe_cols.append(vpy::str(f) + "_woe");
    for (py::handle f : cate_feats) woe_cols.append(vpy::str(f) + "_woe");
    log(df_woe[woe_cols].attr("head")());

    // Every file goes into a new folder of this run's own (private to the user).
    py::object out_dir = vpy::import("tempfile").attr("mkdtemp")("prefix"_a = "stepforge_demo_");
    log(py::str("演示文件目录: " + vpy::str(out_dir)));
    py::object join = os.attr("path").attr("join");
    py::object report_path = join(out_dir, "demo_woe_report_v2.xlsx");
    binner.attr("export_woe_report")(report_path);
    log(py::str("报告已生成: " + vpy::str(report_path)));
    // The empty last part makes join end the path with a separator, marking it as a folder.
    binner.attr("plot_woe_graph")(join(out_dir, "demo_woe_charts_v2", ""));
    // The raw frame is passed along because month is not among the binner's features.
    binner.attr("plot_woe_graph")(join(out_dir, "demo_woe_charts_v2_bymonth", ""), "group_name"_a = "month",
                                  "_df_for_group"_a = df_demo, "bar_mode"_a = "clustered");

    // Starts with no features and is never fitted, so its WOE can come only from the tables loaded
    // next, passed in memory.
    py::object binner2 = Binner("feature_cols"_a = py::list(), "target_col"_a = "is_bad");
    binner2.attr("load_woe_bins")(bins);
    py::object df_woe2 = binner2.attr("apply_woe")(df_demo);
    header("=== load_woe_bins + apply_woe() — first 5 rows ===");
    log(df_woe2[woe_cols].attr("head")());

    // Declared outside the loop because the last column's values, those of city_grade_woe, go into
    // ns.
    py::object col = py::none(), diff = py::none();
    for (py::handle c : woe_cols) {
        col = py::reinterpret_borrow<py::object>(c);
        py::object delta = df_woe[c].attr("__sub__")(df_woe2[c]);
        diff = delta.attr("abs")().attr("max")();
        // Strictly below the tolerance: 0.00005 passes, 0.0001 does not. A NaN difference compares
        // false and is reported as a mismatch.
        const bool ok = vpy::lt(diff, py::float_(0.0001));
        log(py::str("  " + vpy::str(col) + ": max_diff=" + vpy::str(vpy::format(diff, ".6f")) + " " +
                    (ok ? "✓" : "✗ MISMATCH")));
    }
    header("✓ 全部测试完成");

    // Existing keys of the same names are overwritten.
    ns["rng"] = rng;
    ns["N"] = py::int_(N);
    ns["df_demo"] = df_demo;
    ns["grade_pool"] = grade_pool;
    ns["sv_idx"] = sv_idx;
    ns["feats"] = feats;
    ns["cate_feats"] = cate_feats;
    ns["binner"] = binner;
    ns["bins"] = bins;
    ns["df_woe"] = df_woe;
    ns["woe_cols"] = woe_cols;
    ns["binner2"] = binner2;
    ns["df_woe2"] = df_woe2;
    ns["col"] = col;
    ns["diff"] = diff;
    ns["out_dir"] = out_dir;
    return py::none();
}

}  // namespace

void def_run_demo(py::module_& m) {
    vpy::def(m, "_run_demo", {vpy::arg("namespace", py::none())}, run_demo,
             "The demonstration run over a synthetic frame (started by `python -m Velmora.WOE.stepforge_demo`):\n"
             "fit, category clustering, bin tables, IV summary, WOE application, the WOE workbook and the\n"
             "chart files (in a new private temporary folder named in the log), then saving and reloading\n"
             "the bins with a per-column comparison. Logs through the module logger; the names it binds\n"
             "(df_demo, binner, bins, ...) go into `namespace` when a dict is given.");
}

}  // namespace stepforge
