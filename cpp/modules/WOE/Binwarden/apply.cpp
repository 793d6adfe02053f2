// WOE onto new frames and bivariate WOE charts from a WOE mapping table, without
// a manager: the mapping and the charts are the WOE module's and the WOE chart
// module's work.
#include "velmora/py/pybind.hpp"
#include "binwarden.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/signature.hpp"

namespace binwarden {

namespace {

py::object transform(const vpy::Args& a) {
    return name("mapping_woe")(a["data"], a["varlist"], a["woe_mapping_table"], "suffix"_a = a["woe_suffix"],
                               "drop_bin_info"_a = true);
}

py::object plot_bivar_graph_func(const vpy::Args& a) {
    // The chart folder: a path, or a false value for no files.
    vpy::require_path(a["save_dir"], "save_dir", vpy::kOrFalse);
    // File names made from the variable and group names are checked by the chart
    // driver: one that would leave the chart folder raises ValueError.
    name("get_bivar_graph")("data"_a = a["data"], "varlist"_a = a["varlist"], "sep"_a = a["dep"],
                            "ref_woe_table"_a = chart_table(a["ref_woe_table"]), "group"_a = a["group"], "save_dir"_a = a["save_dir"]);
    return py::none();
}

}  // namespace

void bind_apply(py::module_& m) {
    vpy::def(m, "transform",
             {vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("woe_mapping_table"), vpy::arg("woe_suffix", "_woe")},
             transform,
             "按WOE映射表将WOE值映射到数据的各变量上。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    待映射数据（不会被修改）。\n"
             "varlist : list\n    变量名列表。\n"
             "woe_mapping_table : pandas.DataFrame\n    含这些变量的WOE映射表。\n"
             "woe_suffix : str, 默认 \"_woe\"\n    WOE列名后缀。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n    data 的副本，每个变量按顺序增加一列 <变量名><woe_suffix>。\n\n"
             "示例\n----\n"
             ">>> scored = transform(oot, [\"age\", \"income\"], woe_mapping_table)");

    vpy::def(m, "plot_bivar_graph_func",
             {vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("dep"), vpy::arg("ref_woe_table"), vpy::arg("group"),
              vpy::arg("save_dir")},
             plot_bivar_graph_func,
             "按参考WOE映射表绘制并保存各变量的双变量WOE图（给出分组时另存分组WOE图）。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    含各变量原始列、目标列与分组列的数据。\n"
             "varlist : list\n    变量名列表（去掉 \"_woe\" 后缀后作为图名）。\n"
             "dep : str\n    目标变量列名（1 为坏样本）。\n"
             "ref_woe_table : pandas.DataFrame\n    参考WOE映射表。\n"
             "group : str 或 None\n    分组列名；为 None 时只绘参考图。\n"
             "save_dir : str\n"
             "    保存目录（不存在时创建，含上级目录）。由变量名或分组名组成的文件名若会离开该目录，引发 ValueError。\n\n"
             "返回\n----\n"
             "None\n    文件：<save_dir>/<变量名>.png，给出 group 时另有 <save_dir>/<变量名>_<group>.png。\n\n"
             "示例\n----\n"
             ">>> plot_bivar_graph_func(oot, [\"age\"], \"bad\", woe_mapping_table, \"month\", \"charts\")");
}

}  // namespace binwarden
