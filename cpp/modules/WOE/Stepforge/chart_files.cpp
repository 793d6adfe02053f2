// The feature chart files: one PNG per fitted feature, the overall chart of the
// whole sample, the grouped chart of a group column, or the small-multiples
// chart; the finishing steps (axes, ticks, title, file, log line) are shared.
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "charts.hpp"
#include "group_chart.hpp"
#include "binner.hpp"
#include "velmora/kernels/stepforge_charts.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <vector>

namespace stepforge {

namespace {

namespace kern = velmora::kernels;

// Boxes of the overall chart: every normal bin, then every special bin, each
// joined to its own WOE point.
// What the layout step keeps readable: the boxes, other texts they must not
// cover, and whether the legend hangs from the share axis's top.
struct Readable {
    std::vector<py::object> boxes, also;
    bool legend_at_top = false;
};

void overall_boxes(const BinPanel& p, const ShareArrays& s, py::handle woe_n, py::handle br_n, py::handle woe_sv,
                   py::handle br_sv, py::handle ax_bar, py::handle ax_woe, double top, Readable& out) {
    auto box = [&](py::handle xi, py::handle wv, py::handle br, py::handle pg, py::handle pb, py::handle lv,
                   py::handle pn, bool special) {
        const std::string label_txt = box_text(wv, br, lv, pn);
        const BoxPlace place = place_box(vpy::as_double(pg) + vpy::as_double(pb), top);
        py::dict bbox = special ? kw({{"boxstyle", py::str("round,pad=0.3")}, {"fc", py::str("#F5EEF8")},
                                      {"ec", py::str(kSvWoe)}, {"lw", py::float_(0.9)}, {"zorder", py::int_(10)}})
                                : kw({{"boxstyle", py::str("round,pad=0.3")}, {"fc", py::str("white")},
                                      {"ec", py::str("black")}, {"lw", py::float_(0.8)}, {"zorder", py::int_(10)}});
        py::dict arrow = kw({{"arrowstyle", py::str("-")}, {"color", py::str(special ? kSvWoe : "black")},
                             {"lw", py::float_(0.8)}});
        out.boxes.push_back(ax_bar.attr("annotate")(label_txt, "xy"_a = py::make_tuple(xi, wv),
                                "xycoords"_a = py::make_tuple("data", ax_woe.attr("transData")),
                                "xytext"_a = py::make_tuple(xi, place.y),
                                "textcoords"_a = py::make_tuple("data", ax_bar.attr("transData")), "fontsize"_a = 7.0,
                                "va"_a = place.va, "ha"_a = "center", "zorder"_a = 10, "bbox"_a = bbox,
                                "arrowprops"_a = arrow));
    };
    py::list lift_nn = optional_values(p.normal_df, p.n_normal, "lift");
    py::list pct_n_nn = optional_values(p.normal_df, p.n_normal, "pct_n");
    for (long xi = 0; xi < p.n_normal; ++xi) {
        py::int_ i(xi);
        box(i, woe_n[i], br_n[i], s.good_n[i], s.bad_n[i], lift_nn[static_cast<std::size_t>(xi)],
            pct_n_nn[static_cast<std::size_t>(xi)], false);
    }
    py::list lift_sv2 = optional_values(p.sv_df, p.n_sv, "lift");
    py::list pct_n_sv2 = optional_values(p.sv_df, p.n_sv, "pct_n");
    for (long xi = 0; xi < p.n_sv; ++xi) {
        py::int_ i(xi);
        box(py::int_(p.n_normal + xi), woe_sv[i], br_sv[i], s.good_sv[i], s.bad_sv[i],
            lift_sv2[static_cast<std::size_t>(xi)], pct_n_sv2[static_cast<std::size_t>(xi)], true);
    }
}

// The overall chart after the figure: bars, separator, WOE lines, boxes, legend.
std::string draw_overall(py::handle feat, const BinPanel& p, const ShareArrays& s, py::handle iv_overall,
                         py::handle ax_bar, py::handle ax_woe, Readable& out) {
    if (p.n_normal > 0) {
        ax_bar.attr("bar")(p.x_normal, s.good_n, "color"_a = kGoodColor, "alpha"_a = 0.85, "label"_a = "0",
                           "width"_a = 0.6, "zorder"_a = 2);
        ax_bar.attr("bar")(p.x_normal, s.bad_n, "bottom"_a = s.good_n, "color"_a = kBadColor, "alpha"_a = 0.85,
                           "label"_a = "1", "width"_a = 0.6, "zorder"_a = 2);
    }
    if (p.n_sv > 0) {
        ax_bar.attr("bar")(p.x_sv, s.good_sv, "color"_a = kSvGood, "alpha"_a = 0.85, "width"_a = 0.6, "zorder"_a = 2,
                           "edgecolor"_a = "#888", "linewidth"_a = 1.2, "linestyle"_a = "--");
        ax_bar.attr("bar")(p.x_sv, s.bad_sv, "bottom"_a = s.good_sv, "color"_a = kSvBad, "alpha"_a = 0.85,
                           "width"_a = 0.6, "zorder"_a = 2, "edgecolor"_a = "#888", "linewidth"_a = 1.2,
                           "linestyle"_a = "--");
        ax_bar.attr("axvline")("x"_a = p.n_normal - 0.5, "color"_a = "#888", "linewidth"_a = 1.2, "linestyle"_a = ":",
                               "zorder"_a = 3);
    }
    // The share axis holds the tallest stacked bar; the boxes, the "Special" mark
    // and the legend follow its top.
    const double top = share_top(ax_bar);
    if (p.n_sv > 0)
        out.also.push_back(ax_bar.attr("text")(p.n_normal - 0.35, 0.93 * top, "Special", "fontsize"_a = 8,
                                               "color"_a = kSvWoe, "va"_a = "top",
                                               "transform"_a = ax_bar.attr("transData")));
    py::object woe_n = column_values(p.normal_df, p.n_normal, "woe");
    py::object br_n = column_values(p.normal_df, p.n_normal, "bad_rate");
    if (p.n_normal > 0)
        ax_woe.attr("plot")(p.x_normal, woe_n, "color"_a = kWoeColor, "marker"_a = "o", "linewidth"_a = 2,
                            "markersize"_a = 6, "zorder"_a = 5);
    py::object woe_sv = column_values(p.sv_df, p.n_sv, "woe");
    py::object br_sv = column_values(p.sv_df, p.n_sv, "bad_rate");
    if (p.n_sv > 0)
        ax_woe.attr("plot")(p.x_sv, woe_sv, "color"_a = kSvWoe, "marker"_a = "D", "linewidth"_a = 1.5,
                            "markersize"_a = 6, "linestyle"_a = "--", "zorder"_a = 5);

    overall_boxes(p, s, woe_n, br_n, woe_sv, br_sv, ax_bar, ax_woe, top, out);

    py::tuple hl = ax_bar.attr("get_legend_handles_labels")();
    out.legend_at_top = p.n_sv > 0;
    if (p.n_sv > 0)
        ax_bar.attr("legend")(hl[0], hl[1], "loc"_a = "upper right",
                              "bbox_to_anchor"_a = py::make_tuple(p.n_total - 1.0, top),
                              "bbox_transform"_a = ax_bar.attr("transData"), "fontsize"_a = 8.0, "framealpha"_a = 0.88,
                              "ncol"_a = 2, "borderpad"_a = 0.35, "handlelength"_a = 1.2);
    else
        ax_bar.attr("legend")(hl[0], hl[1], "loc"_a = "upper right", "fontsize"_a = 8.0, "framealpha"_a = 0.88,
                              "title"_a = "Target", "title_fontsize"_a = 8.0, "ncol"_a = 2, "borderpad"_a = 0.35);
    ax_woe.attr("set_ylabel")("WOE (TargetRate)", "fontsize"_a = 9, "color"_a = "#333");
    return vpy::str(feat) + ":  IV=" + vpy::str(vpy::format(iv_overall, ".3f"));
}

// The "Special" caption of a grouped chart stands right of the separator, inside
// the axes: where the special bins leave it too little room at its place, it
// moves left to just beside the separator, and where even that is too narrow it
// stands upright there (read bottom to top, hanging from the same height).
void keep_caption_inside(py::handle fig, py::handle ax_bar, double separator) {
    py::object renderer = vpy::layout_renderer(fig);
    const double pad = 2.0 * vpy::as_double(fig.attr("dpi")) / 72.0;
    const double right = vpy::rect_of(ax_bar.attr("bbox")).x1 - pad;
    for (py::handle t : ax_bar.attr("texts")) {
        if (vpy::str(t.attr("get_text")()) != "Special") continue;
        if (vpy::extent(t, renderer).x1 <= right) continue;
        py::object to_px = ax_bar.attr("transData");
        py::tuple pos = py::tuple(t.attr("get_position")());
        const double y = vpy::as_double(pos[1]);
        py::object at = to_px.attr("transform")(py::make_tuple(separator, y));
        py::object back = to_px.attr("inverted")().attr("transform")(
            py::make_tuple(vpy::as_double(at[py::int_(0)]) + pad, vpy::as_double(at[py::int_(1)])));
        t.attr("set_x")(back[py::int_(0)]);
        if (vpy::extent(t, renderer).x1 > right) t.attr("set_rotation")(90);
    }
}

// Axes, ticks, title and layout of either chart. False when the chart needs
// more room: a box left across the separator from its bin, or a grouped
// chart's legend that leaves the plot too narrow. Unless this is the `last`
// size tried, the chart is then drawn again larger, and the rest of the layout
// is not made.
bool lay_out_chart(py::module_& plt, py::handle fig, py::handle ax_bar, py::handle ax_woe, const BinPanel& p,
                   const std::string& title, py::handle group_name, const Readable& keep, bool last) {
    py::list labels = wrapped_labels(p, 14);
    ax_bar.attr("set_xlim")(-0.5, p.n_total - 0.5);
    ax_bar.attr("set_ylim")(0, share_top(ax_bar));
    std::vector<double> pts;
    for (py::handle line : ax_woe.attr("get_lines")()) {
        vpy::DoubleColumn y = vpy::read_doubles(
            vpy::numpy().attr("asarray")(line.attr("get_ydata")(), "dtype"_a = "float64"));
        pts.insert(pts.end(), y.data, y.data + y.size);
    }
    double lo = -1.0, hi = 1.0;
    kern::woe_axis_range(pts.data(), pts.size(), lo, hi);
    ax_woe.attr("set_ylim")(lo, hi);
    ax_woe.attr("axhline")(0, "color"_a = "gray", "linewidth"_a = 0.6, "linestyle"_a = "--", "zorder"_a = 1);
    ax_bar.attr("set_xticks")(p.x_all);
    ax_bar.attr("set_xticklabels")(labels, "fontsize"_a = 8, "rotation"_a = 30, "ha"_a = "right");
    ax_bar.attr("set_ylabel")("Proportion", "fontsize"_a = 9);
    ax_bar.attr("yaxis").attr("set_major_formatter")(
        vpy::import("matplotlib.ticker").attr("PercentFormatter")("xmax"_a = 1, "decimals"_a = 0));
    ax_bar.attr("tick_params")("axis"_a = "y", "labelsize"_a = 8);
    ax_woe.attr("tick_params")("axis"_a = "y", "labelsize"_a = 8);
    ax_bar.attr("grid")("axis"_a = "y", "alpha"_a = 0.3, "zorder"_a = 0);
    ax_bar.attr("set_axisbelow")(true);
    plt.attr("title")(title, "fontsize"_a = 11, "fontweight"_a = "bold", "pad"_a = 10);
    // A grouped chart's legend stands beside the plot, at the figure's right
    // side: the layout leaves it out and gives the plot all the room left of it.
    // One that would take more than half the figure's width leaves the plot too
    // narrow: the chart counts as crowded and grows.
    py::object legend = ax_bar.attr("get_legend")();
    const bool beside = !group_name.is_none() && !legend.is_none();
    bool legend_fits = true;
    auto lay_out = [&] {
        if (!beside) {
            vpy::tight_layout(fig);
            return;
        }
        legend.attr("set_in_layout")(false);
        // Only the legend's size is read: its texts and keys are measured as
        // they stand, without laying out the figure.
        py::object renderer = fig.attr("_get_renderer")();
        if (!py::hasattr(renderer, "_draw_disabled")) renderer = vpy::layout_renderer(fig);
        const double fw = vpy::as_double(fig.attr("bbox").attr("width"));
        const double pad = 6.0 * vpy::as_double(fig.attr("dpi")) / 72.0;
        const vpy::Rect box = vpy::rect_of(legend.attr("get_window_extent")(renderer));
        const double fh = vpy::as_double(fig.attr("bbox").attr("height"));
        const double right = 1.0 - (box.x1 - box.x0 + 2.0 * pad) / fw;
        legend_fits = right >= 0.5 && box.y1 - box.y0 + 2.0 * pad <= fh;
        vpy::tight_layout(fig, kw({{"rect", py::list(py::make_tuple(0, 0, std::max(right, 0.5), 1))}}));
        // Its left side just right of the layout's room, its middle at the figure's.
        const vpy::Rect frame = vpy::rect_of(ax_bar.attr("bbox"));
        if (frame.x1 - frame.x0 > 0 && frame.y1 - frame.y0 > 0)
            legend.attr("set_bbox_to_anchor")(
                py::make_tuple((std::max(right, 0.5) * fw + pad - frame.x0) / (frame.x1 - frame.x0),
                               (fh / 2 - frame.y0) / (frame.y1 - frame.y0)),
                "transform"_a = ax_bar.attr("transAxes"));
    };
    lay_out();
    py::object drawn = py::none();
    if (vpy::keep_ticks_apart(fig, ax_bar, &drawn)) lay_out();
    bool sides_kept = legend_fits;
    if (group_name.is_none()) {
        const double anchor_x = static_cast<double>(p.n_total) - 1.0;
        sides_kept = keep_chart_readable(fig, ax_bar, ax_woe, legend, keep.legend_at_top ? &anchor_x : nullptr,
                                         keep.boxes, keep.also, drawn,
                                         p.n_sv > 0 ? static_cast<double>(p.n_normal) - 0.5 : std::nan(""), &drawn);
    } else if (!legend.is_none()) {
        // The legend beside the chart starts right of the WOE axis's label.
        py::object at = legend.attr("get_bbox_to_anchor")().attr("transformed")(
            ax_bar.attr("transAxes").attr("inverted")());
        vpy::keep_legend_right_of(fig, legend, ax_woe.attr("yaxis").attr("label"), ax_bar,
                                  vpy::as_double(at.attr("x0")), vpy::as_double(at.attr("y0")));
    }
    if (!sides_kept && !last) return false;
    vpy::give_room(fig, group_name.is_none() ? drawn : py::none());
    if (!group_name.is_none() && p.n_sv > 0) keep_caption_inside(fig, ax_bar, static_cast<double>(p.n_normal) - 0.5);
    // Laid out, the legend counts again: the saved file's tight box keeps it.
    if (beside) legend.attr("set_in_layout")(true);
    return sides_kept;
}

// The file and log line of either chart; the figure is closed.
void save_chart(py::module_& plt, py::handle fig, py::handle feat, py::handle group_name, py::handle graph_path,
                py::handle dpi) {
    std::string suffix;
    if (PyUnicode_Check(group_name.ptr()) && py::len(group_name) > 0) suffix = "_by_" + safe_stem(group_name);
    py::object out_file = vpy::import("os").attr("path").attr("join")(graph_path, safe_stem(feat) + suffix + ".png");
    vpy::savefig(fig, out_file, kw({{"dpi", py::reinterpret_borrow<py::object>(dpi)}, {"bbox_inches", py::str("tight")}}));
    plt.attr("close")(fig);
    vpy::log_info(vpy::this_module().attr("logger"), "  [plot_woe_graph] " + vpy::str(out_file));
}

py::object plot_woe_graph(const vpy::Args& a) {
    vpy::require_str(a["graph_path"], "graph_path");
    vpy::require_str(a["group_name"], "group_name", true);
    py::object dpi = vpy::as_int(a["dpi"], "dpi");
    vpy::require_tuple(a["figsize"], "figsize");
    vpy::require_str(a["bar_mode"], "bar_mode");
    py::object self = a["self"];
    py::object graph_path = a["graph_path"], group_name = a["group_name"], df_group = a["_df_for_group"];
    py::object figsize = a["figsize"], bar_mode = a["bar_mode"];

    self.attr("_check_fitted")();
    py::set modes;
    for (const char* m : {"pooled", "clustered", "small_multiples"}) modes.add(py::str(m));
    if (!modes.contains(bar_mode))
        throw py::value_error("bar_mode 必须是 " + vpy::repr(modes) + " 之一，收到: " + vpy::repr(bar_mode));
    py::dict bins_dict = self.attr("get_final_bins")();
    // The group charts read the group, the target and each feature from the group
    // frame by label: one that names several of its columns is refused before any
    // chart is drawn.
    if (!group_name.is_none()) {
        py::list read;
        read.append(group_name);
        read.append(binner_target(self));
        for (auto item : bins_dict) read.append(item.first);
        vpy::check_labels(df_group, read);
        // A group frame without rows has no group line to draw.
        vpy::require_rows(df_group, "_df_for_group");
        // Its target is refused as fitting refuses it, before a folder or a figure is made.
        py::object target = binner_target(self);
        if (py::isinstance(df_group, vpy::pandas().attr("DataFrame")) &&
            vpy::truth(df_group.attr("columns").attr("__contains__")(target)))
            check_target_column(df_group, target);
        // So is a numeric feature that holds texts or dates there (as fitting refuses it): the
        // group lines place its rows into the fitted bins as numbers.
        if (py::isinstance(df_group, vpy::pandas().attr("DataFrame"))) {
            py::object results = self.attr("_results");
            for (auto item : bins_dict) {
                py::handle feat = item.first;
                py::object is_cat = results[feat].attr("get")("is_categorical");
                if ((!is_cat.is_none() && vpy::truth(is_cat)) ||
                    !vpy::truth(df_group.attr("columns").attr("__contains__")(feat)))
                    continue;
                read_feature_numbers(df_group, feat);
            }
        }
    }
    vpy::import("os").attr("makedirs")(graph_path, "exist_ok"_a = true);
    py::module_ plt = vpy::import("matplotlib.pyplot");
    py::object results = self.attr("_results");
    const std::string mode = vpy::str(bar_mode);

    // Chinese feature names and categories fall back to the package's CJK font.
    with_cjk_fallback([&] {
        for (auto item : bins_dict) {
            py::handle feat = item.first;
            py::object vr = results[feat];
            BinPanel p = split_panel(item.second, true);
            py::object iv_overall = vr[py::str("iv")];
            if (!group_name.is_none() && mode == "small_multiples") {
                self.attr("_plot_feat_small_multiples")(feat, p.normal_df, p.sv_df, p.n_normal, p.n_sv, p.n_total,
                                                        p.x_normal, p.x_sv, p.x_all, group_name, df_group, graph_path,
                                                        dpi, figsize, kGoodColor, kBadColor, kSvGood, kSvBad, kSvWoe);
                continue;
            }
            py::tuple fa = plt.attr("subplots")("figsize"_a = figsize);
            py::object fig = fa[0], ax_bar = fa[1];
            try {
                // A size too small for the chart's texts (many bins, long names) grows
                // by a quarter at a time until they have room, the figure drawn afresh.
                py::sequence size = py::reinterpret_borrow<py::sequence>(figsize);
                const double width = vpy::as_double(size[0]), height = vpy::as_double(size[1]);
                bool astray = false;  // a box left across the separator, or the plot too narrow beside its legend
                const bool drawn = draw_with_room(fig, [&](int grown) {
                    if (grown > 0) {
                        const double scale = std::pow(kGrowth, grown);
                        fig.attr("clear")();
                        fig.attr("set_size_inches")(width * scale, height * scale);
                        ax_bar = fig.attr("add_subplot")();
                    }
                    py::object ax_woe = ax_bar.attr("twinx")();
                    ShareArrays s;
                    s.bad_n = column_values(p.normal_df, p.n_normal, "pct_bad");
                    s.good_n = column_values(p.normal_df, p.n_normal, "pct_good");
                    s.bad_sv = column_values(p.sv_df, p.n_sv, "pct_bad");
                    s.good_sv = column_values(p.sv_df, p.n_sv, "pct_good");
                    std::string title;
                    Readable keep;
                    if (group_name.is_none()) {
                        title = draw_overall(feat, p, s, iv_overall, ax_bar, ax_woe, keep);
                    } else {
                        GroupChart g{self, feat, vr, p, fig, ax_bar, ax_woe, group_name, df_group, mode};
                        std::optional<std::string> t = draw_grouped(g);
                        if (!t) return false;  // the group check closed the figure
                        title = *t;
                    }
                    astray = !lay_out_chart(plt, fig, ax_bar, ax_woe, p, title, group_name, keep, grown == kMaxGrowth);
                    return true;
                }, &astray);
                if (!drawn) continue;
                save_chart(plt, fig, feat, group_name, graph_path, dpi);
            } catch (...) {
                // A chart that fails leaves no figure behind; the error itself reaches the caller.
                try {
                    plt.attr("close")(fig);
                } catch (py::error_already_set&) {
                }
                throw;
            }
        }
    });
    vpy::log_info(vpy::this_module().attr("logger"), "[plot_woe_graph] 全部图表已保存至: " + vpy::str(graph_path));
    return py::none();
}

}  // namespace

void add_plot_woe_graph(vpy::ClassBuilder& cls) {
    cls.method("plot_woe_graph",
               {vpy::arg("self"), vpy::arg("graph_path"), vpy::arg("group_name", py::none()),
                vpy::arg("_df_for_group", py::none()), vpy::arg("dpi", 150),
                vpy::arg("figsize", py::make_tuple(9, 6), "(9, 6)"), vpy::arg("bar_mode", "clustered")},
               plot_woe_graph,
               "Save one PNG chart per fitted feature in the folder `graph_path` (created when missing).\n\n"
               "Without group_name: <feature>.png, stacked good/bad share bars per bin with the special bins\n"
               "after a dotted separator, WOE lines and one box per bin. With group_name (a column of\n"
               "_df_for_group): <feature>_by_<group>.png with one WOE line per group value over pooled or\n"
               "clustered share bars (bar_mode 'pooled' / 'clustered'), or the small-multiples chart\n"
               "('small_multiples'). '/' and '\\' in the names become '_' in the file names. A figsize too\n"
               "small for a chart's texts (many bins, long names) grows, a quarter at a time, to the smallest\n"
               "size at which none of them covers another or a WOE point.");
}

}  // namespace stepforge
