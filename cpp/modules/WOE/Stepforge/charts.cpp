// Drawing helpers shared by the report chart and the feature chart files.
#include "velmora/py/pybind.hpp"
#include "charts.hpp"
#include "results.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <algorithm>
#include <cmath>

namespace stepforge {

py::object doubles(const std::vector<double>& v) {
    auto out = vpy::new_doubles(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// Takes the place of Python keyword arguments where an option has to be a dict. A key given twice
// keeps its last value.
py::dict kw(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (const auto& [k, v] : items) d[k] = v;
    return d;
}

// A table without an `is_special` column counts wholly as normal bins. Normal bins take positions
// from 0 and special bins carry on after them: with 5 normal and 2 special bins, x_normal is 0..4,
// x_sv is 5, 6 and x_all is 0..6.
BinPanel split_panel(py::handle table, bool copy) {
    BinPanel p;
    if (has_column(table, "is_special")) {
        // The cast to bool makes the inversion below a logical one. On integers it would be
        // bitwise, where ~1 is -2, and the result would no longer select rows.
        py::object mask = table[py::str("is_special")].attr("astype")(py::type::of(py::bool_()));
        p.normal_df = table[mask.attr("__invert__")()];
        p.sv_df = table[mask];
        if (copy) {
            p.normal_df = p.normal_df.attr("copy")();
            p.sv_df = p.sv_df.attr("copy")();
        }
    } else {
        // Without `copy` the panel shares the caller's table, so writing to `normal_df` would
        // change that table.
        p.normal_df = copy ? table.attr("copy")() : py::reinterpret_borrow<py::object>(table);
        p.sv_df = vpy::pandas().attr("DataFrame")();
    }
    p.n_normal = static_cast<long>(py::len(p.normal_df));
    p.n_sv = static_cast<long>(py::len(p.sv_df));
    p.n_total = p.n_normal + p.n_sv;
    py::module_ np = vpy::numpy();
    p.x_normal = np.attr("arange")(p.n_normal);
    p.x_sv = np.attr("arange")(p.n_normal, p.n_total);
    p.x_all = np.attr("arange")(p.n_total);
    return p;
}

// With n of 0 the column is never looked up. The special frame may be a bare DataFrame with no
// columns, where the lookup would raise.
py::object column_values(py::handle df, long n, const char* col) {
    if (n > 0) return df[py::str(col)].attr("values");
    return vpy::numpy().attr("array")(py::list());
}

// A missing column gives n None entries, so callers can index the list by bin without first asking
// whether the column exists.
py::list optional_values(py::handle df, long n, const char* col) {
    if (n > 0 && has_column(df, col)) return py::list(df[py::str(col)].attr("values"));
    py::list out;
    for (long i = 0; i < n; ++i) out.append(py::none());
    return out;
}

std::string woe_text(py::handle woe) { return vpy::number_text(woe, ".3f").cast<std::string>(); }

std::string box_text(py::handle woe, py::handle bad_rate, py::handle lift, py::handle pct_n) {
    std::string s = "WOE: " + woe_text(woe);
    s += "\nBR: " + vpy::str(vpy::format(bad_rate, ".2%"));
    // The share of rows is printed only on the lift line, so without a lift `pct_n` is dropped as
    // well. Lift 1.25 and share 0.125 give "Lift: 1.25x  |  12.5%".
    if (!lift.is_none()) {
        s += "\nLift: " + vpy::str(vpy::format(lift, ".2f")) + "x";
        if (!pct_n.is_none()) s += "  |  " + vpy::str(vpy::format(pct_n, ".1%"));
    }
    return s;
}

// The returned y is in share units and `va` names the box edge that sits on it. With an axis top
// of 1.0, a bar of 0.50 puts the box above it at 0.54. A bar of 0.95 would need 0.99 + 0.02, which
// is over the top, so the box hangs down from 0.93 inside the bar.
BoxPlace place_box(double bar_top, double bar_ylim_max) {
    constexpr double label_margin = 0.02, label_offset = 0.04;
    const double y_above = bar_top + label_offset;
    if (y_above + label_margin <= bar_ylim_max) return {y_above, "bottom"};
    // Caps the starting height at 0.02 under the axis top, so a bar of 1.0 on an axis ending at
    // 1.0 hangs its box from 0.96.
    const double top = bar_top < bar_ylim_max - label_margin ? bar_top : bar_ylim_max - label_margin;
    return {top - 0.02, "top"};
}

// An upper stacked segment starts at the height of the lower one, so its y plus height is the top
// of the whole stack. The bars must already be on the axis when this is called.
double share_top(py::handle ax_bar) {
    std::vector<double> tops;
    for (py::handle bar : ax_bar.attr("patches"))
        tops.push_back(vpy::as_double(bar.attr("get_y")()) + vpy::as_double(bar.attr("get_height")()));
    return velmora::kernels::share_axis_top(tops.data(), tops.size());
}

void report_woe_range(py::handle ax_woe) {
    std::vector<double> pts;
    for (py::handle line : ax_woe.attr("get_lines")()) {
        vpy::DoubleColumn y =
            vpy::read_doubles(vpy::numpy().attr("asarray")(line.attr("get_ydata")(), "dtype"_a = "float64"));
        pts.insert(pts.end(), y.data, y.data + y.size);
    }
    double lo = -1.0, hi = 1.0;
    velmora::kernels::woe_axis_range(pts.data(), pts.size(), lo, hi);
    // The report axis always covers at least -1 to 1 and only widens beyond that: a range of -0.4
    // to 1.6 becomes -1 to 1.6.
    ax_woe.attr("set_ylim")(std::min(lo, -1.0), std::max(hi, 1.0));
}

namespace {

// The pixel rectangles of the bars of `ax_bar` and of the WOE points of
// `ax_woe`, with the height (pixels) that scales with each one's axis and the
// fixed part above it.
struct Items {
    // The three vectors run in parallel: index i describes the same bar or point in each, so they
    // must be filled together.
    std::vector<vpy::Rect> rects;
    std::vector<double> anchor, extra;
};

// Returns the renderer of its drawing when it moved nothing (the layout still
// holds), else None.
py::object raise_under_legend(py::handle fig, py::handle ax_bar, py::handle ax_woe, py::handle legend,
                              const double* legend_at_top, py::handle drawn) {
    py::object renderer =
        drawn.is_none() ? vpy::layout_renderer(fig) : py::reinterpret_borrow<py::object>(drawn);
    const vpy::Rect leg = vpy::extent(legend, renderer);
    const vpy::Rect frame = vpy::extent(ax_bar, renderer);
    Items bars, points;
    for (py::handle bar : ax_bar.attr("patches")) {
        const vpy::Rect r = vpy::extent(bar, renderer);
        bars.rects.push_back(r);
        // A bar's top edge moves with the axis scale, while the 4 pixels of air above it stay
        // fixed.
        bars.anchor.push_back(r.y1);
        bars.extra.push_back(4.0);
    }
    for (py::handle line : ax_woe.attr("get_lines")()) {
        std::vector<vpy::Rect> m;
        vpy::marker_rects(line, fig, 3.0, m);
        for (const vpy::Rect& r : m) {
            points.rects.push_back(r);
            // Only a marker's centre follows the axis. Its half height is a fixed pixel size and
            // goes into the part that does not scale.
            points.anchor.push_back((r.y0 + r.y1) / 2);
            points.extra.push_back((r.y1 - r.y0) / 2);
        }
    }
    namespace kern = velmora::kernels;
    py::tuple bl = ax_bar.attr("get_ylim")(), wl = ax_woe.attr("get_ylim")();
    const double b_lo = vpy::as_double(bl[0]), b_hi = vpy::as_double(bl[1]);
    const double w_lo = vpy::as_double(wl[0]), w_hi = vpy::as_double(wl[1]);
    // Both new tops are worked out from the same pixel measurements, before either axis changes.
    // The lower limits stay as they are.
    const double b_top = kern::top_below(bars.rects, bars.anchor, bars.extra, b_lo, b_hi, frame.y0, frame.y1,
                                         leg.x0, leg.x1, leg.y0);
    const double w_top = kern::top_below(points.rects, points.anchor, points.extra, w_lo, w_hi, frame.y0,
                                         frame.y1, leg.x0, leg.x1, leg.y0);
    if (b_top > b_hi) {
        ax_bar.attr("set_ylim")(b_lo, b_top);
        // This legend is pinned to a data height, so raising the axis alone would pull it down the
        // plot: pinned at 1.0 under a new top of 1.2, it would hang at five sixths of the height.
        // It is pinned again at the new top.
        if (legend_at_top)
            legend.attr("set_bbox_to_anchor")(py::make_tuple(*legend_at_top, b_top),
                                              "transform"_a = ax_bar.attr("transData"));
    }
    if (w_top > w_hi) ax_woe.attr("set_ylim")(w_lo, w_top);
    // None tells the caller that the measurements are stale and a new drawing is needed.
    if (b_top > b_hi || w_top > w_hi) return py::none();
    return renderer;
}

}  // namespace

bool keep_chart_readable(py::handle fig, py::handle ax_bar, py::handle ax_woe, py::handle legend,
                         const double* legend_at_top, const std::vector<py::object>& boxes,
                         const std::vector<py::object>& also, py::handle drawn, double separator,
                         py::object* measured_on) {
    // Takes its own reference, because the caller may pass one variable as both `drawn` and
    // `measured_on`. The borrowed handle must not be read after `*measured_on` is assigned.
    py::object renderer = py::reinterpret_borrow<py::object>(drawn);
    // Axis tops are settled first, then the marks, then the boxes, since each step measures what
    // the earlier ones placed.
    if (!legend.is_none()) renderer = raise_under_legend(fig, ax_bar, ax_woe, legend, legend_at_top, drawn);
    // A drawing is made again only when a top was raised.
    if (renderer.is_none()) renderer = vpy::layout_renderer(fig);
    if (measured_on) *measured_on = renderer;
    if (!legend.is_none()) {
        // A mark under the legend (the "Special" text, hanging from its place)
        // moves down to just below it.
        const vpy::Rect leg = vpy::extent(legend, renderer);
        // Taken after the axis may have been raised, so pixels convert back under the current
        // limits.
        py::object inverse = ax_bar.attr("transData").attr("inverted")();
        for (const py::object& t : also) {
            const vpy::Rect r = vpy::extent(t, renderer);
            if (!velmora::kernels::rects_meet(leg, r, 2.0)) continue;
            // Pixel y grows upwards, so the shift is negative. With the legend's bottom at 400 and
            // the mark's top at 420 it is -23, leaving the mark's top at 397.
            const double shift = leg.y0 - 3.0 - r.y1;
            py::tuple pos = py::tuple(t.attr("get_position")());
            py::object disp = ax_bar.attr("transData").attr("transform")(py::make_tuple(pos[0], pos[1]));
            py::object back = inverse.attr("transform")(
                py::make_tuple(disp[py::int_(0)], py::float_(py::cast<double>(disp[py::int_(1)]) + shift)));
            // Only the height changes; x keeps its original data value.
            t.attr("set_position")(py::make_tuple(pos[0], back[py::int_(1)]));
        }
    }
    // Collected after the marks have moved, so the boxes avoid the marks' new places.
    std::vector<vpy::Rect> obstacles;
    for (py::handle line : ax_woe.attr("get_lines")()) vpy::marker_rects(line, fig, 2.0, obstacles);
    vpy::bar_top_rects(ax_bar, renderer, 2.0, obstacles);
    if (!legend.is_none()) obstacles.push_back(vpy::extent(legend, renderer));
    for (const py::object& a : also) obstacles.push_back(vpy::extent(a, renderer));
    // The WOE lines run between the points: a box keeps off them too, and each
    // connector ends at its point on the WOE axis.
    std::vector<vpy::Segment> lines;
    vpy::line_segments(ax_woe, lines);
    const std::vector<py::object> points(boxes.size(), ax_woe.attr("transData"));
    // A box across the separator from its point would read as a box of the
    // other kind of bins.
    double divide = std::nan("");
    // A NaN separator means there are no special bins, and `divide` then stays NaN. Otherwise only
    // the pixel x is used, so the y of 0.0 is arbitrary.
    if (std::isfinite(separator)) {
        py::object px = ax_bar.attr("transData").attr("transform")(py::make_tuple(separator, 0.0));
        divide = py::cast<double>(px[py::int_(0)]);
    }
    return vpy::keep_boxes_clear(fig, boxes, points, ax_bar.attr("transData"), ax_bar, obstacles, lines, renderer,
                                 divide);
}

// Labels come out normal first, then special, in the order of `x_all`, which the tick positions
// rely on.
py::list wrapped_labels(const BinPanel& p, int width) {
    py::list out;
    auto add = [&](py::handle df) {
        for (py::handle v : df[py::str("bin_label")]) out.append(vpy::wrap_label(v, width, vpy::kTickLabelLines));
    };
    add(p.normal_df);
    // An empty special frame may lack the `bin_label` column, so it is not read.
    if (p.n_sv > 0) add(p.sv_df);
    return out;
}

// Replaces both kinds of slash so the name stays a single path component when joined to a folder:
// "a/b" becomes "a_b".
std::string safe_stem(py::handle name) {
    py::object s = py::reinterpret_borrow<py::object>(name);
    return vpy::str(s.attr("replace")("/", "_").attr("replace")("\\", "_"));
}

// Both columns come from the same frame and so have equal length, which is why one size serves for
// both.
velmora::kernels::ChartBinCounts count_bins(py::handle sub, py::handle target, long n_bins) {
    vpy::DoubleColumn codes = vpy::read_doubles(sub[py::str("_bin")]);
    vpy::DoubleColumn y = vpy::read_doubles(sub[target]);
    velmora::kernels::ChartBinCounts c;
    {
        // Plain buffers kept alive by the two columns above.
        py::gil_scoped_release release;
        // The clamp to 0 comes before the unsigned cast, as a negative count would turn into a
        // huge one.
        velmora::kernels::chart_bin_counts(codes.data, y.data, static_cast<std::size_t>(codes.size),
                                           static_cast<std::size_t>(std::max(n_bins, 0L)), c);
    }
    return c;
}

namespace {

// True when the connector of a box runs through a box drawn before it (a box
// drawn later covers the connectors under it).
bool connector_through_box(py::handle ax, py::handle renderer) {
    std::vector<vpy::Rect> drawn;
    for (py::handle t : ax.attr("texts")) {
        // Plain texts such as the "Special" mark have no `arrow_patch` and are skipped; hidden
        // annotations are skipped too.
        if (!py::hasattr(t, "arrow_patch") || !vpy::truth(t.attr("get_visible")())) continue;
        py::object arrow = t.attr("arrow_patch");
        if (!arrow.is_none()) {
            py::object xy = vpy::numpy().attr("asarray")(arrow.attr("get_path")().attr("vertices"), "dtype"_a = "float64");
            auto v = xy.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>().unchecked<2>();
            for (py::ssize_t i = 0; i + 1 < v.shape(0); ++i) {
                const vpy::Segment seg{v(i, 0), v(i, 1), v(i + 1, 0), v(i + 1, 1)};
                for (const vpy::Rect& r : drawn)
                    if (velmora::kernels::segment_meets(seg, r, 0.5)) return true;
            }
        }
        // Added only after its own connector was tested, so a connector touching the box it starts
        // from does not count.
        drawn.push_back(vpy::extent(t, renderer));
    }
    return false;
}

}  // namespace

bool texts_crowded(py::handle fig) {
    py::object renderer = vpy::layout_renderer(fig);
    std::vector<vpy::Rect> pieces, boxes, points;
    vpy::drawn_texts(fig, renderer, pieces, &boxes);
    for (py::handle ax : fig.attr("axes")) {
        if (!vpy::truth(ax.attr("get_visible")()) || !vpy::truth(ax.attr("axison"))) continue;
        // Markers and bar tops are measured without padding here, against 2 pixels when the boxes
        // are placed.
        for (py::handle line : ax.attr("get_lines")()) vpy::marker_rects(line, fig, 0.0, points);
        vpy::bar_top_rects(ax, renderer, 0.0, points);
        if (connector_through_box(ax, renderer)) return true;
    }
    return velmora::kernels::crowded(pieces, 0.05, boxes, points, 0.5);
}

// Calls `draw` with 0, 1, 2 and so on until the chart has room or kMaxGrowth is reached. For each
// call above 0, `draw` must rebuild the figure from scratch. `crowded` is read after `draw`
// returns, so `draw` can set it on each try. The result is false when `draw` gave up.
bool draw_with_room(py::handle fig, const std::function<bool(int)>& draw, const bool* crowded) {
    py::object warnings = vpy::import("warnings");
    py::list kept;
    bool drawn = true;
    for (int grown = 0;; ++grown) {
        py::object context = warnings.attr("catch_warnings")("record"_a = true);
        py::list caught = context.attr("__enter__")();
        bool done = false;
        try {
            // Without "always", Python could suppress a warning repeated from the same place, and
            // a failed layout at a later size would go unnoticed.
            warnings.attr("simplefilter")("always");
            drawn = draw(grown);
            // A layout Matplotlib could not make at this size counts as crowded.
            bool laid_out = true;
            for (py::handle w : caught)
                laid_out &= !vpy::truth(
                    py::str(w.attr("message")).attr("startswith")("Tight layout not applied"));
            // The order matters: a figure that `draw` gave up on may be closed and must not be
            // measured, the largest size is accepted as it is, and the text check, which lays the
            // figure out again, runs last.
            done = !drawn || grown == kMaxGrowth || (laid_out && !(crowded && *crowded) && !texts_crowded(fig));
        } catch (...) {
            // Restores the caller's warning filters before the error travels on.
            context.attr("__exit__")(py::none(), py::none(), py::none());
            throw;
        }
        context.attr("__exit__")(py::none(), py::none(), py::none());
        if (done) {
            // Only the accepted try's warnings are kept; those of the smaller sizes are dropped.
            kept = caught;
            break;
        }
    }
    // Replayed once the recording has ended, so the caller's own filters decide what happens to
    // them. A filter that turns warnings into errors raises here.
    for (py::handle w : kept)
        warnings.attr("warn_explicit")(w.attr("message"), w.attr("category"), w.attr("filename"), w.attr("lineno"));
    return drawn;
}

}  // namespace stepforge
