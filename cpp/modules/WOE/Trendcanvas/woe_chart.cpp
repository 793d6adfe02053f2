// plot_woe: the WOE chart of one binned variable. Left, each bin's share of the
// rows with its bads drawn over it, and the WOE curve with a label on every
// point on a right-hand axis; right, a data table with a total row.
#include "velmora/py/pybind.hpp"
#include "velmora/py/woe_chart_style.hpp"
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

namespace trendcanvas {

namespace {

// The display table: n, p, avg_bad, lift and woe per bin and a total row, as texts.
py::list table_texts(py::handle work) {
    py::object w = py::reinterpret_borrow<py::object>(work);
    py::list cols;
    for (const char* c : {"n", "p", "avg_bad", "lift", "woe"}) cols.append(c);
    py::object disp = w[cols].attr("copy")();
    py::object n_total = w["n"].attr("sum")();
    py::list total;
    total.append(n_total);
    total.append(w["p"].attr("sum")());
    total.append(w["n_bad"].attr("sum")() / n_total);
    total.append(1);
    total.append(0);
    set_column(disp.attr("loc"), py::str("total"), total);

    py::dict texts;
    const char* specs[][2] = {{"n", ",.0f"}, {"p", ".2%"}, {"avg_bad", ".2%"}, {"lift", ".2"}, {"woe", ".3f"}};
    for (auto& s : specs) texts[s[0]] = disp[s[0]].attr("map")(vpy::number_formatter(s[1]));
    return name("pd").attr("DataFrame")(texts).attr("values").attr("tolist")();
}

py::object plot_woe(const vpy::Args& a) {
    check_chart_file(a["save_dir"], a["fig_name"]);
    py::object woe_df = a["woe_df"];
    py::object plt = name("plt");

    // The caller's frame: lower-case names, infinite WOE and IV set to 0. A table
    // that lacks a column read here is refused naming all it lacks, and one with
    // two columns of a name read here (var, woe, ...) by that name, both first.
    const std::vector<const char*> read = woe_chart_columns();
    require_chart_columns(woe_df, read, "woe_df");
    py::list read_names;
    for (const char* c : read) read_names.append(c);
    clean_woe_iv(woe_df, py::int_(0), read_names);

    // Working copy: variables in ascending order, each bin's share of its variable.
    py::list pieces;
    for (py::handle item : woe_df.attr("groupby")("var")) {
        py::object g = py::reinterpret_borrow<py::tuple>(item)[1];
        py::object n = g["n"];
        pieces.append(g.attr("assign")("p"_a = n.attr("__truediv__")(n.attr("sum")())));
    }
    py::object work = name("pd").attr("concat")(pieces).attr("copy")();

    py::object var_name = work["var"].attr("iloc")[py::int_(0)];
    py::object iv = vpy::round(work["iv"].attr("sum")(), 5);
    py::object x = work["bin_num"];
    py::list labels = bin_labels(work["bin_range"]);

    py::object fig = plt.attr("figure")("figsize"_a = py::make_tuple(12, 5), "dpi"_a = 200);
    try {
        py::object grid = plt.attr("GridSpec")(1, 12, "wspace"_a = 0.5, "hspace"_a = 0.5);
        py::object ax_bar = plt.attr("subplot")(grid_cols(grid, py::none(), py::int_(5)));
        py::object palette = name("palette");
        py::object colours = palette["single_01"];
        py::object p = work["p"];
        py::object avg_bad = work["avg_bad"];
        plt.attr("bar")(x, p, "align"_a = "edge", "width"_a = 0.985, "color"_a = colours[py::int_(0)],
                        "alpha"_a = 0.8, "label"_a = "0");
        plt.attr("bar")(x, p.attr("__mul__")(avg_bad), "align"_a = "edge", "width"_a = 0.985,
                        "color"_a = colours[py::int_(1)], "label"_a = "1");
        py::object mid = x.attr("__add__")(0.5);
        plt.attr("xticks")(mid, tick_labels(labels), "fontsize"_a = 6, "rotation"_a = 45);
        plt.attr("yticks")("fontsize"_a = 6);
        plt.attr("ylim")(0, 1);
        plt.attr("ylabel")("Proportion", "fontsize"_a = 6);
        plt.attr("legend")("loc"_a = 2, "fontsize"_a = 6);

        // WOE axis on the right: at least -1 to 1, else 10 % beyond the data.
        py::object ax_woe = plt.attr("twinx")();
        py::object woe = work["woe"];
        py::object bmin = vpy::builtins().attr("min"), bmax = vpy::builtins().attr("max");
        plt.attr("ylim")(bmin(-1, py::float_(1.1) * woe.attr("min")()), bmax(1, py::float_(1.1) * woe.attr("max")()));
        plt.attr("plot")(mid, woe, "color"_a = "black", "linewidth"_a = 1.5);
        py::dict box;
        box["boxstyle"] = "round";
        box["fc"] = "w";
        py::list xs = mid.attr("tolist")(), ws = woe.attr("tolist")(), rates = avg_bad.attr("tolist")();
        std::vector<py::object> labels_at_points;
        for (std::size_t i = 0; i < xs.size(); ++i)
            labels_at_points.push_back(ax_woe.attr("annotate")(vpy::point_label(ws[i], rates[i]),
                                                               "xy"_a = py::make_tuple(xs[i], ws[i]),
                                                               "ha"_a = "center", "va"_a = "center",
                                                               "fontsize"_a = 7, "bbox"_a = box));
        plt.attr("yticks")("fontsize"_a = 6);
        plt.attr("ylabel")("WOE (TargetRate)", "fontsize"_a = 6);
        py::object shown = vpy::truth(a["var_rename"]) ? a["var_rename"] : var_name;
        // The font first: setting it replaces the whole font, size included.
        plt.attr("title")(fmt("{}: IV={:.3f}", shown, iv), "fontproperties"_a = name("zhfont"), "fontsize"_a = 12);

        labels.append("total");
        py::list col_labels;
        for (const char* c : {"N", "Prop", "BadRate", "Lift", "WOE"}) col_labels.append(c);
        side_table(grid, table_texts(work), col_labels, labels, repeat(py::float_(0.2), 5));
        // Tick labels that would run into one another stand upright.
        vpy::keep_ticks_apart(fig, ax_bar);
        // Every text is measured where it stands now, on the renderer: the
        // figure is laid out once, for its ticks, and painted once, when saved.
        vpy::give_room(fig, fig.attr("_get_renderer")());
        // Each point's label on its point or beside it, clear of the data, the
        // legend and the other labels.
        vpy::place_point_labels(fig, ax_woe, labels_at_points, fig.attr("_get_renderer")());

        save_show_close(fig, a["to_show"], a["save_dir"], a["fig_name"]);
    } catch (...) {
        plt.attr("close")(fig);
        throw;
    }
    return py::none();
}

}  // namespace

void bind_woe_chart(py::module_& m) {
    vpy::def(m, "plot_woe",
             {vpy::arg("woe_df"), vpy::arg("var_rename", py::none()), vpy::arg("to_show", true),
              vpy::arg("save_dir", py::none()), vpy::arg("fig_name", "var.png")},
             vpy::cjk_chart(plot_woe),
             "绘制变量的WOE图。\n\n"
             "左侧为各分箱的样本占比柱（其中坏样本部分以红色叠画）及右轴的WOE折线（各点标注 WOE 与坏账率），\n"
             "右侧为含合计行的数据表（N, Prop, BadRate, Lift, WOE）。图大小 12 x 5 英寸（表格放不下时图形向右加宽），200 dpi。\n"
             "各点标注在其点上或紧靠其旁，不压住折线的点、柱顶与其他标注；放不下时字号逐步缩小（至 5 磅）、再竖排，\n"
             "仍放不下时图形加宽。\n"
             "过长的分箱名在刻度上折行、三行后以省略号截断（表格中保留全名）。\n\n"
             "参数\n----\n"
             "woe_df : pandas.DataFrame\n"
             "    变量的WOE映射表行（VAR, BIN_NUM, BIN_RANGE, N, N_BAD, AVG_BAD, LIFT, WOE, IV；大小写均可）。\n"
             "    调用后其列名变为小写，woe 与 iv 中的无穷值被置为 0。\n"
             "var_rename : str 或 None, 默认 None\n    标题中代替变量名显示的名称。\n"
             "to_show : bool, 默认 True\n    是否显示图形（在保存之后）。\n"
             "save_dir : str 或 None, 默认 None\n    保存目录（不存在时创建，含上级目录）；为空时不保存。\n"
             "fig_name : str, 默认 \"var.png\"\n    保存的文件名。\n\n"
             "返回\n----\n"
             "None\n    图形在保存、显示后关闭；出错时也会关闭。\n\n"
             "示例\n----\n"
             ">>> plot_woe(woe_mapping_table[woe_mapping_table[\"VAR\"] == \"age\"], to_show=False, save_dir=\"out\",\n"
             "...          fig_name=\"age.png\")");
}

}  // namespace trendcanvas
