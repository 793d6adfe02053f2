// get_woe_table: one variable banded as a score by the gains tables, cut to its
// WOE columns, with the bad-rate trend (monotone test, slope, direction); with a
// group column, per-group summaries and a WOE / bad-rate pivot instead.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/sequence.hpp"
#include "oddsmap.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <utility>


namespace oddsmap {

namespace {

// 1, -1 or 0 by the slope's sign; a missing slope gives 0.
int direction_of(double slope) { return slope > 0 ? 1 : (slope < 0 ? -1 : 0); }

py::list summary_columns() { return vpy::text_list({"N", "IV", "KS", "BTM_LIFT", "TOP_LIFT", "SLOPE", "direction"}); }

// The group summary and the pivot of no group, empty, in their usual shapes.
std::pair<py::object, py::object> empty_group_results(py::handle grp_name) {
    py::module_ pd = vpy::pandas();
    py::object summary = pd.attr("DataFrame")("columns"_a = summary_columns(),
                                              "index"_a = pd.attr("Index")(py::list(), "name"_a = grp_name));
    py::list no_levels;
    no_levels.append(py::list());
    no_levels.append(py::list());
    py::list header_names;
    header_names.append(py::none());
    header_names.append(grp_name);
    py::object pivot = pd.attr("DataFrame")(
        "index"_a = pd.attr("MultiIndex").attr("from_arrays")(no_levels, "names"_a = vpy::text_list({"BIN_NUM", "BIN_RANGE"})),
        "columns"_a = pd.attr("MultiIndex").attr("from_arrays")(no_levels, "names"_a = header_names));
    return {summary, pivot};
}

// No group with enough rows: the three results, empty, in their usual shapes.
py::tuple empty_grouped(const py::list& table_columns, py::handle grp_name) {
    py::object woe_table = vpy::pandas().attr("DataFrame")("columns"_a = table_columns);
    auto [summary, pivot] = empty_group_results(grp_name);
    return py::make_tuple(woe_table, summary, pivot);
}

py::object get_woe_table(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::module_ pd = vpy::pandas();
    py::object grp_name = a["grp_name"];
    const bool grouped = vpy::truth(grp_name);
    py::object spec_values = a["spec_values"];
    if (spec_values.is_none()) spec_values = py::list();
    // A target other than 0/1 is refused before the frame is binned.
    vpy::checked_target_column(a["data"], a["dep"]);

    py::object chi2_config = a["chi2_config"];
    const bool chi2_method = vpy::truth(chi2_config);
    if (!chi2_method) chi2_config = py::make_tuple(100, 0.99);
    py::object init_equi_bins = chi2_config[py::int_(0)];
    py::object chi2_p = chi2_config[py::int_(1)];
    py::object seed = a["tree_binning_seed"];
    const bool tree_binning = vpy::truth(seed);

    // Taken when called: the gains module loads the curve module, which takes
    // its gains tables from it in turn.
    py::object get_gains_table = vpy::import_from("Velmora.Eval.Gainsmith", "get_gains_table");
    // The gains tables band the frame they are given and, with missing values
    // binned, leave their band columns in it: they get a shallow copy (no column
    // data is copied), so the caller's frame stays as it was.
    py::object gains = get_gains_table(
        "data"_a = a["data"].attr("copy")("deep"_a = false), "score"_a = a["var"], "dep"_a = a["dep"], "nbins"_a = a["nbins"],
        "precision"_a = a["precision"], "min_bin_prop"_a = a["min_bin_prop"], "include_missing"_a = a["include_missing"],
        "equal_freq"_a = a["equal_freq"], "chi2_method"_a = chi2_method, "chi2_p"_a = chi2_p,
        "tree_binning"_a = tree_binning, "init_equi_bins"_a = init_equi_bins, "fillna"_a = a["fillna"],
        "spec_values"_a = spec_values, "grp_name"_a = grp_name, "sync_range"_a = true, "retSummary"_a = false,
        "random_state"_a = seed, "ascending"_a = true, "withSummary"_a = false);

    py::dict index_names;
    index_names["_bin_num"] = py::str("BIN_NUM");
    index_names["_bin_range"] = py::str("BIN_RANGE");
    py::list table_columns = vpy::text_list({"BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "RANK_ORDER_BUMP", "WOE", "IV", "AVG_BAD"});
    if (grouped) {
        table_columns.append(grp_name);
        // No group value with enough rows: empty results, not an error.
        if (vpy::truth(gains.attr("empty"))) return empty_grouped(table_columns, grp_name);
    }
    gains = gains.attr("reset_index")().attr("rename")("columns"_a = index_names);
    // The lowest and highest bins reach -inf and +inf, as in the transformation's
    // tables (in every group's rows alike, which share the bins).
    open_end_bins(gains, py::str("BIN_NUM"), py::str("BIN_RANGE"));
    py::object woe_table = gains[table_columns];

    if (!grouped) {
        py::object trend = woe_table[woe_table["BIN_NUM"].attr("__ne__")("Grand Summary")];
        // With missing values binned, the first bin stays out of the trend test
        // (it still counts for the slope).
        py::object tested = vpy::truth(a["include_missing"])
                                ? trend.attr("iloc")[py::slice(py::int_(1), py::none(), py::none())]
                                : trend;
        py::object is_mono = m.attr("is_monotonic")(tested, "AVG_BAD")[py::int_(0)];
        py::object slope = m.attr("calculate_slope_manual")(trend, "AVG_BAD");
        return py::make_tuple(woe_table, is_mono, direction_of(vpy::as_double(slope)), slope);
    }

    // One summary row and pivot column per group of the table, in its order: the
    // rows of a missing group value are a group of their own, last, labelled as the
    // gains tables label it. The pivot is made on the groups' numbers, so that the
    // missing group is a column like any other, and then labelled.
    py::object group_col = gains[grp_name];
    py::object by_group = gains.attr("groupby")(group_col, "sort"_a = false, "dropna"_a = false, "observed"_a = true);
    py::object codes = by_group.attr("ngroup")();
    py::object first_rows = codes.attr("drop_duplicates")().attr("index");
    py::object labels = pd.attr("Index")(group_col.attr("loc")[first_rows], "name"_a = grp_name);
    // The slope reads AVG_BAD only.
    py::list slopes;
    for (py::handle item : by_group)
        slopes.append(m.attr("calculate_slope_manual")(py::reinterpret_borrow<py::tuple>(item)[1], "AVG_BAD"));
    py::object summary = by_group.attr("agg")("N"_a = py::make_tuple("N", "sum"), "IV"_a = py::make_tuple("IV", "sum"),
                                              "KS"_a = py::make_tuple("KS_PER_BIN", "max"),
                                              "BTM_LIFT"_a = py::make_tuple("LIFT", "min"),
                                              "TOP_LIFT"_a = py::make_tuple("LIFT", "max"));
    summary.attr("index") = labels;
    set_column(summary, py::str("SLOPE"), pd.attr("Series")(slopes, "index"_a = labels, "dtype"_a = "float64"));
    py::object np = vpy::numpy();
    py::object slope_col = summary["SLOPE"];
    set_column(summary, py::str("direction"),
               np.attr("where")(slope_col.attr("__gt__")(0), 1,
                                np.attr("where")(slope_col.attr("__lt__")(0), -1, 0)));

    py::list values = vpy::text_list({"WOE", "AVG_BAD"});
    py::object coded = gains[vpy::text_list({"BIN_NUM", "BIN_RANGE", "WOE", "AVG_BAD"})];
    set_column(coded, py::str("_group"), codes);
    py::object pivot = pd.attr("pivot_table")(coded, "index"_a = vpy::text_list({"BIN_NUM", "BIN_RANGE"}),
                                              "columns"_a = "_group", "values"_a = values);
    py::object header = pivot.attr("columns");
    py::list value_level, group_level;
    for (py::handle pair : header) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(pair);
        value_level.append(t[0]);
        group_level.append(t[1]);
    }
    py::list arrays;
    arrays.append(value_level);
    arrays.append(labels.attr("take")(group_level));
    py::list header_names;
    header_names.append(py::none());
    header_names.append(grp_name);
    pivot.attr("columns") = pd.attr("MultiIndex").attr("from_arrays")(arrays, "names"_a = header_names);
    return py::make_tuple(woe_table, summary, pivot);
}

}  // namespace

void bind_variable_woe_table(py::module_& m) {
    vpy::def(m, "get_woe_table",
             {vpy::group_columns(vpy::arg("data"), "grp_name"), vpy::arg("var"), vpy::arg("dep"), vpy::arg("grp_name", py::none()),
              vpy::arg("nbins", 10),
              vpy::arg("precision", 5), vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", true),
              vpy::arg("equal_freq", true), vpy::arg("fillna", -999999), vpy::arg("chi2_config", py::none()),
              vpy::arg("tree_binning_seed", py::none()), vpy::arg("spec_values", py::none())},
             get_woe_table,
             "将变量作为分数交给增益表分箱，得到该变量的WOE表及坏账率趋势；给定分组列时按组汇总。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    建模数据。\n"
             "var : str\n    待分箱的变量名。\n"
             "dep : str\n    目标变量列名（1 为坏样本）。\n"
             "grp_name : str 或 None, 默认 None\n    分组列名；给定时返回分组结果（样本数不足 100 的组不计入）。\n"
             "nbins : int, 默认 10\n    分箱数。\n"
             "precision : int, 默认 5\n    BIN_RANGE 中边界的小数位数。\n"
             "min_bin_prop : float, 默认 0.05\n    每箱最小样本占比。\n"
             "include_missing : bool, 默认 True\n    是否纳入缺失值（传给分箱）；为真时首行不参与单调性检验。\n"
             "equal_freq : bool, 默认 True\n    等频（True）或等距（False）初始分箱。\n"
             "fillna : 数值, 默认 -999999\n    缺失值填充值。\n"
             "chi2_config : tuple 或 None, 默认 None\n    (初始等频箱数, 卡方p值)；非空时启用卡方合并。\n"
             "tree_binning_seed : int 或 None, 默认 None\n    决策树分箱随机种子；非零时启用决策树分箱。\n"
             "spec_values : list 或 None, 默认 None\n    特殊值列表。\n\n"
             "返回\n----\n"
             "无分组时返回 (woe_table, 是否单调, 方向, 斜率)：woe_table 列为 BIN_NUM, BIN_RANGE, MIN, MAX, N,\n"
             "RANK_ORDER_BUMP, WOE, IV, AVG_BAD；方向按 AVG_BAD 斜率的符号取 1、-1 或 0。\n"
             "有样本的最低分箱下界为 -inf、最高分箱上界为 inf（如 \"(-inf, 1.75]\" 与 \"(3.0, inf]\"），与\n"
             "woe_transformation 的WOE表相同：低于最低切分点的取值属最低分箱（缺失值纳入分箱且有缺失值时为填充值\n"
             "所在的箱），高于最高切分点的取值属最高分箱；分组结果各组共用这些分箱文本。\n"
             "有分组时返回 (woe_table, grp_summary, grp_woe_pvt)：woe_table 末尾加分组列；grp_summary 每组一行\n"
             "（N, IV, KS, BTM_LIFT, TOP_LIFT, SLOPE, direction）；grp_woe_pvt 为按分箱与组展开的 AVG_BAD 与 WOE。\n"
             "没有样本数足够的组时三者均为空表。分组值缺失的行（与增益表相同）自成一组，排在最后，在 grp_summary\n"
             "与 grp_woe_pvt 中的标签与 woe_table 的分组列相同（文本缺失为 None）。\n\n"
             "示例\n----\n"
             ">>> woe_table, is_mono, direction, slope = get_woe_table(data, \"age\", \"bad\", nbins=5)");
}

}  // namespace oddsmap
