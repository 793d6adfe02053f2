// align_bin_num: every group of a grouped mapped WOE summary laid onto the full
// list of reference bins, renumbered 1 to n per variable and group.
#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/signature.hpp"

namespace trendcanvas {

namespace {

py::object align_bin_num(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    py::list keys = vpy::text_list({"BIN_RANGE", "VAR"});
    py::list groups = vpy::builtins().attr("list")(group_list(a["grp_name"]));
    // Tables with two columns of a name read here are refused by name: the join
    // keys in both, the grouping columns in the group table.
    vpy::check_labels(a["woe_table"], keys);
    vpy::check_labels(a["grp_woe_df"], keys);
    vpy::check_labels(a["grp_woe_df"], groups);
    py::object ref = a["woe_table"][keys];

    // Each group's rows joined onto the reference bins, in reference order; bins
    // the group lacks keep missing statistics but carry the group's values.
    py::list blocks;
    for (py::handle item : a["grp_woe_df"].attr("groupby")(groups, "observed"_a = true)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object key = pair[0];
        py::object block = ref.attr("merge")(pair[1], "on"_a = keys, "how"_a = "left");
        for (std::size_t i = 0; i < groups.size(); ++i) set_column(block, groups[i], key[py::int_(i)]);
        blocks.append(block);
    }
    py::object stacked = pd.attr("concat")(blocks);

    // Blocks by variable, then group; bins numbered by position within each.
    py::list by = vpy::text_list({"VAR"});
    for (py::handle g : groups) by.append(g);
    py::list parts;
    for (py::handle item : stacked.attr("groupby")(by, "observed"_a = true)) {
        py::object part = py::reinterpret_borrow<py::tuple>(item)[1]
                              .attr("drop")("columns"_a = "BIN_NUM")
                              .attr("reset_index")("drop"_a = true);
        set_column(part, py::str("BIN_NUM"), part.attr("index").attr("__add__")(1));
        parts.append(part);
    }
    py::object out = pd.attr("concat")(parts);

    py::list order = vpy::text_list({"BIN_RANGE", "VAR", "BIN_NUM"});
    for (py::handle c : out.attr("columns"))
        if (!vpy::truth(order.attr("__contains__")(c))) order.append(c);
    return out[order];
}

}  // namespace

void bind_alignment(py::module_& m) {
    vpy::def(m, "align_bin_num", {vpy::arg("woe_table"), vpy::arg("grp_woe_df"), vpy::arg("grp_name")}, align_bin_num,
             "对齐分组WOE表与参考WOE表的分箱编号。\n\n"
             "参数\n----\n"
             "woe_table : pandas.DataFrame\n    参考WOE映射表；只读取 BIN_RANGE 与 VAR，其行顺序即分箱顺序。\n"
             "grp_woe_df : pandas.DataFrame\n    分组WOE汇总表（get_mapped_woe_summary 的分组结果）。\n"
             "grp_name : list\n    分组列名列表（单个列名也可直接给出）。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n"
             "    每个（变量, 分组）一块，列出该变量的全部参考分箱，按 (VAR, 分组取值) 升序堆叠；\n"
             "    BIN_NUM 在块内按位置重编为 1..n，组内缺少的分箱统计值为缺失；列依次为 BIN_RANGE, VAR,\n"
             "    BIN_NUM 及其余列，行标签在块内从 0 开始。\n\n"
             "示例\n----\n"
             ">>> aligned = align_bin_num(woe_mapping_table, grp_summary, [\"month\"])");
}

}  // namespace trendcanvas
