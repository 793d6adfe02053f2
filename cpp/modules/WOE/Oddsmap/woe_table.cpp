// WOETransformer._get_woe_table: the per-bin WOE table of one binned variable and
// its bin-text-to-WOE lookup.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "oddsmap.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"

namespace oddsmap {

namespace {

py::object get_woe_table(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    py::module_ m = vpy::this_module();
    py::object binning_res = a["binning_res"];
    py::object var = a["var"];
    py::object dep = a["dep"];
    py::str num = prefixed("_bin_num_", var);
    py::str rng = prefixed("_bin_range_", var);

    // A slim frame of what the aggregation reads: the two keys under their own
    // names, the helper columns under integer labels (no text name can clash).
    py::object target = vpy::frame_column(binning_res, dep);
    py::dict cols;
    cols[num] = binning_res[num];
    cols[rng] = binning_res[rng];
    cols[py::int_(0)] = binning_res[var];
    cols[py::int_(1)] = target;
    cols[py::int_(2)] = target.attr("__eq__")(1);
    cols[py::int_(3)] = target.attr("__eq__")(0);
    py::object slim = pd.attr("DataFrame")(cols);

    py::list keys;
    keys.append(num);
    keys.append(rng);
    py::object agg = slim.attr("groupby")(keys, "dropna"_a = false)
                         .attr("agg")("MIN"_a = py::make_tuple(0, "min"), "MAX"_a = py::make_tuple(0, "max"),
                                      "N"_a = py::make_tuple(num, "count"), "AVG_SCORE"_a = py::make_tuple(0, "mean"),
                                      "_ONES"_a = py::make_tuple(2, "sum"), "_COUNT"_a = py::make_tuple(1, "count"),
                                      "N_BAD"_a = py::make_tuple(1, "sum"), "N_GOOD"_a = py::make_tuple(3, "sum"));

    py::object count = agg["_COUNT"];
    py::dict table_cols;
    table_cols["MIN"] = agg["MIN"];
    table_cols["MAX"] = agg["MAX"];
    table_cols["N"] = agg["N"];
    table_cols["AVG_SCORE"] = agg["AVG_SCORE"];
    table_cols["AVG_BAD"] = agg["_ONES"].attr("__truediv__")(count);
    table_cols["AVG_GOOD"] = agg["N_GOOD"].attr("__truediv__")(count);
    table_cols["N_BAD"] = agg["N_BAD"];
    table_cols["N_GOOD"] = agg["N_GOOD"];
    py::object table = pd.attr("DataFrame")(table_cols);

    set_column(table, py::str("BAD_PCT_PER_BIN"), table["N_BAD"].attr("__truediv__")(table["N_BAD"].attr("sum")()));
    set_column(table, py::str("GOOD_PCT_PER_BIN"),
               table["N_GOOD"].attr("__truediv__")(table["N_GOOD"].attr("sum")()));
    set_column(table, py::str("LIFT"), table["AVG_BAD"].attr("__truediv__")(table["AVG_BAD"].attr("mean")()));
    set_column(table, py::str("WOE"),
               m.attr("calc_woe")("data"_a = table, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    set_column(table, py::str("IV"),
               m.attr("calc_iv")("data"_a = table, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    table = table.attr("reset_index")();

    // Table order; a text on two rows keeps the later row's WOE.
    py::dict lookup;
    py::list texts = table[rng].attr("tolist")();
    py::list woes = table["WOE"].attr("tolist")();
    for (std::size_t i = 0; i < texts.size(); ++i) lookup[texts[i]] = woes[i];
    return py::make_tuple(table, lookup);
}

}  // namespace

void add_get_woe_table(vpy::ClassBuilder& cls) {
    cls.method("_get_woe_table", {vpy::arg("self"), vpy::arg("binning_res"), vpy::arg("var"), vpy::arg("dep")},
               get_woe_table,
               "由分箱结果计算单个变量的WOE表。\n\n"
               "参数\n----\n"
               "binning_res : pandas.DataFrame\n"
               "    分箱后的数据，含变量列、目标列及 _bin_num_<var>、_bin_range_<var> 两列。\n"
               "var : str\n    变量名。\n"
               "dep : str\n    目标变量列名（1 为坏样本）。\n\n"
               "返回\n----\n"
               "tuple\n"
               "    (woe_table, woe_mapping_dict)：每箱一行的WOE表（_bin_num_<var>, _bin_range_<var>, MIN, MAX, N,\n"
               "    AVG_SCORE, AVG_BAD, AVG_GOOD, N_BAD, N_GOOD, BAD_PCT_PER_BIN, GOOD_PCT_PER_BIN, LIFT, WOE, IV），\n"
               "    以及分箱区间文本到WOE值的字典。\n\n"
               "示例\n----\n"
               ">>> table, mapping = WOETransformer()._get_woe_table(binned, \"age\", \"bad\")");
}

}  // namespace oddsmap
