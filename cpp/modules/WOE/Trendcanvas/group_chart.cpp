// plot_woe_group: one variable's bins compared across the values of a group
// column. Left, per bin one share bar per group with its bad share drawn over
// it, and one WOE line per group on a right-hand axis; right, a table of the
// WOE of every bin and group.
#include "velmora/py/pybind.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/woe_chart_style.hpp"

#include <string>

namespace trendcanvas {

namespace {

py::object plot_woe_group(const vpy::Args& a) {
    check_chart_file(a["save_dir"], a["fig_name"]);
    py::object df = a["woe_grp_df"];
    py::object grp = a["grp_name"];
    py::object plt = name("plt");
    py::object np = name("np");
    py::object pd = name("pd");
    py::module_ builtins = vpy::builtins();

    // The caller's table: lower-case names, infinite WOE and IV set to missing. A
    // table with two columns of a name read here (var, woe, the group, ...) is
    // refused by name first.
    py::list read = vpy::text_list({"var", "bin_num", "bin_range", "n", "n_bad", "avg_bad", "woe", "iv"});
    read.append(grp);
    clean_woe_iv(df, np.attr("nan"), read);

    py::object var_name = df["var"].attr("iloc")[py::int_(0)];

    // Per group: IV, bad rate (both rounded to 5 places) and records.
    py::list sums;
    for (const char* c : {"iv", "n", "n_bad"}) sums.append(c);
    py::object summary = df.attr("groupby")(grp)[sums].attr("sum")();
    py::object group_iv = summary["iv"];
    py::object group_rate = summary["n_bad"] / summary["n"];
    py::dict iv_dict, tr_dict, n_dict;
    {
        py::list keys = summary.attr("index").attr("tolist")();
        py::list ivs = group_iv.attr("tolist")(), rates = group_rate.attr("tolist")(),
                 counts = summary["n"].attr("tolist")();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            iv_dict[keys[i]] = vpy::round(ivs[i], 5);
            tr_dict[keys[i]] = vpy::round(rates[i], 5);
            n_dict[keys[i]] = counts[i];
        }
    }

    py::object x = df["bin_num"].attr("unique")();
    py::list ticks = bin_labels(df.attr("groupby")("bin_num")["bin_range"].attr("max")());
    py::list gs = builtins.attr("sorted")(df[grp].attr("unique")());
    const auto n_groups = static_cast<py::ssize_t>(gs.size());
    // Rows of one group in table order, renumbered from 0.
    auto rows_of = [&](py::handle g) { return df[df[grp].attr("__eq__")(g)].attr("reset_index")("drop"_a = true); };

    // Legends name the groups, whose values are often Chinese (cities, channels):
    // they are set in a 6-point copy of the module's CJK font, which also has
    // Latin letters and digits, so that no group shows as empty boxes.
    py::object legend_font = name("zhfont").attr("copy")();
    legend_font.attr("set_size")(6);

    py::object fig = plt.attr("figure")("figsize"_a = py::make_tuple(12, 5), "dpi"_a = 200);
    try {
        py::object grid = plt.attr("GridSpec")(1, 12, "wspace"_a = 0.5, "hspace"_a = 0.5);
        py::object ax_bar = plt.attr("subplot")(grid_cols(grid, py::none(), py::int_(5)));
        py::object palette = name("palette");
        py::object share_colour = palette["single_01"][py::int_(0)];
        py::object bad_colour = palette["red_list"][py::int_(2)];
        const double width = 0.9 / static_cast<double>(n_groups);
        const double bar_step = 0.5 / static_cast<double>(n_groups);
        for (py::ssize_t i = 0; i < n_groups; ++i) {
            py::object g = gs[static_cast<std::size_t>(i)];
            py::object rows = rows_of(g);
            py::object n = rows["n"];
            py::object p = n / n.attr("sum")();
            py::object left = x + py::float_(static_cast<double>(i) * (0.01 + width));
            plt.attr("bar")(left, p, "color"_a = share_colour, "align"_a = "edge", "width"_a = width,
                            "alpha"_a = opacity(0.5, bar_step, i),
                            "label"_a = fmt("{} N={:,.0f} TR={:.2%}", vpy::group_text(g), n_dict[g], tr_dict[g]));
            plt.attr("bar")(left, p * rows["avg_bad"], "color"_a = bad_colour, "align"_a = "edge", "width"_a = width,
                            "alpha"_a = 1);
        }
        py::object mid = x + py::float_(0.5);
        plt.attr("xticks")(mid, tick_labels(ticks), "fontsize"_a = 6, "rotation"_a = 45);
        plt.attr("axis")("ymin"_a = 0.0, "ymax"_a = 1);
        plt.attr("yticks")("fontsize"_a = 6);
        plt.attr("ylabel")("Proportion", "fontsize"_a = 6);
        py::object share_legend = plt.attr("legend")("loc"_a = 2, "prop"_a = legend_font);

        py::object ax_woe = plt.attr("twinx")();
        for (py::ssize_t i = 0; i < n_groups; ++i) {
            py::object g = gs[static_cast<std::size_t>(i)];
            // The groups' lines are told apart by colour (and past ten groups by style).
            const auto k = static_cast<std::size_t>(i);
            plt.attr("plot")(mid, rows_of(g)["woe"], "color"_a = vpy::group_line_colour(palette, k),
                             "linestyle"_a = vpy::group_line_style(k), "linewidth"_a = 1,
                             "alpha"_a = 1.0, "label"_a = fmt("{} IV={:.2f}", vpy::group_text(g), iv_dict[g]));
        }
        // WOE axis: at least -1 to 1, else 10 % beyond the data of all groups.
        py::object woe = df["woe"];
        plt.attr("axis")("ymin"_a = builtins.attr("min")(-1, py::float_(1.1) * woe.attr("min")()),
                         "ymax"_a = builtins.attr("max")(1, py::float_(1.1) * woe.attr("max")()));
        plt.attr("yticks")("fontsize"_a = 6);
        plt.attr("ylabel")("WOE", "fontsize"_a = 6);
        py::object line_legend = plt.attr("legend")("loc"_a = 1, "prop"_a = legend_font);

        py::object shown = vpy::truth(a["var_rename"]) ? a["var_rename"] : var_name;
        // The font first: setting it replaces the whole font, size included.
        plt.attr("title")(fmt("{!s}: IV_range={:.2f}-{:.2f}", shown, group_iv.attr("min")(), group_iv.attr("max")()),
                          "fontproperties"_a = name("zhfont"), "fontsize"_a = 12);

        // WOE texts, one column per group; the first group's rows fix the rows.
        py::object woe_texts = pd.attr("DataFrame")();
        py::object three = vpy::number_formatter(".3f");
        py::list colls;
        for (py::handle g : gs) {
            // By position within the group: the frame's own row labels need not
            // run 0..k-1 in each group (frames joined with ignore_index).
            set_column(woe_texts, g, rows_of(g)["woe"]);
            set_column(woe_texts, g, woe_texts[g].attr("map")(three));
            // Group values of any type label their column by their text form.
            colls.append(fmt("{}_woe", vpy::group_text(g)));
        }
        py::list widths = repeat(py::float_(1.0 / static_cast<double>(n_groups)), gs.size());
        side_table(grid, woe_texts.attr("values").attr("tolist")(), colls, ticks, widths);

        // Tick labels that would run into one another stand upright.
        vpy::keep_ticks_apart(fig, ax_bar);
        vpy::give_room(fig);
        save_show_close(fig, a["to_show"], a["save_dir"], a["fig_name"]);
    } catch (...) {
        plt.attr("close")(fig);
        throw;
    }
    return py::none();
}

}  // namespace

void bind_group_chart(py::module_& m) {
    vpy::def(m, "plot_woe_group",
             {vpy::arg("woe_grp_df"), vpy::arg("grp_name", py::none()), vpy::arg("var_rename", py::none()),
              vpy::arg("to_show", true), vpy::arg("save_dir", py::none()), vpy::arg("fig_name", "var_group.png")},
             vpy::cjk_chart(plot_woe_group),
             "绘制变量的分组WOE图。\n\n"
             "左侧每个分箱按分组并排画样本占比柱（坏样本部分叠画）及右轴上每组一条WOE折线，\n"
             "右侧为各分箱、各分组WOE值的表格。图大小 12 x 5 英寸（表格放不下时图形向右加宽；图例在轴内无空处时\n放到图表下方，图形随之加高），200 dpi。坐标轴范围不为图例让位。\n"
             "过长的分箱名在刻度上折行、三行后以省略号截断（表格中保留全名）。\n\n"
             "参数\n----\n"
             "woe_grp_df : pandas.DataFrame\n"
             "    一个变量的分组WOE表（align_bin_num 的结果：每组每箱一行，组内行标签 0..n-1）。\n"
             "    调用后其列名变为小写，woe 与 iv 中的无穷值被置为缺失值。\n"
             "grp_name : str\n    分组列名（小写后）；必须给出。\n"
             "var_rename : str 或 None, 默认 None\n    标题中代替变量名显示的名称。\n"
             "to_show : bool, 默认 True\n    是否显示图形（在保存之后）。\n"
             "save_dir : str 或 None, 默认 None\n    保存目录（不存在时创建，含上级目录）；为空时不保存。\n"
             "fig_name : str, 默认 \"var_group.png\"\n    保存的文件名。\n\n"
             "返回\n----\n"
             "None\n    图形在保存、显示后关闭；出错时也会关闭。\n\n"
             "示例\n----\n"
             ">>> plot_woe_group(aligned[aligned[\"VAR\"] == \"age\"], \"month\", to_show=False, save_dir=\"out\",\n"
             "...                fig_name=\"age_month.png\")");
}

}  // namespace trendcanvas
