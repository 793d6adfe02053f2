#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/kernels/chart_room.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vpy {

namespace {

namespace K = velmora::kernels;

py::object renderer_of(py::handle fig) {
    py::object canvas = fig.attr("canvas");
    if (py::hasattr(canvas, "get_renderer")) return canvas.attr("get_renderer")();
    return fig.attr("_get_renderer")();
}

bool linear(py::handle ax, const char* which) {
    return py::cast<std::string>(ax.attr(which == std::string("x") ? "get_xscale" : "get_yscale")()) == "linear";
}

// Widens (lo, hi) to [dlo, dhi]; false when nothing changes.
bool widen(double& lo, double& hi, double dlo, double dhi) {
    if (!std::isfinite(dlo) || !std::isfinite(dhi)) return false;
    const bool inverted = lo > hi;
    double a = std::min(lo, hi), b = std::max(lo, hi);
    const bool below = dlo < a, above = dhi > b;
    if (!below && !above) return false;
    const double span = std::max(b, dhi) - std::min(a, dlo);
    if (below) a = dlo - 0.05 * span;
    if (above) b = dhi + 0.05 * span;
    lo = inverted ? b : a;
    hi = inverted ? a : b;
    return true;
}

// A (n, 2) array of display points as contiguous doubles.
py::array_t<double, py::array::c_style> points(py::handle xy) {
    auto arr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(xy);
    if (!arr) throw py::error_already_set();
    return arr;
}

// Lowest and highest display y of what `ax` draws within display x [lo, hi]:
// lines whose y is in data units (vertical guides across the axes height are left
// out: no limit moves them), bars and patches, and collections.
K::Reach reach_of(py::handle ax, py::handle renderer, double lo, double hi) {
    K::Reach all;
    auto add = [&](double b, double t) {
        if (!all.any) {
            all = {b, t, true};
        } else {
            all.bottom = std::min(all.bottom, b);
            all.top = std::max(all.top, t);
        }
    };
    py::object np = numpy();
    py::object trans_data = ax.attr("transData");
    for (py::handle line : ax.attr("lines")) {
        if (!py::cast<bool>(line.attr("get_visible")())) continue;
        py::object xy = line.attr("get_xydata")();
        if (py::len(xy) == 0) continue;
        py::object shown = line.attr("get_transform")().attr("transform")(xy);
        py::object as_data = trans_data.attr("transform")(xy);
        py::object ys = shown[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
        py::object yd = as_data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
        if (!py::cast<bool>(np.attr("allclose")(ys, yd, "equal_nan"_a = true))) continue;
        auto arr = points(shown);
        const auto n = static_cast<std::size_t>(arr.shape(0));
        std::vector<double> x(n), y(n);
        const double* p = arr.data();
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = p[2 * i];
            y[i] = p[2 * i + 1];
        }
        const K::Reach r = K::polyline_reach(x.data(), y.data(), n, lo, hi);
        if (r.any) add(r.bottom, r.top);
    }
    for (const char* group : {"patches", "collections"}) {
        for (py::handle artist : ax.attr(group)) {
            if (!py::cast<bool>(artist.attr("get_visible")())) continue;
            const Rect b = rect_of(artist.attr("get_window_extent")(renderer));
            if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1)) continue;
            if (b.x1 < lo || b.x0 > hi || b.x1 - b.x0 <= 0) continue;
            add(b.y0, b.y1);
        }
    }
    return all;
}

}  // namespace

void widen_to_data(py::handle ax, bool x, bool y) {
    py::object lim = ax.attr("dataLim");
    for (const char* which : {"x", "y"}) {
        const bool is_x = which[0] == 'x';
        if ((is_x && !x) || (!is_x && !y) || !linear(ax, which)) continue;
        py::object cur = ax.attr(is_x ? "get_xlim" : "get_ylim")();
        double lo = py::cast<double>(cur[py::int_(0)]), hi = py::cast<double>(cur[py::int_(1)]);
        const double dlo = py::cast<double>(lim.attr(is_x ? "x0" : "y0"));
        const double dhi = py::cast<double>(lim.attr(is_x ? "x1" : "y1"));
        if (widen(lo, hi, std::min(dlo, dhi), std::max(dlo, dhi))) ax.attr(is_x ? "set_xlim" : "set_ylim")(lo, hi);
    }
}

void untangle_tick_labels(py::handle ax) {
    py::object renderer = renderer_of(ax.attr("figure"));
    auto labelled = [&] {
        std::vector<py::object> out;
        for (py::handle t : ax.attr("get_xticklabels")())
            if (py::cast<bool>(t.attr("get_visible")()) && !py::cast<std::string>(t.attr("get_text")()).empty())
                out.push_back(py::reinterpret_borrow<py::object>(t));
        return out;
    };
    // Neighbours meet when less than half a line of the labels' font lies between
    // them: closer than that, a name of several lines reads on into the next.
    double gap = 2.0;  // pixels
    auto gap_of = [&](const std::vector<py::object>& labels) {
        double size = 0.0;
        for (const auto& t : labels) size = std::max(size, py::cast<double>(t.attr("get_size")()));
        return std::max(2.0, 0.5 * size * py::cast<double>(ax.attr("figure").attr("dpi")) / 72.0);
    };
    // The boxes of the labels in order along the axis, and whether neighbours meet.
    auto crowded = [&](const std::vector<py::object>& labels, double& spacing, double& widest) {
        std::vector<Rect> boxes;
        for (const auto& t : labels) boxes.push_back(rect_of(t.attr("get_window_extent")(renderer)));
        std::sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) { return a.x0 + a.x1 < b.x0 + b.x1; });
        bool meet = false;
        spacing = std::numeric_limits<double>::infinity();
        widest = 0.0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            widest = std::max(widest, boxes[i].x1 - boxes[i].x0);
            if (i == 0) continue;
            if (boxes[i - 1].x1 + gap > boxes[i].x0) meet = true;
            spacing = std::min(spacing, ((boxes[i].x0 + boxes[i].x1) - (boxes[i - 1].x0 + boxes[i - 1].x1)) / 2.0);
        }
        return meet;
    };
    std::vector<py::object> labels = labelled();
    double spacing = 0.0, widest = 0.0;
    if (labels.size() < 2) return;
    gap = gap_of(labels);
    if (!crowded(labels, spacing, widest)) return;
    for (const auto& t : labels) {
        t.attr("set_rotation")(90);
        t.attr("set_horizontalalignment")("center");
    }
    if (!crowded(labels, spacing, widest) || !(spacing > 0)) return;
    const auto step = static_cast<std::size_t>(std::ceil((widest + gap) / spacing));
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (i % step != 0) labels[i].attr("set_visible")(false);
}

bool turn_crowded_ticks(py::handle ax) {
    py::object renderer = layout_renderer(ax.attr("figure"));
    std::vector<Rect> boxes;
    for (py::handle t : ax.attr("get_xticklabels")())
        if (py::cast<bool>(t.attr("get_visible")()) && py::len(t.attr("get_text")()) > 0)
            boxes.push_back(extent(t, renderer));
    if (!velmora::kernels::any_meet(boxes, 1.0)) return false;
    ax.attr("tick_params")("axis"_a = "x", "labelrotation"_a = 90);
    return true;
}

void clear_legends(py::handle fig) {
    py::object renderer = renderer_of(fig);
    const double pad = 3.0 * py::cast<double>(fig.attr("dpi")) / 72.0;
    py::list axes = fig.attr("axes");
    for (py::handle owner : axes) {
        py::object legend = owner.attr("get_legend")();
        if (legend.is_none() || !py::cast<bool>(legend.attr("get_visible")())) continue;
        const Rect lb = rect_of(legend.attr("get_window_extent")(renderer));
        const double cx = (lb.x0 + lb.x1) / 2, cy = (lb.y0 + lb.y1) / 2;
        for (py::handle ax : axes) {
            if (!linear(ax, "y")) continue;
            const Rect ab = rect_of(ax.attr("bbox"));
            const double height = ab.y1 - ab.y0;
            if (cx < ab.x0 || cx > ab.x1 || cy < ab.y0 || cy > ab.y1 || !(height > 0)) continue;
            const K::Reach r = reach_of(ax, renderer, lb.x0 - pad, lb.x1 + pad);
            if (!r.any) continue;
            py::object cur = ax.attr("get_ylim")();
            const double lo = py::cast<double>(cur[py::int_(0)]), hi = py::cast<double>(cur[py::int_(1)]);
            if (!(hi > lo)) continue;
            const bool upper = cy > ab.y0 + height / 2;
            // Fractions of the axes height: where the data reach and where they may go.
            const double f = ((upper ? r.top : r.bottom) - ab.y0) / height;
            const double ft = ((upper ? lb.y0 - pad : lb.y1 + pad) - ab.y0) / height;
            // A legend taller than most of the axes leaves no room to clear.
            if (upper ? (f <= ft || ft < 0.2) : (f >= ft || ft > 0.8)) continue;
            const double v = lo + f * (hi - lo);
            if (upper)
                ax.attr("set_ylim")(lo, lo + (v - lo) / ft);
            else
                ax.attr("set_ylim")((v - ft * hi) / (1.0 - ft), hi);
        }
    }
}

namespace {

bool same_place(const Rect& a, const Rect& b) {
    return std::abs(a.x0 - b.x0) < 0.5 && std::abs(a.x1 - b.x1) < 0.5 && std::abs(a.y0 - b.y0) < 0.5 &&
           std::abs(a.y1 - b.y1) < 0.5;
}

// Moves each table of `fig` right of the axes on its left that it would cover,
// widening the figure by as much; true when one moved.
bool tables_clear(py::handle fig, py::handle renderer) {
    const double pad = 6.0 * py::cast<double>(fig.attr("dpi")) / 72.0;
    py::list axes = fig.attr("axes");
    double shift = 0.0, table_x0 = 0.0;
    for (py::handle owner : axes) {
        if (py::len(owner.attr("tables")) == 0) continue;
        const Rect place = rect_of(owner.attr("bbox"));
        for (py::handle table : owner.attr("tables")) {
            const Rect tb = rect_of(table.attr("get_window_extent")(renderer));
            double reach = -std::numeric_limits<double>::infinity();
            for (py::handle ax : axes) {
                if (ax.is(owner) || !py::cast<bool>(ax.attr("axison")) || !py::cast<bool>(ax.attr("get_visible")()))
                    continue;
                const Rect frame = rect_of(ax.attr("bbox"));
                if (same_place(frame, place) || frame.x0 >= place.x0) continue;
                const Rect tight = rect_of(ax.attr("get_tightbbox")(renderer));
                if (tight.y1 <= tb.y0 || tight.y0 >= tb.y1) continue;
                reach = std::max(reach, tight.x1);
            }
            if (reach + pad - tb.x0 > shift) {
                shift = reach + pad - tb.x0;
                table_x0 = place.x0;
            }
        }
    }
    if (!(shift > 0.5)) return false;
    // Every axes keeps its size and place in pixels; those from the table's on
    // move right by `shift` into the room the wider figure adds.
    py::object bbox = fig.attr("bbox");
    const double w = py::cast<double>(bbox.attr("width")), h = py::cast<double>(bbox.attr("height"));
    const double dpi = py::cast<double>(fig.attr("dpi"));
    const double nw = w + shift;
    std::vector<std::pair<py::object, std::vector<double>>> places;
    for (py::handle ax : axes) {
        py::object pos = ax.attr("get_position")();
        const double x0 = py::cast<double>(pos.attr("x0")) * w, y0 = py::cast<double>(pos.attr("y0"));
        const double aw = py::cast<double>(pos.attr("width")) * w, ah = py::cast<double>(pos.attr("height"));
        const double nx0 = x0 + (x0 >= table_x0 - 0.5 ? shift : 0.0);
        places.push_back({py::reinterpret_borrow<py::object>(ax), {nx0 / nw, y0, aw / nw, ah}});
    }
    fig.attr("set_size_inches")(nw / dpi, h / dpi);
    for (auto& [ax, p] : places) ax.attr("set_position")(py::make_tuple(p[0], p[1], p[2], p[3]));
    return true;
}

// Moves each legend of `fig` that covers a legend drawn before it down below
// that one; true when one moved.
bool legends_apart(py::handle fig, py::handle renderer) {
    const double pad = 4.0 * py::cast<double>(fig.attr("dpi")) / 72.0;
    std::vector<py::object> legends;
    std::vector<Rect> boxes;
    for (py::handle ax : fig.attr("axes")) {
        py::object legend = ax.attr("get_legend")();
        if (legend.is_none() || !py::cast<bool>(legend.attr("get_visible")())) continue;
        legends.push_back(legend);
        boxes.push_back(rect_of(legend.attr("get_window_extent")(renderer)));
    }
    bool moved = false;
    for (std::size_t i = 1; i < legends.size(); ++i) {
        double dy = 0.0;
        for (std::size_t j = 0; j < i; ++j) {
            Rect b = boxes[i];
            b.y0 += dy;
            b.y1 += dy;
            if (velmora::kernels::rects_meet(b, boxes[j], 0.0)) dy = boxes[j].y0 - pad - boxes[i].y1;
        }
        if (dy == 0.0) continue;
        py::object ax = legends[i].attr("axes");
        py::object anchor = legends[i].attr("get_bbox_to_anchor")().attr("translated")(0.0, dy);
        legends[i].attr("set_bbox_to_anchor")(anchor.attr("transformed")(ax.attr("transAxes").attr("inverted")()),
                                              "transform"_a = ax.attr("transAxes"));
        boxes[i].y0 += dy;
        boxes[i].y1 += dy;
        moved = true;
    }
    return moved;
}

// `text` broken into lines so that its drawn box, `box` wide now, becomes at
// most `room` pixels wide; false when it already is or has lines of its own.
bool wrap_to(py::handle text, const Rect& box, double room) {
    py::str s = text.attr("get_text")();
    const auto n = py::len(s);
    if (n == 0 || box.x1 - box.x0 <= room || s.attr("__contains__")("\n").cast<bool>()) return false;
    const double per_char = (box.x1 - box.x0) / static_cast<double>(n);
    const long width = std::max(8L, static_cast<long>(room / std::max(per_char, 1e-9)));
    text.attr("set_text")(wrap_label(s, width));
    return true;
}

// Axes titles wider than the figure, and legend entries of a legend wider than
// its axes, broken into lines that fit; true when a legend changed.
bool long_texts_wrapped(py::handle fig, py::handle renderer) {
    const double fw = py::cast<double>(fig.attr("bbox").attr("width"));
    bool legend_changed = false;
    for (py::handle ax : fig.attr("axes")) {
        for (const char* which : {"title", "_left_title", "_right_title"}) {
            py::object t = py::getattr(ax, which, py::none());
            if (t.is_none()) continue;
            const Rect tb = extent(t, renderer);
            if (tb.x1 - tb.x0 > fw) wrap_to(t, tb, 0.9 * fw);
        }
        py::object legend = ax.attr("get_legend")();
        if (legend.is_none() || !py::cast<bool>(legend.attr("get_visible")())) continue;
        const Rect lb = rect_of(legend.attr("get_window_extent")(renderer));
        const Rect frame = rect_of(ax.attr("bbox"));
        const double over = (lb.x1 - lb.x0) - 0.95 * (frame.x1 - frame.x0);
        if (!(over > 0)) continue;
        // Each entry loses as many pixels as the legend is too wide.
        for (py::handle t : legend.attr("get_texts")()) {
            const Rect tb = extent(t, renderer);
            legend_changed |= wrap_to(t, tb, std::max(0.3 * (tb.x1 - tb.x0), (tb.x1 - tb.x0) - over));
        }
    }
    return legend_changed;
}

// The figure's title (suptitle), when wider than the figure, broken into lines
// that fit, and moved up clear of the axes below it with their titles and
// labels; true when it moved. (Matplotlib keeps it only as `_suptitle`.)
bool figure_title_clear(py::handle fig, py::handle renderer) {
    py::object title = py::getattr(fig, "_suptitle", py::none());
    if (title.is_none() || !py::cast<bool>(title.attr("get_visible")())) return false;
    py::str text = title.attr("get_text")();
    if (py::len(text) == 0) return false;
    const double fw = py::cast<double>(fig.attr("bbox").attr("width"));
    const double fh = py::cast<double>(fig.attr("bbox").attr("height"));
    Rect box = extent(title, renderer);
    // A title that reaches past the figure's sides breaks into lines.
    if (box.x1 - box.x0 > fw && wrap_to(title, box, 0.9 * fw)) box = extent(title, renderer);
    const double pad = 4.0 * py::cast<double>(fig.attr("dpi")) / 72.0;
    double top = -std::numeric_limits<double>::infinity();
    for (py::handle ax : fig.attr("axes")) {
        if (!py::cast<bool>(ax.attr("get_visible")())) continue;
        const Rect t = rect_of(ax.attr("get_tightbbox")(renderer));
        if (t.x1 <= box.x0 || t.x0 >= box.x1) continue;
        top = std::max(top, t.y1);
    }
    const double dy = top + pad - box.y0;
    if (!(dy > 0.5)) return false;
    const double y = py::cast<double>(py::tuple(title.attr("get_position")())[1]);
    title.attr("set_y")(y + dy / fh);
    return true;
}

}  // namespace

void give_room(py::handle fig, py::handle drawn) {
    // Every text is measured live on the renderer (its own properties and place),
    // so one drawing serves every step until the figure itself changes size.
    py::object renderer = drawn.is_none() ? layout_renderer(fig) : py::reinterpret_borrow<py::object>(drawn);
    for (py::handle ax : fig.attr("axes")) untangle_tick_labels(ax);
    const bool legends_wrapped = long_texts_wrapped(fig, renderer);
    figure_title_clear(fig, renderer);
    if (tables_clear(fig, renderer)) renderer = layout_renderer(fig);
    if (legends_apart(fig, renderer) || legends_wrapped) clear_legends(fig);
}

void fit_figure(py::handle fig) {
    for (py::handle ax : fig.attr("axes")) {
        widen_to_data(ax);
        untangle_tick_labels(ax);
    }
    clear_legends(fig);
    give_room(fig);
}

}  // namespace vpy
