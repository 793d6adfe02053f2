// The small-multiples group chart of one feature: one panel per value of a group
// column, each with the group's in-group good/bad shares per bin as stacked bars
// (special bins after a dotted separator), its WOE line against the whole
// frame's binned normal rows, one box per bin, and one WOE range shared by all
// panels. Saved as <feature>_by_<group column>.png.
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "binner.hpp"
#include "charts.hpp"
#include "results.hpp"
#include "velmora/kernels/stepforge_panels.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/pytext.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace stepforge {

namespace {

namespace kern = velmora::kernels;

constexpr double kPanelScale = 0.62;  // each panel's share of one full-size chart
constexpr long kMaxCols = 3;

long count_param(py::handle v) { return vpy::to_int(v).cast<long>(); }

py::list float_list(const std::vector<double>& v) {
    py::list out;
    for (double x : v) out.append(py::float_(x));
    return out;
}

std::string fmt(double v, const char* spec) { return vpy::str(vpy::format(py::float_(v), spec)); }

// The rows of `rows` that fall in a normal bin: columns feat and the target plus
// _bin, in a copy of their own.
py::object binned_rows(py::handle self, py::handle rows, py::handle feat, py::handle target, py::handle vr,
                       py::handle edges) {
    py::list cols;
    cols.append(feat);
    cols.append(target);
    py::list subset;
    subset.append(feat);
    py::object sub = rows[cols].attr("dropna")("subset"_a = subset).attr("copy")();
    set_item(sub, py::str("_bin"), self.attr("_assign_normal_bins")(sub, feat, vr, edges));
    return sub[sub[py::str("_bin")].attr("notna")()];
}

// Chart-wide values: parameters, base totals, groups and the panel grid.
struct Chart {
    py::object self, feat, normal_df, sv_df, x_normal, x_sv, x_all, group_name, df, graph_path, dpi, figsize;
    py::object good_color, bad_color, sv_good, sv_bad, sv_woe;
    long n_normal = 0, n_sv = 0, n_total = 0;
    py::object vr, target;
    py::list fitted_edges, all_labels;
    double eps = 0.0, all_total_bad = 0.0, all_total_good = 0.0;
};

// One group's panel: its axes, statistics and whether it passed the gate.
struct Panel {
    py::object grp_val, ax_bar, ax_woe;
    long n_grp = 0;
    double tr = 0.0, iv_disp = 0.0;
    bool passed = false;
    kern::PanelBins normal;
    std::vector<py::object> boxes, also;
    std::vector<py::object> box_points;  // per box: what takes its connector's end to pixels
    std::vector<double> good_sv, bad_sv, woe_sv, br_sv;
    std::string title_name, title_figures;  // the title's two parts, kept for breaking it into lines
};

// Statistics of one group: target rate, per-bin shares, bad rates and WOE.
void group_stats(const Chart& c, py::handle grp_df_full, Panel& p) {
    py::object y_all = grp_df_full[c.target];
    p.tr = p.n_grp > 0 ? vpy::as_double(y_all.attr("mean")()) : 0.0;
    py::tuple split = c.self.attr("_split_special_for_plot")(grp_df_full, c.feat, c.vr);
    py::object sub = binned_rows(c.self, split[0], c.feat, c.target, c.vr, c.fitted_edges);
    const double n_grp = static_cast<double>(p.n_grp);
    kern::MathError err = kern::panel_bins(count_bins(sub, c.target, c.n_normal), n_grp, c.all_total_bad,
                                           c.all_total_good, c.eps, p.normal);
    if (err != kern::MathError::none) raise_math_error(err);

    const auto nsv = static_cast<std::size_t>(std::max(c.n_sv, 0L));
    p.good_sv.assign(nsv, 0.0);
    p.bad_sv.assign(nsv, 0.0);
    p.woe_sv.assign(nsv, std::nan(""));
    p.br_sv.assign(nsv, std::nan(""));
    if (c.n_sv <= 0) return;
    py::object label_of = vpy::this_module().attr("_sv_label");
    py::dict groups = py::reinterpret_borrow<py::dict>(split[1]);
    std::size_t si = 0;
    for (py::handle label : c.sv_df[py::str("bin_label")]) {
        const std::size_t at = si++;
        if (at >= nsv) break;
        py::object rows;
        for (auto item : groups)
            if (vpy::eq(label_of(item.first), label)) {
                rows = py::reinterpret_borrow<py::object>(item.second);
                break;
            }
        if (!rows || py::len(rows) == 0) continue;
        vpy::DoubleColumn y = vpy::read_doubles(rows[c.target]);
        double bad = 0.0, good = 0.0;
        kern::target_counts(y.data, static_cast<std::size_t>(y.size), bad, good);
        kern::PanelBin one;
        err = kern::panel_bin(bad, good, n_grp, c.all_total_bad, c.all_total_good, c.eps, one);
        if (err != kern::MathError::none) raise_math_error(err);
        p.good_sv[at] = one.pct_good;
        p.bad_sv[at] = one.pct_bad;
        p.br_sv[at] = one.bad_rate;
        p.woe_sv[at] = one.woe;
    }
}

void draw_bars(const Chart& c, Panel& p) {
    py::handle ax = p.ax_bar;
    if (c.n_normal > 0) {
        py::object good = doubles(p.normal.pct_good), bad = doubles(p.normal.pct_bad);
        ax.attr("bar")(c.x_normal, good, "color"_a = c.good_color, "alpha"_a = 0.85, "width"_a = 0.6, "zorder"_a = 2);
        ax.attr("bar")(c.x_normal, bad, "bottom"_a = good, "color"_a = c.bad_color, "alpha"_a = 0.85,
                       "width"_a = 0.6, "zorder"_a = 2);
    }
    if (c.n_sv > 0) {
        py::object good = doubles(p.good_sv), bad = doubles(p.bad_sv);
        ax.attr("bar")(c.x_sv, good, "color"_a = c.sv_good, "alpha"_a = 0.85, "width"_a = 0.6, "zorder"_a = 2,
                       "edgecolor"_a = "#888", "linewidth"_a = 1.0, "linestyle"_a = "--");
        ax.attr("bar")(c.x_sv, bad, "bottom"_a = good, "color"_a = c.sv_bad, "alpha"_a = 0.85, "width"_a = 0.6,
                       "zorder"_a = 2, "edgecolor"_a = "#888", "linewidth"_a = 1.0, "linestyle"_a = "--");
        ax.attr("axvline")("x"_a = c.n_normal - 0.5, "color"_a = "#888", "linewidth"_a = 1.0, "linestyle"_a = ":",
                           "zorder"_a = 3);
        p.also.push_back(ax.attr("text")(c.n_normal + 0.05, 0.93, "Special", "fontsize"_a = 7, "color"_a = c.sv_woe,
                                         "va"_a = "top", "transform"_a = ax.attr("transData")));
    }
}

// "WOE: " .3f (never "-0.000"), "BR: " .2%, then "Lift: " .2f "x | " share .1% (only the share
// when the group's target rate is not positive).
std::string panel_box_text(double woe, double br, double tr, double eps, double pn) {
    std::string s = "WOE: " + woe_text(py::float_(woe)) + "\nBR: " + fmt(br, ".2%") + "\n";
    if (tr > 0) {
        double lv = 0.0;
        if (tr + eps == 0.0) raise_math_error(kern::MathError::zero_division);
        lv = br / (tr + eps);
        s += "Lift: " + fmt(lv, ".2f") + "x | ";
    }
    return s + fmt(pn, ".1%");
}

py::dict box_style(const char* fc, py::handle ec, double lw) {
    py::dict d;
    d["boxstyle"] = "round,pad=0.2";
    d["fc"] = fc;
    d["ec"] = ec;
    d["lw"] = lw;
    d["zorder"] = 10;
    return d;
}

py::dict connector(py::handle color) {
    py::dict d;
    d["arrowstyle"] = "-";
    d["color"] = color;
    d["lw"] = 0.6;
    return d;
}

// One box per bin with rows: a normal bin's connector ends at its WOE point, a
// special bin's at the top of its bar.
void draw_boxes(const Chart& c, Panel& p) {
    py::handle ax_bar = p.ax_bar, ax_woe = p.ax_woe;
    py::str grey("#888");
    for (long xi = 0; xi < c.n_normal; ++xi) {
        const auto b = static_cast<std::size_t>(xi);
        const double wv = p.normal.woe[b];
        if (std::isnan(wv)) continue;
        const double pn = p.normal.pct_good[b] + p.normal.pct_bad[b];
        const std::string text = panel_box_text(wv, p.normal.bad_rate[b], p.tr, c.eps, pn);
        const BoxPlace place = place_box(pn);
        p.boxes.push_back(ax_bar.attr("annotate")(text, "xy"_a = py::make_tuple(xi, wv),
                                "xycoords"_a = py::make_tuple("data", ax_woe.attr("transData")),
                                "xytext"_a = py::make_tuple(xi, place.y),
                                "textcoords"_a = py::make_tuple("data", ax_bar.attr("transData")),
                                "fontsize"_a = 5.5, "va"_a = place.va, "ha"_a = "center", "zorder"_a = 10,
                                "bbox"_a = box_style("white", grey, 0.6), "arrowprops"_a = connector(grey)));
        p.box_points.push_back(ax_woe.attr("transData"));
    }
    for (long si = 0; si < c.n_sv; ++si) {
        const auto s = static_cast<std::size_t>(si);
        if (std::isnan(p.woe_sv[s])) continue;
        const long xi_abs = c.n_normal + si;
        const double pn = p.good_sv[s] + p.bad_sv[s];
        const std::string text = panel_box_text(p.woe_sv[s], p.br_sv[s], p.tr, c.eps, pn);
        const BoxPlace place = place_box(pn);
        p.boxes.push_back(ax_bar.attr("annotate")(text, "xy"_a = py::make_tuple(xi_abs, pn), "xycoords"_a = "data",
                                "xytext"_a = py::make_tuple(xi_abs, place.y), "textcoords"_a = "data",
                                "fontsize"_a = 5.5, "va"_a = place.va, "ha"_a = "center", "zorder"_a = 10,
                                "bbox"_a = box_style("#F5EEF8", c.sv_woe, 0.7),
                                "arrowprops"_a = connector(c.sv_woe)));
        p.box_points.push_back(ax_bar.attr("transData"));
    }
}

void panel_axes(const Chart& c, Panel& p) {
    py::handle ax_bar = p.ax_bar, ax_woe = p.ax_woe;
    p.title_name = group_text(p.grp_val);
    p.title_figures = "N=" + vpy::str(vpy::format(py::int_(p.n_grp), ",")) + "  TR=" + fmt(p.tr, ".1%") +
                      "  IV=" + fmt(p.iv_disp, ".3f");
    const std::string title = p.title_name + "   " + p.title_figures;
    ax_bar.attr("set_title")(title, "fontsize"_a = 9, "fontweight"_a = "bold");
    ax_bar.attr("set_xlim")(-0.5, c.n_total - 0.5);
    ax_bar.attr("set_ylim")(0, share_top(ax_bar));
    ax_bar.attr("set_xticks")(c.x_all);
    py::list ticks;
    for (py::handle label : c.all_labels) ticks.append(vpy::wrap_label(label, 12, vpy::kTickLabelLines));
    ax_bar.attr("set_xticklabels")(ticks, "fontsize"_a = 6.5, "rotation"_a = 30, "ha"_a = "right");
    ax_bar.attr("set_ylabel")("Proportion", "fontsize"_a = 8);
    ax_bar.attr("yaxis").attr("set_major_formatter")(
        vpy::import("matplotlib.ticker").attr("PercentFormatter")("xmax"_a = 1, "decimals"_a = 0));
    ax_bar.attr("tick_params")("axis"_a = "y", "labelsize"_a = 7);
    ax_woe.attr("tick_params")("axis"_a = "y", "labelsize"_a = 7);
    ax_woe.attr("set_ylabel")("WOE", "fontsize"_a = 8, "color"_a = "#333");
    ax_bar.attr("grid")("axis"_a = "y", "alpha"_a = 0.3, "zorder"_a = 0);
    ax_bar.attr("set_axisbelow")(true);
}

// A panel's title wider than its panel breaks into lines as wide as the panel,
// so that it does not run into the next panel's title: the group's name on
// lines of its own, its figures on the last; true when one changed.
bool titles_within_panels(const std::vector<Panel>& panels, py::handle renderer) {
    bool changed = false;
    for (const Panel& p : panels) {
        const vpy::Rect frame = vpy::rect_of(p.ax_bar.attr("bbox"));
        const double room = frame.x1 - frame.x0;
        py::object title = p.ax_bar.attr("title");
        const vpy::Rect box = vpy::extent(title, renderer);
        if (box.x1 - box.x0 <= room || p.title_name.empty()) continue;
        title.attr("set_text")(p.title_name);
        vpy::wrap_to_room(title, renderer, room);
        const std::string name = vpy::str(title.attr("get_text")());
        title.attr("set_text")(p.title_figures);
        vpy::wrap_to_room(title, renderer, room);
        title.attr("set_text")(name + "\n" + vpy::str(title.attr("get_text")()));
        changed = true;
    }
    return changed;
}

// Everything after the figure exists: the panels, the common WOE range, the
// figure title and the layout. Returns false when a box found no place beside
// its own point (on its bin's side of the separator, stacked in its points'
// order) at this size.
// A group's statistics (its rows, target rate, per-bin shares and WOE, the
// gate), found at the first size drawn; a larger size draws the same panels.
Panel panel_stats(const Chart& c, py::handle group_col, py::handle grp_val) {
    Panel p;
    p.grp_val = py::reinterpret_borrow<py::object>(grp_val);
    py::object grp_df_full = c.df[group_col.attr("__eq__")(grp_val)];
    p.n_grp = static_cast<long>(py::len(grp_df_full));
    group_stats(c, grp_df_full, p);
    // The gate: at least 5 rows and both target classes among the non-missing targets.
    p.passed = p.n_grp >= 5 && grp_df_full[c.target].attr("nunique")().cast<long>() >= 2;
    return p;
}

bool draw_panels(const Chart& c, py::handle fig, py::handle axes_flat, py::handle groups, long n_cells, bool last,
                 std::vector<Panel>& stats) {
    std::vector<double> group_ivs, all_woe_pts;
    py::list woe_axes;
    std::vector<Panel> panels;
    py::object group_col = c.df[c.group_name];
    long gi = 0;
    for (py::handle grp_val : groups) {
        const auto at = static_cast<std::size_t>(gi);
        if (stats.size() <= at) stats.push_back(panel_stats(c, group_col, grp_val));
        Panel p = stats[at];
        p.ax_bar = axes_flat[py::int_(gi)];
        p.ax_woe = p.ax_bar.attr("twinx")();
        woe_axes.append(p.ax_woe);
        draw_bars(c, p);
        py::list ys;
        if (p.passed) {
            group_ivs.push_back(vpy::round(py::float_(p.normal.iv), 4).cast<double>());
            p.iv_disp = p.normal.iv;
            ys = float_list(p.normal.woe);
            for (double w : p.normal.woe)
                if (!std::isnan(w)) all_woe_pts.push_back(w);
        } else {
            group_ivs.push_back(0.0);
            ys = float_list(std::vector<double>(static_cast<std::size_t>(std::max(c.n_normal, 0L)), std::nan("")));
        }
        p.ax_woe.attr("plot")(c.x_normal, ys, "color"_a = kWoeColor, "linewidth"_a = 1.8, "marker"_a = "o",
                              "markersize"_a = 5, "zorder"_a = 5);
        if (p.passed) draw_boxes(c, p);
        panel_axes(c, p);
        panels.push_back(std::move(p));
        ++gi;
    }

    // One WOE range for every panel, from the WOE points of the panels that passed the gate.
    double lo = -1.0, hi = 1.0;
    kern::woe_axis_range(all_woe_pts.data(), all_woe_pts.size(), lo, hi);
    for (py::handle axw : woe_axes) {
        axw.attr("set_ylim")(lo, hi);
        axw.attr("axhline")(0, "color"_a = "gray", "linewidth"_a = 0.6, "linestyle"_a = "--", "zorder"_a = 1);
    }
    for (long j = gi; j < n_cells; ++j) axes_flat[py::int_(j)].attr("axis")("off");

    std::vector<double> iv_vals;
    for (double v : group_ivs)
        if (v > 0) iv_vals.push_back(v);
    std::string iv_range = "0.000-0.000";
    if (!iv_vals.empty()) {
        auto [mn, mx] = std::minmax_element(iv_vals.begin(), iv_vals.end());
        iv_range = fmt(*mn, ".3f") + "-" + fmt(*mx, ".3f");
    }
    fig.attr("suptitle")(vpy::str(c.feat) + ":  IV_range=" + iv_range + "  (bar=in-group %)", "fontsize"_a = 12,
                         "fontweight"_a = "bold");
    // Titles wider than their panels are broken before the layout spaces the
    // panels by them, and again once the layout has set the panels' widths.
    titles_within_panels(panels, fig.attr("canvas").attr("get_renderer")());
    vpy::tight_layout(fig, kw({{"rect", py::make_tuple(0, 0, 1, 0.97)}}));
    std::vector<py::object> bar_axes;
    for (const Panel& p : panels) bar_axes.push_back(p.ax_bar);
    py::object renderer = py::none();
    if (vpy::keep_ticks_apart(fig, bar_axes, &renderer))
        vpy::tight_layout(fig, kw({{"rect", py::make_tuple(0, 0, 1, 0.97)}}));
    if (titles_within_panels(panels, fig.attr("canvas").attr("get_renderer")())) {
        vpy::tight_layout(fig, kw({{"rect", py::make_tuple(0, 0, 1, 0.97)}}));
        renderer = py::none();
    }
    // Each panel's boxes clear of one another, of its WOE points and line and of
    // its "Special" mark, each on its own bin's side of the separator (a special
    // bin's box among the ordinary bins reads as theirs); the panels do not
    // reach into one another, so one drawing serves them all.
    if (renderer.is_none()) renderer = vpy::layout_renderer(fig);
    const double separator = c.n_sv > 0 ? static_cast<double>(c.n_normal) - 0.5 : std::nan("");
    bool sides_kept = true;
    for (const Panel& p : panels) {
        std::vector<vpy::Rect> obstacles;
        for (py::handle line : p.ax_woe.attr("get_lines")()) vpy::marker_rects(line, fig, 2.0, obstacles);
        vpy::bar_top_rects(p.ax_bar, renderer, 2.0, obstacles);
        for (const py::object& t : p.also) obstacles.push_back(vpy::extent(t, renderer));
        std::vector<vpy::Segment> lines;
        vpy::line_segments(p.ax_woe, lines);
        double divide = std::nan("");
        if (std::isfinite(separator))
            divide = py::cast<double>(
                p.ax_bar.attr("transData").attr("transform")(py::make_tuple(separator, 0.0))[py::int_(0)]);
        sides_kept &= vpy::keep_boxes_clear(fig, p.boxes, p.box_points, p.ax_bar.attr("transData"), p.ax_bar,
                                            obstacles, lines, renderer, divide);
        // Short of the last size the chart is then drawn again larger: the
        // other panels' boxes and the rest of the layout would be thrown away.
        if (!sides_kept && !last) return false;
    }
    vpy::give_room(fig, renderer);
    return sides_kept;
}

py::object plot_feat_small_multiples(const vpy::Args& a) {
    vpy::require_path(a["graph_path"], "graph_path");
    Chart c;
    c.self = a["self"];
    c.feat = a["feat"];
    c.normal_df = a["normal_df"];
    c.sv_df = a["sv_df"];
    c.x_normal = a["x_normal"];
    c.x_sv = a["x_sv"];
    c.x_all = a["x_all"];
    c.group_name = a["group_name"];
    c.df = a["_df_for_group"];
    c.graph_path = a["graph_path"];
    c.dpi = a["dpi"];
    c.figsize = a["figsize"];
    c.good_color = a["GOOD_COLOR"];
    c.bad_color = a["BAD_COLOR"];
    c.sv_good = a["SV_GOOD"];
    c.sv_bad = a["SV_BAD"];
    c.sv_woe = a["SV_WOE"];
    py::object logger = vpy::this_module().attr("logger");
    const std::string gname = vpy::str(c.group_name), fname = vpy::str(c.feat);

    if (c.df.is_none()) {
        vpy::log_info(logger, "  [WARN] group_name='" + gname + "' 需要传入 _df_for_group，跳过 " + fname);
        return py::none();
    }
    py::object columns = c.df.attr("columns");
    if (!columns.contains(c.group_name) || !columns.contains(c.feat)) {
        vpy::log_info(logger, "  [WARN] group '" + gname + "' 或 feature '" + fname + "' 不在 DataFrame 中");
        return py::none();
    }
    c.n_normal = count_param(a["n_normal"]);
    c.n_sv = count_param(a["n_sv"]);
    c.n_total = count_param(a["n_total"]);
    c.vr = c.self.attr("_results")[c.feat];
    c.fitted_edges = py::list(c.vr[py::str("edges")]);
    c.eps = binner_eps(c.self);
    c.target = binner_target(c.self);
    for (py::handle v : c.normal_df[py::str("bin_label")]) c.all_labels.append(py::str(v));
    if (c.n_sv > 0)
        for (py::handle v : c.sv_df[py::str("bin_label")]) c.all_labels.append(py::str(v));

    // The base every panel's WOE is measured against: the binned normal rows of
    // the whole frame, all groups together (rows without a group included).
    py::tuple all_split = c.self.attr("_split_special_for_plot")(c.df, c.feat, c.vr);
    py::object all_y = binned_rows(c.self, all_split[0], c.feat, c.target, c.vr, c.fitted_edges)[c.target];
    c.all_total_bad = vpy::as_double(all_y.attr("sum")());
    c.all_total_good = vpy::as_double(all_y.attr("__eq__")(0).attr("sum")());

    py::list groups = vpy::builtins().attr("sorted")(c.df[c.group_name].attr("dropna")().attr("unique")());
    const long n_groups = static_cast<long>(groups.size());
    if (n_groups == 0) {
        vpy::log_info(logger, "  [WARN] group '" + gname + "' 无有效取值，跳过 " + fname);
        return py::none();
    }
    const long ncols = std::min(n_groups, kMaxCols);
    const long nrows = (n_groups + ncols - 1) / ncols;
    py::sequence size = py::reinterpret_borrow<py::sequence>(c.figsize);
    const double width = vpy::as_double(size[0]) * kPanelScale * static_cast<double>(ncols);
    const double height = vpy::as_double(size[1]) * kPanelScale * static_cast<double>(nrows);
    py::module_ plt = vpy::import("matplotlib.pyplot");
    py::tuple fa = plt.attr("subplots")(nrows, ncols, "figsize"_a = py::make_tuple(width, height), "squeeze"_a = false);
    py::object fig = fa[0];
    py::object out_file;
    try {
        py::object axes_flat = fa[1].attr("flatten")();
        // A size too small for the texts (long group names, many bins) grows by a
        // quarter at a time until they have room, the same figure drawn afresh.
        bool astray = false;  // a box left across the separator from its bin
        std::vector<Panel> stats;  // each group's statistics, found once
        draw_with_room(fig, [&](int grown) {
            if (grown > 0) {
                const double scale = std::pow(kGrowth, grown);
                fig.attr("clear")();
                fig.attr("set_size_inches")(width * scale, height * scale);
                axes_flat = fig.attr("subplots")(nrows, ncols, "squeeze"_a = false).attr("flatten")();
            }
            astray = !draw_panels(c, fig, axes_flat, groups, nrows * ncols, grown == kMaxGrowth, stats);
            return true;
        }, &astray);
        // The group column's name follows the feature's rule, so neither can leave graph_path.
        out_file = vpy::import("os").attr("path").attr("join")(
            c.graph_path, safe_stem(c.feat) + "_by_" + safe_stem(py::str(c.group_name)) + ".png");
        // A missing folder is made, as by every chart writer.
        vpy::make_chart_folder(c.graph_path);
        vpy::savefig(fig, out_file, kw({{"dpi", c.dpi}, {"bbox_inches", py::str("tight")}}));
    } catch (...) {
        // A failed chart leaves no figure behind; the error itself reaches the caller.
        try {
            plt.attr("close")(fig);
        } catch (py::error_already_set&) {
        }
        throw;
    }
    plt.attr("close")(fig);
    vpy::log_info(logger, "  [plot_woe_graph] " + vpy::str(out_file));
    return py::none();
}

}  // namespace

void add_plot_feat_small_multiples(vpy::ClassBuilder& cls) {
    cls.method("_plot_feat_small_multiples",
               {vpy::arg("self"), vpy::arg("feat"), vpy::arg("normal_df"), vpy::arg("sv_df"), vpy::arg("n_normal"),
                vpy::arg("n_sv"), vpy::arg("n_total"), vpy::arg("x_normal"), vpy::arg("x_sv"), vpy::arg("x_all"),
                vpy::arg("group_name"), vpy::arg("_df_for_group"), vpy::arg("graph_path"), vpy::arg("dpi"),
                vpy::arg("figsize"), vpy::arg("GOOD_COLOR"), vpy::arg("BAD_COLOR"), vpy::arg("SV_GOOD"),
                vpy::arg("SV_BAD"), vpy::arg("SV_WOE")},
               vpy::cjk_chart(plot_feat_small_multiples),
               "Save the small-multiples group chart of feature `feat` as <feat>_by_<group_name>.png in\n"
               "`graph_path`: one panel per non-missing value of column `group_name` of `_df_for_group`\n"
               "(sorted, at most three per row), with the group's in-group good/bad shares per bin, its WOE\n"
               "line against the whole frame's binned normal rows and one WOE range shared by all panels.\n"
               "A group of fewer than 5 rows or with one target value shows its bars only. A panel title\n"
               "wider than its panel breaks into lines; a group that is a date reads as the date. A size too\n"
               "small for the chart's texts grows, a quarter at a time, to the smallest at which none of\n"
               "them covers another (or a WOE point).");
}

}  // namespace stepforge
