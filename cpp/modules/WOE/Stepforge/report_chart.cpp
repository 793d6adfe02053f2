// The report chart of one feature: stacked good/bad share bars per bin with the
// special bins after a dotted separator, WOE lines on a twin axis, one box per
// bin with its WOE, bad rate and lift, rendered into PNG bytes in memory.
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "charts.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <vector>

namespace stepforge {

namespace {

// Each call builds a new figure and returns it as PNG bytes in memory. The registered method runs
// render_woe_chart, which hands draw_woe_chart to with_cjk_fallback; png_bytes ends both the empty
// and the full path. BinPanel p carries the two tables, their counts and the bin positions through
// the drawing, normal bins first and special bins straight after them. The order matters: bars fix
// the share axis's top, lines fix the WOE range, boxes need both, and the spacing steps come last
// because they work on the finished layout.
py::object png_bytes(py::module_& plt, py::handle fig, py::handle dpi) {
    py::object buf = vpy::import("io").attr("BytesIO")();
    // pyplot's savefig writes its current figure, not the `fig` argument, so `fig` must still be
    // the current one here. The tight bounding box fits the image to what is drawn, so its pixel
    // size is not exactly figsize times dpi.
    plt.attr("savefig")(buf, "format"_a = "png", "dpi"_a = dpi, "bbox_inches"_a = "tight");
    plt.attr("close")(fig);
    // Writing leaves the buffer's position at its end; without the rewind a caller's read() would
    // return nothing.
    buf.attr("seek")(0);
    return buf;
}

// One box: the bin's numbers, joined by a plain line to its WOE point (to the
// WOE axis's top, `woe_top`, for a bin without a WOE).
py::object annotate(py::handle ax_b, py::handle ax_w, double top, double woe_top, py::handle xi, py::handle wv,
                    py::handle br, py::handle pt_good, py::handle pt_bad, py::handle lift, py::handle pct_n,
                    const char* fc, const char* ec) {
    const std::string label_txt = box_text(wv, br, lift, pct_n);
    // The sum of the two shares is the height of the bin's stacked bar, and the box is placed from
    // that height and the axis top.
    const BoxPlace place = place_box(vpy::as_double(pt_good) + vpy::as_double(pt_bad), top);
    const double w = vpy::as_double(wv);
    // The two ends use different scales: the connector's end is in WOE axis units, the text in
    // share axis units. The same xi serves both because twin axes share x. Both transforms are
    // passed as live objects, so limits set after this call still apply when the figure is drawn.
    return ax_b.attr("annotate")(
        label_txt, "xy"_a = py::make_tuple(xi, std::isnan(w) ? woe_top : w),
        "xycoords"_a = py::make_tuple("data", ax_w.attr("transData")),
        "xytext"_a = py::make_tuple(xi, place.y), "textcoords"_a = py::make_tuple("data", ax_b.attr("transData")),
        "fontsize"_a = 6.5, "va"_a = place.va, "ha"_a = "center",
        "bbox"_a = kw({{"boxstyle", py::str("round,pad=0.3")}, {"fc", py::str(fc)}, {"ec", py::str(ec)},
                       {"lw", py::float_(0.7)}}),
        "arrowprops"_a = kw({{"arrowstyle", py::str("-")}, {"color", py::str(ec)}, {"lw", py::float_(0.7)}}));
}

py::object draw_woe_chart(const vpy::Args& a) {
    // The arguments are checked before pyplot is imported, so a wrong type raises before a figure
    // exists.
    vpy::require_str(a["feat"], "feat");
    vpy::require_dict(a["vr"], "vr");
    vpy::require_tuple(a["figsize"], "figsize");
    py::object dpi = vpy::as_int(a["dpi"], "dpi");
    py::object feat = a["feat"], vr = a["vr"], figsize = a["figsize"];
    py::module_ plt = vpy::import("matplotlib.pyplot");
    py::module_ np = vpy::numpy();

    BinPanel p;
    p.normal_df = a["normal_df"];
    p.sv_df = a["sv_df"];
    p.n_normal = static_cast<long>(py::len(p.normal_df));
    p.n_sv = static_cast<long>(py::len(p.sv_df));
    p.n_total = p.n_normal + p.n_sv;

    // Without bins the x limits set below would both be -0.5, a range of no width. This path also
    // never reads the record's iv.
    if (p.n_total == 0) {
        py::tuple fa = plt.attr("subplots")("figsize"_a = figsize);
        fa[1].attr("text")(0.5, 0.5, "No data", "ha"_a = "center", "va"_a = "center");
        return png_bytes(plt, fa[0], dpi);
    }

    py::tuple fa = plt.attr("subplots")("figsize"_a = figsize);
    py::object fig = fa[0], ax_bar = fa[1];
    py::object ax_woe = ax_bar.attr("twinx")();
    p.x_normal = np.attr("arange")(p.n_normal);
    // Special bins continue the numbering of the normal ones: with 5 normal and 2 special bins,
    // x_normal is 0 to 4, x_sv is 5 and 6, and x_all is 0 to 6.
    p.x_sv = np.attr("arange")(p.n_normal, p.n_total);
    p.x_all = np.attr("arange")(p.n_total);

    py::object pct_bad_n = column_values(p.normal_df, p.n_normal, "pct_bad");
    py::object pct_good_n = column_values(p.normal_df, p.n_normal, "pct_good");
    // An empty table draws no bars and so adds no entry to the legend.
    if (p.n_normal > 0) {
        ax_bar.attr("bar")(p.x_normal, pct_good_n, "color"_a = kGoodColor, "alpha"_a = 0.85, "label"_a = "0 (Good)",
                           "width"_a = 0.6, "zorder"_a = 2);
        // The bad share starts where the good share ends: good 0.12 and bad 0.30 fill 0 to 0.12
        // and 0.12 to 0.42.
        ax_bar.attr("bar")(p.x_normal, pct_bad_n, "bottom"_a = pct_good_n, "color"_a = kBadColor, "alpha"_a = 0.85,
                           "label"_a = "1 (Bad)", "width"_a = 0.6, "zorder"_a = 2);
    }
    py::object pct_bad_sv = column_values(p.sv_df, p.n_sv, "pct_bad");
    py::object pct_good_sv = column_values(p.sv_df, p.n_sv, "pct_good");
    if (p.n_sv > 0) {
        ax_bar.attr("bar")(p.x_sv, pct_good_sv, "color"_a = kSvGood, "alpha"_a = 0.85, "width"_a = 0.6,
                           "zorder"_a = 2, "edgecolor"_a = "#888", "linewidth"_a = 1.2, "linestyle"_a = "--",
                           "label"_a = "0 (sv)");
        ax_bar.attr("bar")(p.x_sv, pct_bad_sv, "bottom"_a = pct_good_sv, "color"_a = kSvBad, "alpha"_a = 0.85,
                           "width"_a = 0.6, "zorder"_a = 2, "edgecolor"_a = "#888", "linewidth"_a = 1.2,
                           "linestyle"_a = "--", "label"_a = "1 (sv)");
        // Half a unit before the first special bin, so 4.5 with 5 normal bins. The label's leading
        // underscore keeps the line out of the legend.
        ax_bar.attr("axvline")("x"_a = p.n_normal - 0.5, "color"_a = "#888", "linewidth"_a = 1.2, "linestyle"_a = ":",
                               "zorder"_a = 3, "label"_a = "_nolegend_");
    }
    // The share axis holds the tallest stacked bar; the boxes, the "Special" mark
    // and the legend follow its top.
    const double top = share_top(ax_bar);
    // Texts other than the boxes that the final spacing step must also know about.
    std::vector<py::object> also;
    // The mark starts just right of the separator, at 4.65 for a separator at 4.5, and hangs down
    // from 93% of the axis height.
    if (p.n_sv > 0)
        also.push_back(ax_bar.attr("text")(p.n_normal - 0.35, 0.93 * top, "Special",
                                           "transform"_a = ax_bar.attr("transData"), "fontsize"_a = 7.5,
                                           "color"_a = kSvWoe, "va"_a = "top"));
    py::object woe_n = column_values(p.normal_df, p.n_normal, "woe");
    py::object br_n = column_values(p.normal_df, p.n_normal, "bad_rate");
    if (p.n_normal > 0)
        ax_woe.attr("plot")(p.x_normal, woe_n, "color"_a = kWoeColor, "marker"_a = "o", "linewidth"_a = 2,
                            "markersize"_a = 6, "zorder"_a = 5, "label"_a = "WOE (normal)");
    py::object woe_sv = column_values(p.sv_df, p.n_sv, "woe");
    py::object br_sv = column_values(p.sv_df, p.n_sv, "bad_rate");
    if (p.n_sv > 0)
        ax_woe.attr("plot")(p.x_sv, woe_sv, "color"_a = kSvWoe, "marker"_a = "D", "linewidth"_a = 1.5,
                            "markersize"_a = 6, "linestyle"_a = "--", "zorder"_a = 5, "label"_a = "WOE (special)");

    // The WOE axis holds every point; then the boxes: every normal bin, then every special bin.
    report_woe_range(ax_woe);
    // Read only after the WOE range is set, since connectors of bins without a WOE end at this
    // value.
    const double woe_top = vpy::as_double(py::tuple(ax_woe.attr("get_ylim")())[1]);
    py::list lift_n = optional_values(p.normal_df, p.n_normal, "lift");
    py::list pct_n_n = optional_values(p.normal_df, p.n_normal, "pct_n");
    std::vector<py::object> boxes;
    for (long xi = 0; xi < p.n_normal; ++xi)
        boxes.push_back(annotate(ax_bar, ax_woe, top, woe_top, py::int_(xi), woe_n[py::int_(xi)],
                                 br_n[py::int_(xi)], pct_good_n[py::int_(xi)], pct_bad_n[py::int_(xi)],
                                 lift_n[static_cast<std::size_t>(xi)], pct_n_n[static_cast<std::size_t>(xi)],
                                 "white", "black"));
    py::list lift_sv = optional_values(p.sv_df, p.n_sv, "lift");
    py::list pct_n_sv = optional_values(p.sv_df, p.n_sv, "pct_n");
    // j counts rows within the special table, while the box stands at x_sv[j]: with 5 normal bins,
    // j = 1 is drawn at x = 6.
    for (long j = 0; j < p.n_sv; ++j) {
        py::int_ jj(j);
        boxes.push_back(annotate(ax_bar, ax_woe, top, woe_top, p.x_sv[jj], woe_sv[jj], br_sv[jj], pct_good_sv[jj],
                                 pct_bad_sv[jj], lift_sv[static_cast<std::size_t>(j)],
                                 pct_n_sv[static_cast<std::size_t>(j)], "#F5EEF8", "#8E44AD"));
    }

    py::list labels = wrapped_labels(p, 13);
    // Half a unit of margin keeps the outer bars whole: with 7 bins the axis ends at 6.5 and the
    // last bar, 0.6 wide, at 6.3.
    ax_bar.attr("set_xlim")(-0.5, p.n_total - 0.5);
    // The limit must be the same `top` that the boxes and the mark were placed by.
    ax_bar.attr("set_ylim")(0, top);
    ax_woe.attr("axhline")(0, "color"_a = "gray", "linewidth"_a = 0.6, "linestyle"_a = "--", "zorder"_a = 1);
    // Positions come before labels, and there must be one label per position, or matplotlib
    // rejects the labels.
    ax_bar.attr("set_xticks")(p.x_all);
    ax_bar.attr("set_xticklabels")(labels, "fontsize"_a = 7.5, "rotation"_a = 30, "ha"_a = "right");
    ax_bar.attr("set_ylabel")("Proportion", "fontsize"_a = 9);
    // Shares are fractions, so xmax=1 makes 0.25 print as 25%.
    ax_bar.attr("yaxis").attr("set_major_formatter")(
        vpy::import("matplotlib.ticker").attr("PercentFormatter")("xmax"_a = 1, "decimals"_a = 0));
    ax_bar.attr("tick_params")("axis"_a = "y", "labelsize"_a = 8);
    ax_woe.attr("set_ylabel")("WOE", "fontsize"_a = 9, "color"_a = "#333");
    ax_woe.attr("tick_params")("axis"_a = "y", "labelsize"_a = 8);
    ax_bar.attr("grid")("axis"_a = "y", "alpha"_a = 0.3, "zorder"_a = 0);
    ax_bar.attr("set_axisbelow")(true);

    // This returns the entries of the share axis alone; the WOE lines belong to the twin axis and
    // are added by hand below.
    py::tuple hl = ax_bar.attr("get_legend_handles_labels")();
    py::list handles(hl[0]), legend_labels(hl[1]);
    py::object legend;
    if (p.n_sv > 0) {
        for (py::handle line : ax_woe.attr("get_lines")()) {
            py::object lab = line.attr("get_label")();
            // matplotlib gives unlabelled lines a label starting with an underscore, so this skips
            // the zero line and keeps the WOE lines.
            if (vpy::truth(lab.attr("startswith")("_"))) continue;
            handles.append(line);
            legend_labels.append(lab);
        }
        // The legend's upper right corner is tied to data coordinates, the centre of the last bin
        // at the axis top: x = 6 with 7 bins.
        legend = ax_bar.attr("legend")(handles, legend_labels, "loc"_a = "upper right",
                              "bbox_to_anchor"_a = py::make_tuple(p.n_total - 1.0, top),
                              "bbox_transform"_a = ax_bar.attr("transData"), "fontsize"_a = 7.0,
                              "framealpha"_a = 0.88, "ncol"_a = 2, "borderpad"_a = 0.35, "handlelength"_a = 1.2);
    } else {
        legend = ax_bar.attr("legend")(handles, legend_labels, "loc"_a = "upper right", "fontsize"_a = 7.0,
                              "framealpha"_a = 0.85, "title"_a = "Target", "title_fontsize"_a = 7.0, "ncol"_a = 2,
                              "borderpad"_a = 0.35, "handlelength"_a = 1.2);
    }

    py::object iv_total = vr[py::str("iv")];
    plt.attr("title")(vpy::str(feat) + ":  IV=" + vpy::str(vpy::format(iv_total, ".3f")), "fontsize"_a = 11,
                      "fontweight"_a = "bold", "pad"_a = 8);
    plt.attr("tight_layout")();
    py::object drawn = py::none();
    // When tick labels were changed their extents differ, so the layout is computed again. `drawn`
    // is handed from step to step, through a pointer where a step may replace it.
    if (vpy::keep_ticks_apart(fig, ax_bar, &drawn)) plt.attr("tight_layout")();
    const double anchor_x = static_cast<double>(p.n_total) - 1.0;
    // The anchor repeats the x given to the legend above, and null means the legend has no such
    // anchor. NaN in place of the separator means there are no special bins to divide off.
    keep_chart_readable(fig, ax_bar, ax_woe, legend, p.n_sv > 0 ? &anchor_x : nullptr, boxes, also, drawn,
                        p.n_sv > 0 ? static_cast<double>(p.n_normal) - 0.5 : std::nan(""), &drawn);
    vpy::give_room(fig, drawn);
    return png_bytes(plt, fig, dpi);
}

// The whole drawing runs inside the callback, saving included, so texts are measured and rendered
// under the same font setup.
py::object render_woe_chart(const vpy::Args& a) {
    return with_cjk_fallback([&] { return draw_woe_chart(a); });
}

}  // namespace

// draw_woe_chart looks its arguments up by name, so a name changed here must be changed there too.
// `self` is accepted but not read. The defaults give a figure of 1080 by 540 pixels before any
// growth and the tight crop.
void add_render_woe_chart(vpy::ClassBuilder& cls) {
    cls.method("_render_woe_chart",
               {vpy::arg("self"), vpy::arg("feat"), vpy::arg("normal_df"), vpy::arg("sv_df"), vpy::arg("vr"),
                vpy::arg("dpi", 120), vpy::arg("figsize", py::make_tuple(9, 4.5), "(9, 4.5)")},
               render_woe_chart,
               "The report chart of feature `feat` as PNG bytes in a new io.BytesIO positioned at 0.\n\n"
               "normal_df / sv_df: the normal and special rows of its final bin table; vr: its fitted record\n"
               "(its iv goes into the title). Stacked good/bad share bars per bin (special bins after a dotted\n"
               "separator, dashed outlines) on a share axis of at least 0..100 %, WOE lines on a right axis of\n"
               "at least -1..1 (both widened to hold every bar and point), one box per bin with its WOE, bad\n"
               "rate and lift, kept clear of the other boxes, the points and the legend. Both tables empty:\n"
               "a 'No data' image. The figure is closed.");
}

}  // namespace stepforge
