// get_bivar_graph: the reference WOE chart of every variable of a list and, with
// a group column, its group-comparison chart, saved as PNG files in one folder:
// <folder>/<variable>.png and <folder>/<variable>_<group>.png.
#include "velmora/py/pybind.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace trendcanvas {

namespace {

py::object get_bivar_graph(const vpy::Args& a) {
    vpy::require_path(a["save_dir"], "save_dir", vpy::kOrFalse);
    py::object ref = a["ref_woe_table"];
    py::object save_dir = a["save_dir"];
    py::object group = a["group"];
    const bool grouped = vpy::truth(group);

    // Plain names: each entry without the WOE suffix.
    py::list names;
    for (py::handle entry : a["varlist"]) names.append(entry.attr("replace")(a["woe_suffix"], ""));
    auto chart_file = [](py::handle plain) { return py::reinterpret_borrow<py::object>(plain) + py::str(".png"); };
    auto group_file = [&](py::handle plain) {
        return py::reinterpret_borrow<py::object>(plain) + py::str("_") + group + py::str(".png");
    };
    if (vpy::truth(save_dir))
        for (py::handle plain : names) {
            vpy::check_chart_file_name(chart_file(plain));
            if (grouped) vpy::check_chart_file_name(group_file(plain));
        }

    // The group charts read the group, the target and every variable from the data:
    // a label naming two of its columns is refused before any chart is written.
    if (grouped) {
        refuse_levelled_columns(a["data"], "data",
                                "the group charts read the variables, the target and the group by labels of one level");
        py::list read;
        read.append(group);
        read.append(a["sep"]);
        for (py::handle plain : names) read.append(plain);
        vpy::check_labels(a["data"], read);
    }

    // The variables' rows are found by VAR: a table with two VAR columns is refused by name.
    py::object ref_var = vpy::frame_column(ref, py::str("VAR"));
    // The group charts read the target (its column, or one whose lower-cased name is
    // it): a target other than 0/1 is refused before any chart is written.
    // A target of texts or categories, and a variable of texts or dates, are refused by name too.
    if (grouped)
        for (py::handle c : a["data"].attr("columns")) {
            if (vpy::eq(c, a["sep"]) || (PyUnicode_Check(c.ptr()) && vpy::eq(c.attr("lower")(), a["sep"]))) {
                py::object target = vpy::frame_column(a["data"], c);
                vpy::refuse_target_kind(target, c);  // categories, dates, durations, periods
                vpy::check_binary_target(target, c);
                vpy::target_mean(target, c);
            }
            for (py::handle plain : names)
                if (vpy::eq(c, plain)) {
                    py::object col = vpy::frame_column(a["data"], c);
                    if (vpy::holds_text(vpy::category_values(col)) || vpy::dates_or_times(col) ||
                        vpy::complex_numbers(col) || vpy::interval_values(col))
                        vpy::raise_column_not_numeric(col, c);
                }
        }

    // One grouped summary and one alignment serve every variable; the summary
    // takes the plain names, so that its rows match the reference bins. Both are
    // made before any chart is drawn: what the summary refuses (a variable without
    // a value, a frame without rows, a target of dates or durations) leaves no file.
    py::list grp_name;
    grp_name.append(group);
    py::object aligned = py::none();
    if (grouped) {
        // The reference charts' own refusals of the table come first, as when they were drawn first.
        for (py::handle plain : names) check_woe_chart_table(ref[ref_var.attr("__eq__")(plain)]);
        py::object summary = name("get_mapped_woe_summary")("data"_a = a["data"], "ref_woe_table"_a = ref,
                                                             "tgt_name"_a = a["sep"], "varlist"_a = names,
                                                             "grp_name"_a = grp_name);
        aligned = name("align_bin_num")("woe_table"_a = ref, "grp_woe_df"_a = summary, "grp_name"_a = grp_name);
    }

    for (py::handle plain : names) {
        py::object rows = ref[ref_var.attr("__eq__")(plain)].attr("copy")();
        name("plot_woe")(rows, "to_show"_a = false, "save_dir"_a = save_dir, "fig_name"_a = chart_file(plain));
    }
    if (!grouped) return py::none();

    for (py::handle plain : names) {
        py::object rows = aligned[aligned["VAR"].attr("__eq__")(plain)].attr("copy")();
        name("plot_woe_group")(rows, "grp_name"_a = group, "to_show"_a = false, "save_dir"_a = save_dir,
                               "fig_name"_a = group_file(plain));
    }
    return py::none();
}

}  // namespace

void bind_bivar(py::module_& m) {
    vpy::def(m, "get_bivar_graph",
             {vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("sep"), vpy::arg("ref_woe_table"), vpy::arg("save_dir"),
              vpy::arg("group", py::none()), vpy::arg("woe_suffix", "_woe")},
             get_bivar_graph,
             "生成双变量分析图表，包括参考WOE图和分组WOE图。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    含各变量原始列、目标列与分组列的数据（仅分组图使用）。\n"
             "varlist : list\n    变量名列表；每个变量名去掉 woe_suffix 后作为图名。\n"
             "sep : str\n    目标变量列名（1 为坏样本）。\n"
             "ref_woe_table : pandas.DataFrame\n    参考WOE映射表，含 varlist 中全部变量的行（不会被修改）。\n"
             "save_dir : str\n"
             "    保存目录（不存在时创建，含上级目录）；为空时只绘图不保存。由变量名或分组名组成的文件名若含路径分隔符、\n"
             "    \"..\" 或绝对路径，将引发 ValueError，不写任何文件。\n"
             "group : str 或 None, 默认 None\n    分组列名；给出时另绘每个变量的分组WOE图。\n"
             "woe_suffix : str, 默认 \"_woe\"\n    从变量名中去掉的后缀。\n\n"
             "返回\n----\n"
             "None\n"
             "    文件：<save_dir>/<变量名>.png（参考WOE图），给出 group 时另有 <save_dir>/<变量名>_<group>.png。\n\n"
             "示例\n----\n"
             ">>> get_bivar_graph(oot, [\"age\", \"income\"], \"bad\", woe_mapping_table, \"out\", group=\"month\")");
}

}  // namespace trendcanvas
