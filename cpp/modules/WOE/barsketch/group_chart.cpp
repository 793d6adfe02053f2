// plot_woe_group: one variable's bins compared across groups. Left, per bin one
// share bar per group with its target share drawn over it, and one WOE line per
// group on a right-hand axis; right, a table of the WOE of every bin and group.
#include "velmora/py/pybind.hpp"
#include "barsketch.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/woe_chart_style.hpp"

#include <algorithm>

namespace barsketch {

namespace {

// The opacity of group i (0-based) of a rising series base + step * (i + 1),
// kept within the valid range: the last group's sum can come out a rounding
// step above 1.0, which the plotting library refuses.
py::float_ opacity(double base, double step, py::ssize_t i) {
    return py::float_(std::min(1.0, base + step * static_cast<double>(i + 1)));
}

py::object plot_woe_group(const vpy::Args& a) {
    vpy::require_path(a["save_dir"], "save_dir", vpy::kOrFalse);
    py::object df = a["woe_grp_df"];
    py::object plt = name("plt");
    py::object pd = name("pd");
    py::module_ builtins = vpy::builtins();
    // A table with two columns of a name read here is refused by name.
    vpy::check_labels(
        df, vpy::text_list({"Var_Name", "Bin_No", "Bin_Value", "Group_Name", "n", "n1", "p", "tr", "woe", "iv"}));

    py::object var_name = df["Var_Name"].attr("iloc")[py::int_(0)];
    py::object file_name = py::str(var_name) + py::str("_group.png");
    if (vpy::truth(a["save_dir"])) vpy::check_chart_file_name(file_name);

    // Per group: records, target rate and IV (the last two rounded to 5 places).
    py::list sums;
    for (const char* c : {"iv", "n", "n1"}) sums.append(c);
    py::object summary = df.attr("groupby")("Group_Name")[sums].attr("sum")();
    py::dict n_dict, tr_dict, iv_dict;
    {
        py::list keys = summary.attr("index").attr("tolist")();
        py::list ns = summary["n"].attr("tolist")(), ivs = summary["iv"].attr("tolist")();
        py::list rates = (summary["n1"] / summary["n"]).attr("tolist")();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            n_dict[keys[i]] = ns[i];
            tr_dict[keys[i]] = vpy::round(rates[i], 5);
            iv_dict[keys[i]] = vpy::round(ivs[i], 5);
        }
    }
    py::object x = df["Bin_No"].attr("unique")();
    py::list ticks = bin_labels(df.attr("groupby")("Bin_No")["Bin_Value"].attr("max")());
    py::list groups = builtins.attr("sorted")(df["Group_Name"].attr("unique")());
    const auto n = static_cast<py::ssize_t>(groups.size());
    // One group's rows in table order, renumbered from 0.
    auto rows_of = [&](py::handle g) {
        return df[df["Group_Name"].attr("__eq__")(g)].attr("reset_index")("drop"_a = true);
    };

    plt.attr("figure")("figsize"_a = py::make_tuple(12, 5), "dpi"_a = 200);
    py::object grid = plt.attr("GridSpec")(1, 12, "wspace"_a = 0.5, "hspace"_a = 0.5);
    py::object ax_bar = plt.attr("subplot")(grid_cols(grid, py::none(), py::int_(5)));
    py::object palette = name("palette");
    py::object share_colour = palette["single_01"][py::int_(0)];
    py::object target_colour = palette["red_list"][py::int_(2)];
    const double width = 0.9 / static_cast<double>(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object g = groups[static_cast<std::size_t>(i)];
        py::object rows = rows_of(g);
        py::object left = x + py::float_(static_cast<double>(i) * (width + 0.01));
        plt.attr("bar")(left, rows["p"], "color"_a = share_colour, "align"_a = "edge", "width"_a = width,
                        "alpha"_a = opacity(0.5, 0.5 / static_cast<double>(n), i),
                        "label"_a = fmt("{} N={:,.0f} TR={:.2%}", vpy::group_text(g), n_dict[g], tr_dict[g]));
        plt.attr("bar")(left, rows["p"] * rows["tr"], "color"_a = target_colour, "align"_a = "edge",
                        "width"_a = width, "alpha"_a = 1);
    }
    py::object mid = x + py::float_(0.5);
    plt.attr("xticks")(mid, bin_labels(df.attr("groupby")("Bin_No")["Bin_Value"].attr("max")(), vpy::kTickLabelLines),
                       "fontsize"_a = 6);
    plt.attr("axis")("ymin"_a = 0, "ymax"_a = 1);
    plt.attr("yticks")("fontsize"_a = 6);
    plt.attr("ylabel")("Proportion", "fontsize"_a = 6);
    py::object share_legend = plt.attr("legend")("loc"_a = 2, "fontsize"_a = 6);

    py::object ax_woe = plt.attr("twinx")();
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object g = groups[static_cast<std::size_t>(i)];
        // The groups' lines are told apart by colour (and past ten groups by style).
        const auto k = static_cast<std::size_t>(i);
        plt.attr("plot")(mid, rows_of(g)["woe"], "color"_a = vpy::group_line_colour(palette, k),
                         "linestyle"_a = vpy::group_line_style(k), "linewidth"_a = 1, "alpha"_a = 1.0,
                         "label"_a = fmt("{} IV={:.2f}", vpy::group_text(g), iv_dict[g]));
    }
    auto [ymin, ymax] = woe_limits(df["woe"]);
    plt.attr("axis")("ymin"_a = ymin, "ymax"_a = ymax);
    plt.attr("yticks")("fontsize"_a = 6);
    plt.attr("ylabel")("Woe", "fontsize"_a = 6);
    py::object line_legend = plt.attr("legend")("loc"_a = 1, "fontsize"_a = 6);
    py::object shown = vpy::truth(a["var_rename"]) ? a["var_rename"] : var_name;
    py::object group_iv = summary["iv"];
    // The font first: setting it replaces the whole font, size included.
    plt.attr("title")(fmt("{!s}: IV_range={:.2f}-{:.2f}", shown, group_iv.attr("min")(), group_iv.attr("max")()),
                      "fontproperties"_a = name("zhfont"), "fontsize"_a = 12);

    // WOE texts, one column per group, by position within the group (the
    // frame's own row labels need not run 0..k-1 in each group); the first
    // group's rows fix the rows. A column is labelled by its group's text form.
    py::object first = rows_of(groups[0]);
    py::object woe_tbl = pd.attr("DataFrame")("index"_a = first.attr("index"));
    py::object three = vpy::number_formatter(".3f");
    py::list col_labels;
    for (py::handle g : groups) {
        py::object column = rows_of(g)["woe"].attr("reindex")(first.attr("index"));
        woe_tbl.attr("__setitem__")(builtins.attr("len")(col_labels), column.attr("map")(three));
        col_labels.append(fmt("{}_woe", vpy::group_text(g)));
    }
    side_table(grid, woe_tbl.attr("values").attr("tolist")(), col_labels, ticks,
               repeat(py::float_(1.0 / static_cast<double>(n)), groups.size()));

    // Tick labels that would run into one another stand upright.
    vpy::keep_ticks_apart(plt.attr("gcf")(), ax_bar);
    vpy::give_room(plt.attr("gcf")());
    save_show_close(a["to_show"], a["save_dir"], file_name);
    return py::none();
}

}  // namespace

void bind_group_chart(py::module_& m) {
    vpy::def(m, "plot_woe_group",
             {vpy::arg("woe_grp_df"), vpy::arg("var_rename", py::none()), vpy::arg("to_show", true),
              vpy::arg("save_dir", py::none())},
             vpy::cjk_chart(plot_woe_group),
             "绘制变量的分组WOE图.\n\n"
             "图例在轴内无空处时放到图表下方, 图形随之加高; 坐标轴范围不为图例让位.\n\n"
             "Parameters\n----------\n"
             "woe_grp_df : pandas.DataFrame\n"
             "    分组WOE表（WOE表各列及 Group_Name）, 每组每箱一行, 各组分箱相同且按 Bin_No 升序,\n"
             "    组内行标签一致（如各组均为 0..k-1）.\n"
             "var_rename : str, default None\n"
             "    变量重命名\n"
             "to_show : bool, default True\n"
             "    是否展示图片\n"
             "save_dir : str, default None\n"
             "    结果图片存放的文件夹（不存在时创建，含上级目录）, 文件名为 <Var_Name>_group.png; 变量名含路径分隔符、\n"
             "    '..' 或绝对路径时引发 ValueError.");
}

}  // namespace barsketch
