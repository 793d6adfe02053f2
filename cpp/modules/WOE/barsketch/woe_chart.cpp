// plot_woe: the WOE chart of one variable from its per-bin statistics table.
// Left, each bin's share with its target share drawn over it and the WOE line
// with a boxed label per point on a right-hand axis; right, a data table with a
// total row.
#include "velmora/py/pybind.hpp"
#include "velmora/py/woe_chart_style.hpp"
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

namespace barsketch {

namespace {

// n, p, tr, lift and woe per bin and a total row, as texts, in row order.
py::list table_texts(py::handle woe_df) {
    py::object df = py::reinterpret_borrow<py::object>(woe_df);
    py::object pd = name("pd");
    py::list cols;
    for (const char* c : {"n", "p", "tr", "lift", "woe"}) cols.append(c);
    py::object tbl = df[cols].attr("copy")();
    py::object n_total = df["n"].attr("sum")();
    py::list total;
    total.append(n_total);
    total.append(df["p"].attr("sum")());
    total.append(df["n1"].attr("sum")() / n_total);
    total.append(1);
    total.append(0);
    py::list rows;
    rows.append(total);
    py::list total_label;
    total_label.append("total");
    py::list parts;
    parts.append(tbl);
    parts.append(pd.attr("DataFrame")(rows, "index"_a = total_label, "columns"_a = cols));
    tbl = pd.attr("concat")(parts);

    py::dict texts;
    const char* specs[][2] = {{"n", ",.0f"}, {"p", ".2%"}, {"tr", ".2%"}, {"lift", ".2"}, {"woe", ".3f"}};
    // Lift is shown to two significant digits, a number of any kind (integers
    // included, which that format refuses) as a float.
    tbl.attr("__setitem__")("lift", tbl["lift"].attr("astype")("float64"));
    for (auto& s : specs) texts[s[0]] = tbl[s[0]].attr("map")(vpy::number_formatter(s[1])).attr("tolist")();
    return pd.attr("DataFrame")(texts).attr("values").attr("tolist")();
}

py::object plot_woe(const vpy::Args& a) {
    vpy::require_path(a["save_dir"], "save_dir", vpy::kOrFalse);
    py::object df = a["woe_df"];
    py::object plt = name("plt");
    py::module_ builtins = vpy::builtins();
    // A table with two columns of a name read here is refused by name.
    vpy::check_labels(df, vpy::text_list({"Var_Name", "Bin_No", "Bin_Value", "n", "n1", "p", "tr", "lift", "woe", "iv"}));

    py::object var_name = df["Var_Name"].attr("iloc")[py::int_(0)];
    py::object file_name = py::str(var_name) + py::str(".png");
    if (vpy::truth(a["save_dir"])) vpy::check_chart_file_name(file_name);
    py::object iv = vpy::round(builtins.attr("sum")(df["iv"], 0), 5);
    py::object x = df["Bin_No"];
    py::list labels = bin_labels(df["Bin_Value"], vpy::kTickLabelLines);
    py::object mid = x.attr("__add__")(0.5);

    plt.attr("figure")("figsize"_a = py::make_tuple(12, 5), "dpi"_a = 200);
    py::object grid = plt.attr("GridSpec")(1, 12, "wspace"_a = 0.5, "hspace"_a = 0.5);
    py::object ax1 = plt.attr("subplot")(grid_cols(grid, py::none(), py::int_(5)));
    py::object colours = name("palette")["single_01"];
    py::object p = df["p"];
    plt.attr("bar")(x, p, "color"_a = colours[py::int_(0)], "label"_a = "0", "align"_a = "edge", "width"_a = 0.985,
                    "alpha"_a = 0.8);
    plt.attr("bar")(x, p.attr("__mul__")(df["tr"]), "color"_a = colours[py::int_(1)], "label"_a = "1",
                    "align"_a = "edge", "width"_a = 0.985);
    plt.attr("xticks")(mid, labels, "fontsize"_a = 6);
    plt.attr("yticks")("fontsize"_a = 6);
    ax1.attr("axis")("ymin"_a = 0.0, "ymax"_a = 1);
    plt.attr("ylabel")("Proportion", "fontsize"_a = 6);
    plt.attr("legend")("loc"_a = 2, "fontsize"_a = 6);

    py::object ax1_2 = plt.attr("twinx")();
    py::object woe = df["woe"];
    auto [ymin, ymax] = woe_limits(woe);
    plt.attr("axis")("ymin"_a = ymin, "ymax"_a = ymax);
    plt.attr("plot")(mid, woe, "color"_a = "black", "linewidth"_a = 1.5);
    py::dict box;
    box["boxstyle"] = "round";
    box["fc"] = "w";
    py::list xs = mid.attr("tolist")(), ws = woe.attr("tolist")(), rates = df["tr"].attr("tolist")();
    std::vector<py::object> labels_at_points;
    for (std::size_t i = 0; i < xs.size(); ++i)
        labels_at_points.push_back(ax1_2.attr("annotate")(vpy::point_label(ws[i], rates[i]),
                                                          "xy"_a = py::make_tuple(xs[i], ws[i]), "va"_a = "center",
                                                          "ha"_a = "center", "fontsize"_a = 7, "bbox"_a = box));
    plt.attr("yticks")("fontsize"_a = 6);
    ax1_2.attr("set_ylabel")("Woe (TargetRate)", "fontsize"_a = 6);
    py::object shown = vpy::truth(a["var_rename"]) ? a["var_rename"] : var_name;
    // The font first: setting it replaces the whole font, size included.
    plt.attr("title")(fmt("{!s}: IV={:.3f}", shown, iv), "fontproperties"_a = name("zhfont"), "fontsize"_a = 12);

    // The table names every bin whole, where its tick label may be cut short.
    py::list rowls = bin_labels(df["Bin_Value"]);
    rowls.append("total");
    py::list col_labels;
    for (const char* c : {"N", "Prop", "TargetRate", "Lift", "WOE"}) col_labels.append(c);
    side_table(grid, table_texts(df), col_labels, rowls, repeat(py::float_(0.2), 5));
    // Each point's label on its point or beside it, clear of the data, the
    // legend and the other labels.
    py::object fig = plt.attr("gcf")();
    vpy::keep_ticks_apart(fig, ax1);
    // Every text is measured where it stands now, on the renderer: the figure
    // is laid out once, for its ticks, and painted once, when saved.
    vpy::give_room(fig, fig.attr("_get_renderer")());
    vpy::place_point_labels(fig, ax1_2, labels_at_points, fig.attr("_get_renderer")());

    save_show_close(a["to_show"], a["save_dir"], file_name);
    return py::none();
}

}  // namespace

void bind_woe_chart(py::module_& m) {
    vpy::def(m, "plot_woe",
             {vpy::arg("woe_df"), vpy::arg("var_rename", py::none()), vpy::arg("to_show", true),
              vpy::arg("save_dir", py::none())},
             vpy::cjk_chart(plot_woe),
             "绘制变量的WOE图.\n\n"
             "各点标注在其点上或紧靠其旁, 不压住折线的点、柱顶与其他标注; 放不下时字号逐步缩小（至 5 磅）、再竖排,\n"
             "仍放不下时图形加宽.\n\n"
             "Parameters\n----------\n"
             "woe_df : pandas.DataFrame\n"
             "    WOE表（Var_Name, Bin_No, Bin_Value, n, n1, p, tr, lift, woe, iv）, 每箱一行, 按行序绘制.\n"
             "var_rename : str, default None\n"
             "    变量重命名\n"
             "to_show : bool, default True\n"
             "    是否展示图片\n"
             "save_dir : str, default None\n"
             "    结果图片存放的文件夹（不存在时创建，含上级目录）, 文件名为 <Var_Name>.png; 变量名含路径分隔符、'..' 或\n"
             "    绝对路径时引发 ValueError.");
}

}  // namespace barsketch
