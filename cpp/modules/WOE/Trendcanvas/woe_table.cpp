// get_woe_table: the per-bin WOE table of a frame whose rows carry their bin,
// and its range-text-to-WOE dict.
#include "velmora/py/pybind.hpp"
#include "velmora/py/bin_texts.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/bin_woe_table.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/signature.hpp"

namespace trendcanvas {

namespace {

py::object get_woe_table(const vpy::Args& a) {
    // The variable and its two bin columns are read by name: a label of two columns is refused by name.
    vpy::check_labels(a["binning_res"], vpy::binned_columns(a["var"]));
    // No rows, no bins to weigh.
    vpy::require_rows(a["binning_res"], "binning_res");
    return woe_table_of(a["binning_res"], a["var"], a["dep"]);
}

}  // namespace

py::object woe_table_of(py::handle binning_res, py::handle var, py::handle dep) {
    return vpy::bin_woe_table(binning_res, var, dep, name("calc_woe"), name("calc_iv"));
}

void bind_woe_table(py::module_& m) {
    vpy::def(m, "get_woe_table", {vpy::arg("binning_res"), vpy::arg("var"), vpy::arg("dep")}, get_woe_table,
             "根据分箱结果计算并返回WOE表和WOE映射字典。\n\n"
             "参数\n----\n"
             "binning_res : pandas.DataFrame\n"
             "    已分箱的数据，含变量列、目标列及 _bin_num_<var>、_bin_range_<var> 两列（不会被修改）。\n"
             "var : str\n    变量名；非文本时按其默认文本形式拼接分箱列名。\n"
             "dep : str\n    目标变量列名（1 为坏样本，0 为好样本）。\n\n"
             "返回\n----\n"
             "tuple\n"
             "    (woe_table, woe_mapping_dict)。woe_table 每个（分箱编号, 分箱区间）组合一行（含缺失组合），\n"
             "    按编号、区间升序，列为 _bin_num_<var>, _bin_range_<var>, MIN, MAX, N, AVG_SCORE, AVG_BAD,\n"
             "    AVG_GOOD, N_BAD, N_GOOD, BAD_PCT_PER_BIN, GOOD_PCT_PER_BIN, LIFT, WOE, IV；\n"
             "    woe_mapping_dict 为分箱区间文本到WOE值的字典（同一文本取后一行的值）。\n\n"
             "示例\n----\n"
             ">>> woe_table, woe_dict = get_woe_table(binned, \"age\", \"bad\")");
    vpy::remember_own("get_woe_table", m.attr("get_woe_table"));
}

}  // namespace trendcanvas
