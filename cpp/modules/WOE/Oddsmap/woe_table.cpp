// WOETransformer._get_woe_table: the per-bin WOE table of one binned variable and
// its bin-text-to-WOE lookup.
#include "velmora/py/pybind.hpp"
#include "velmora/py/bin_texts.hpp"
#include "oddsmap.hpp"
#include "velmora/py/bin_woe_table.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"

namespace oddsmap {

namespace {

py::object bin_woe_table_of(const vpy::Args& a) {
    // The variable and its two bin columns are read by name: a label of two columns is refused by name.
    vpy::check_labels(a["binning_res"], vpy::binned_columns(a["var"]));
    py::module_ m = vpy::this_module();
    return vpy::bin_woe_table(a["binning_res"], a["var"], a["dep"], m.attr("calc_woe"), m.attr("calc_iv"));
}

}  // namespace

void add_get_woe_table(vpy::ClassBuilder& cls) {
    cls.method("_get_woe_table", {vpy::arg("self"), vpy::arg("binning_res"), vpy::arg("var"), vpy::arg("dep")},
               bin_woe_table_of,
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
