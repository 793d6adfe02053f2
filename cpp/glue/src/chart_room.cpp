#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/kernels/chart_room.hpp"
#include "velmora/kernels/point_labels.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <cmath>
#include <limits>
#include <vector>

namespace vpy {

namespace {

namespace K = velmora::kernels;

// The smallest size (points) a text broken into lines is written at when its
// unbreakable pieces still do not fit.
constexpr double kSmallestText = 5.0;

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

void untangle_tick_labels(py::handle ax, py::handle drawn) {
    py::object renderer = drawn.is_none() ? renderer_of(ax.attr("figure")) : py::reinterpret_borrow<py::object>(drawn);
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

namespace {

bool same_place(const Rect& a, const Rect& b) {
    return std::abs(a.x0 - b.x0) < 0.5 && std::abs(a.x1 - b.x1) < 0.5 && std::abs(a.y0 - b.y0) < 0.5 &&
           std::abs(a.y1 - b.y1) < 0.5;
}

bool finite(const Rect& r) {
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// `text` broken into lines so that its drawn box, `box` wide now, becomes at
// most `room` pixels wide; false when it already is or has lines of its own.
bool wrap_to(py::handle text, const Rect& box, double room, py::handle renderer) {
    py::str s = text.attr("get_text")();
    if (py::len(s) == 0 || box.x1 - box.x0 <= room) return false;
    long longest = 1;
    for (py::handle line : s.attr("split")("\n")) longest = std::max(longest, static_cast<long>(py::len(line)));
    const double per_char = (box.x1 - box.x0) / static_cast<double>(longest);
    // From the width the average character gives, narrower until the drawn
    // text fits (wide characters and long words take more than the average).
    const long first = std::max(4L, static_cast<long>(room / std::max(per_char, 1e-9)));
    // A number, date or word is never broken: where its pieces do not fit at
    // this size, the text is written smaller, down to the smallest size a
    // chart's text takes, and laid out afresh.
    for (double size = py::cast<double>(text.attr("get_fontsize")());; size -= 0.5) {
        text.attr("set_fontsize")(size);
        for (long width = first;; width -= std::max(1L, width / 10)) {
            text.attr("set_text")(wrap_label(s, width));
            const Rect now = extent(text, renderer);
            if (now.x1 - now.x0 <= room) return true;
            if (width <= 4) break;
        }
        if (size - 0.5 < kSmallestText) return true;
    }
}

// What a legend inside an axes keeps off, in pixels: the data of every axes
// drawn in that place (line pieces, markers and vertices, bars, shapes) and
// the texts written on them.
struct Taken {
    std::vector<Rect> rects;
    std::vector<Segment> lines;
    std::vector<py::object> areas;  // filled shapes (Paths in pixels): a box inside one lies over data
};

bool drawn_style(py::handle line, const char* getter) {
    py::object v = line.attr(getter)();
    if (v.is_none()) return false;
    if (!PyUnicode_Check(v.ptr())) return true;
    const std::string t = v.cast<std::string>();
    return !(t.empty() || t == "None" || t == " " || t == "none");
}

// The data points of the lines of `ax` (each vertex, by its marker's size) and
// the pieces joining them, in pixels. A guide whose y is in axes units (a
// vertical line across the axes) is no data; a level drawn across the axes (y
// in data units) is.
void line_data_in(py::handle ax, std::vector<Rect>& marks, std::vector<Segment>& pieces) {
    const double dpi = py::cast<double>(ax.attr("figure").attr("dpi"));
    py::object trans_data = ax.attr("transData");
    py::object np = numpy();
    for (py::handle line : ax.attr("lines")) {
        if (!py::cast<bool>(line.attr("get_visible")())) continue;
        py::object xy = np.attr("asarray")(line.attr("get_xydata")(), "dtype"_a = "float64");
        if (py::len(xy) == 0) continue;
        py::object shown = line.attr("get_transform")().attr("transform")(xy);
        py::object as_data = trans_data.attr("transform")(xy);
        py::object col = py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1);
        if (!py::cast<bool>(np.attr("allclose")(shown[col], as_data[col], "equal_nan"_a = true))) continue;
        auto arr = points(shown);
        const auto n = static_cast<std::size_t>(arr.shape(0));
        const double* p = arr.data();
        const double r = drawn_style(line, "get_marker")
                             ? py::cast<double>(line.attr("get_markersize")()) * dpi / 72.0 / 2.0
                             : 0.0;
        const bool joined = drawn_style(line, "get_linestyle");
        for (std::size_t i = 0; i < n; ++i) {
            const double x = p[2 * i], y = p[2 * i + 1];
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            marks.push_back(Rect{x - r, y - r, x + r, y + r});
            if (joined && i + 1 < n && std::isfinite(p[2 * i + 2]) && std::isfinite(p[2 * i + 3]))
                pieces.push_back(Segment{x, y, p[2 * i + 2], p[2 * i + 3]});
        }
    }
}

void taken_in(py::handle ax, py::handle renderer, const Rect& frame, Taken& out) {
    py::object np = numpy();
    line_data_in(ax, out.rects, out.lines);
    auto clipped = [&](Rect b) {
        if (!finite(b) || b.x1 < frame.x0 || b.x0 > frame.x1 || b.y1 < frame.y0 || b.y0 > frame.y1) return;
        b.x0 = std::max(b.x0, frame.x0);
        b.x1 = std::min(b.x1, frame.x1);
        b.y0 = std::max(b.y0, frame.y0);
        b.y1 = std::min(b.y1, frame.y1);
        out.rects.push_back(b);
    };
    py::object polygons = import("matplotlib.collections").attr("PolyCollection");
    for (const char* group : {"patches", "collections"})
        for (py::handle artist : ax.attr(group)) {
            if (!py::cast<bool>(artist.attr("get_visible")())) continue;
            if (py::isinstance(artist, polygons)) {
                // A filled area (under a density curve) by its outline and its
                // inside, not by the box around it.
                py::object trans = artist.attr("get_transform")();
                for (py::handle path : artist.attr("get_paths")()) {
                    py::object shown = path.attr("transformed")(trans);
                    auto arr = points(np.attr("asarray")(shown.attr("vertices"), "dtype"_a = "float64"));
                    const auto n = static_cast<std::size_t>(arr.shape(0));
                    const double* p = arr.data();
                    for (std::size_t i = 0; i + 1 < n; ++i)
                        if (std::isfinite(p[2 * i]) && std::isfinite(p[2 * i + 1]) && std::isfinite(p[2 * i + 2]) &&
                            std::isfinite(p[2 * i + 3]))
                            out.lines.push_back(Segment{p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3]});
                    out.areas.push_back(shown);
                }
                continue;
            }
            const Rect b = rect_of(artist.attr("get_window_extent")(renderer));
            if (b.x1 - b.x0 <= 0 && b.y1 - b.y0 <= 0) continue;
            clipped(b);
        }
    for (py::handle t : ax.attr("texts")) {
        if (!py::cast<bool>(t.attr("get_visible")()) || py::len(t.attr("get_text")()) == 0) continue;
        clipped(extent(t, renderer));
    }
}

bool clear_of(const Rect& box, const Taken& t, double gap) {
    for (const Rect& r : t.rects)
        if (K::rects_meet(box, r, gap)) return false;
    for (const Segment& s : t.lines)
        if (K::segment_meets(s, box, gap)) return false;
    if (!t.areas.empty()) {
        const double cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
        py::object np = numpy();
        py::object probe = np.attr("array")(py::make_tuple(py::make_tuple(cx, cy), py::make_tuple(box.x0, box.y0),
                                                            py::make_tuple(box.x1, box.y0), py::make_tuple(box.x0, box.y1),
                                                            py::make_tuple(box.x1, box.y1)));
        for (const py::object& area : t.areas)
            if (py::cast<bool>(area.attr("contains_points")(probe).attr("any")())) return false;
    }
    return true;
}

bool within(const Rect& inner, const Rect& outer) {
    return inner.x0 >= outer.x0 - 1.0 && inner.x1 <= outer.x1 + 1.0 && inner.y0 >= outer.y0 - 1.0 &&
           inner.y1 <= outer.y1 + 1.0;
}

// An axes' extent with its tick labels, axis labels and title, without its
// legends and texts.
Rect own_extent(py::handle ax, py::handle renderer) {
    py::object b = ax.attr("get_tightbbox")(renderer, "bbox_extra_artists"_a = py::list());
    if (b.is_none()) return rect_of(ax.attr("bbox"));
    return rect_of(b);
}

// Each axes' own extent measured once, while the axes keeps its frame in pixels
// and its texts: one fitting asks for the same axes' extent many times over
// (each title wider than its panel against every other axes, then each legend's
// room below its axes). A step that changes the texts of an axes forgets it; one
// that moves an axes moves its frame, which measures it again.
class OwnExtents {
public:
    Rect of(py::handle ax, py::handle renderer) {
        const Rect frame = rect_of(ax.attr("bbox"));
        for (Kept& k : kept_)
            if (k.ax.is(ax)) {
                if (k.frame.x0 != frame.x0 || k.frame.y0 != frame.y0 || k.frame.x1 != frame.x1 || k.frame.y1 != frame.y1)
                    k = Kept{k.ax, frame, own_extent(ax, renderer)};
                return k.box;
            }
        kept_.push_back(Kept{py::reinterpret_borrow<py::object>(ax), frame, own_extent(ax, renderer)});
        return kept_.back().box;
    }
    void forget(py::handle ax) {
        kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.ax.is(ax); }),
                    kept_.end());
    }

private:
    struct Kept {
        py::object ax;
        Rect frame, box;
    };
    std::vector<Kept> kept_;
};

// own_extent, through `kept` when given.
Rect own_extent(py::handle ax, py::handle renderer, OwnExtents* kept) {
    return kept ? kept->of(ax, renderer) : own_extent(ax, renderer);
}

}  // namespace

// Opens a band of `need` pixels at height y0 (pixels), or widens the bands already open there.
void open_band(std::vector<std::pair<double, double>>& bands, double y0, double need) {
    bool merged = false;
    for (auto& band : bands)
        if (std::abs(band.first - y0) < 0.5) {
            band.second = std::max(band.second, need);
            merged = true;
        }
    if (!merged) bands.push_back({y0, need});
}

void grow_figure(py::handle fig, const std::vector<std::pair<double, double>>& bands, double left, double right) {
    double added = left + right;
    double taller = 0.0;
    for (const auto& band : bands) taller += band.second;
    if (!(added > 0.5) && !(taller > 0.5)) return;
    py::object bbox = fig.attr("bbox");
    const double w = py::cast<double>(bbox.attr("width")), h = py::cast<double>(bbox.attr("height"));
    const double dpi = py::cast<double>(fig.attr("dpi"));
    const double nw = w + added, nh = h + taller;
    // A thing at pixel height y rises by the bands opened at or below it.
    auto rise = [&](double y) {
        double up = 0.0;
        for (const auto& band : bands)
            if (y >= band.first - 0.5) up += band.second;
        return up;
    };
    std::vector<std::pair<py::object, std::vector<double>>> places;
    for (py::handle ax : fig.attr("axes")) {
        py::object pos = ax.attr("get_position")();
        const double x0 = py::cast<double>(pos.attr("x0")) * w, y0 = py::cast<double>(pos.attr("y0")) * h;
        const double aw = py::cast<double>(pos.attr("width")) * w, ah = py::cast<double>(pos.attr("height")) * h;
        places.push_back({py::reinterpret_borrow<py::object>(ax),
                          {(x0 + left) / nw, (y0 + rise(y0)) / nh, aw / nw, ah / nh}});
    }
    std::vector<std::pair<py::object, std::pair<double, double>>> texts;
    for (py::handle t : fig.attr("texts")) {
        py::tuple xy = py::tuple(t.attr("get_position")());
        const double x = py::cast<double>(xy[0]) * w, y = py::cast<double>(xy[1]) * h;
        texts.push_back({py::reinterpret_borrow<py::object>(t), {(x + left) / nw, (y + rise(y)) / nh}});
    }
    fig.attr("set_size_inches")(nw / dpi, nh / dpi);
    for (auto& [ax, p] : places) ax.attr("set_position")(py::make_tuple(p[0], p[1], p[2], p[3]));
    for (auto& [t, p] : texts) t.attr("set_position")(py::make_tuple(p.first, p.second));
}

// The place a legend put below its axes was given by its chart.
constexpr const char* kOwnLoc = "_room_own_loc";

namespace {

bool legends_off_data(py::handle fig, py::object renderer, OwnExtents* measured) {
    const double dpi = py::cast<double>(fig.attr("dpi"));
    const double pad = 4.0 * dpi / 72.0, gap = 1.0 * dpi / 72.0;
    const double fw = py::cast<double>(fig.attr("bbox").attr("width"));
    py::list axes = fig.attr("axes");
    // Legends placed by their axes' corners (not anchored elsewhere by the chart).
    std::vector<py::object> legends, owners;
    for (py::handle ax : axes) {
        py::object legend = ax.attr("get_legend")();
        if (legend.is_none() || !py::cast<bool>(legend.attr("get_visible")())) continue;
        if (!py::getattr(legend, "_bbox_to_anchor", py::none()).is_none()) {
            // One this rule put below its axes before is placed anew (the
            // figure's layout may have changed since).
            py::object own = py::getattr(legend, kOwnLoc, py::none());
            if (own.is_none()) continue;
            legend.attr("set_bbox_to_anchor")(py::none());
            legend.attr("_loc") = own;
        }
        legends.push_back(legend);
        owners.push_back(py::reinterpret_borrow<py::object>(ax));
    }
    if (legends.empty()) return false;
    // 1. A legend over data tries the other corners and sides of its axes, its
    //    own place first; one that finds no empty room there goes below.
    std::vector<Rect> kept;  // legends left inside, which the next keep off
    std::vector<std::size_t> outside;
    for (std::size_t i = 0; i < legends.size(); ++i) {
        const Rect frame = rect_of(owners[i].attr("bbox"));
        Taken taken;
        for (py::handle ax : axes)
            if (same_place(rect_of(ax.attr("bbox")), frame)) taken_in(ax, renderer, frame, taken);
        for (const Rect& r : kept)
            if (K::rects_meet(r, frame, 0.0)) taken.rects.push_back(r);
        py::object legend = legends[i];
        py::object own = legend.attr("_loc");
        std::vector<py::object> tries{own};
        for (int loc : {2, 1, 3, 4, 9, 8, 6, 7, 10}) tries.push_back(py::int_(loc));
        bool placed = false;
        for (const py::object& loc : tries) {
            legend.attr("_loc") = loc;
            const Rect box = rect_of(legend.attr("get_window_extent")(renderer));
            if (within(box, frame) && clear_of(box, taken, gap)) {
                kept.push_back(box);
                placed = true;
                break;
            }
        }
        if (!placed) {
            legend.attr("_loc") = own;
            outside.push_back(i);
        }
    }
    if (outside.empty()) return false;
    // 2. Below: under the axes with its tick and axis labels, and under anything
    //    beside it that reaches that low, in rows from the axes' left side, a
    //    legend wider than its row broken into lines first.
    // Each axes' extent and each table's, with the frame of the axes it belongs to.
    std::vector<std::pair<Rect, Rect>> extents;
    for (py::handle ax : axes) {
        const Rect f = rect_of(ax.attr("bbox"));
        if (py::cast<bool>(ax.attr("axison")))
            extents.push_back({f, with_axis_labels(own_extent(ax, renderer, measured), ax, renderer)});
        for (py::handle table : ax.attr("tables"))
            extents.push_back({f, rect_of(table.attr("get_window_extent")(renderer))});
    }
    std::vector<Rect> placed_out, placed_under;  // each legend placed below, and the frame it hangs from
    std::vector<std::pair<double, double>> bands;
    for (std::size_t k = 0; k < outside.size(); ++k) {
        const std::size_t i = outside[k];
        py::object legend = legends[i], owner = owners[i];
        const Rect frame = rect_of(owner.attr("bbox"));
        // The row under the axes reaches to the next charted axes on its right
        // in the same row (or the figure's side): a legend wider than that
        // breaks its entries into lines.
        double reach = fw - pad;
        for (const auto& [f, e] : extents)
            if (!same_place(f, frame) && f.y0 < frame.y1 && frame.y0 < f.y1 && f.x0 >= frame.x1 - 0.5 &&
                e.x0 > frame.x1 - 0.5)
                reach = std::min(reach, e.x0 - pad);
        const double room = std::max(reach - std::max(pad, frame.x0), frame.x1 - frame.x0);
        Rect box = rect_of(legend.attr("get_window_extent")(renderer));
        if (box.x1 - box.x0 > room) {
            // The widest entry sets the legend's width: every entry breaks to
            // that width less what the legend is over (a shorter entry is not
            // broken narrower than the legend needs).
            const double over = (box.x1 - box.x0) - room;
            double widest = 0.0;
            for (py::handle t : legend.attr("get_texts")()) {
                const Rect tb = extent(t, renderer);
                widest = std::max(widest, tb.x1 - tb.x0);
            }
            const double width = std::max(0.3 * widest, widest - over);
            double size = std::numeric_limits<double>::infinity();
            for (py::handle t : legend.attr("get_texts")()) {
                wrap_to(t, extent(t, renderer), width, renderer);
                size = std::min(size, py::cast<double>(t.attr("get_fontsize")()));
            }
            // An entry whose words fit only smaller sets the size of them all
            // (a smaller text stays within the width it fitted).
            for (py::handle t : legend.attr("get_texts")())
                if (py::cast<double>(t.attr("get_fontsize")()) > size) t.attr("set_fontsize")(size);
            box = rect_of(legend.attr("get_window_extent")(renderer));
        }
        const double lw = box.x1 - box.x0, lh = box.y1 - box.y0;
        double x = std::max(pad, std::min(frame.x0, fw - pad - lw));
        // Beside the legend placed last under the same axes when the row has room.
        const Rect* prev = nullptr;
        if (k > 0 && same_place(rect_of(owners[outside[k - 1]].attr("bbox")), frame)) prev = &placed_out.back();
        double top = std::numeric_limits<double>::infinity();
        auto free_at = [&](double bx, double btop) {
            const Rect b{bx, btop - lh, bx + lw, btop};
            for (const auto& [f, e] : extents)
                if (!same_place(f, frame) && K::rects_meet(b, e, pad)) return false;
            return true;
        };
        if (prev && prev->x1 + 2 * pad + lw <= reach && free_at(prev->x1 + 2 * pad, prev->y1)) {
            x = prev->x1 + 2 * pad;
            top = prev->y1;
        } else {
            // Under what lies in the axes' place or beside it (not below it) and
            // reaches below its frame, and under the legends placed so far below
            // it (one hanging from a row above moves up with that row as the
            // figure grows, and leaves this row's room).
            top = frame.y0 - pad;
            for (const auto& [f, e] : extents) {
                if (e.x1 <= x || e.x0 >= x + lw || f.y1 <= frame.y0 + 0.5) continue;
                top = std::min(top, e.y0 - pad);
            }
            for (std::size_t j = 0; j < placed_out.size(); ++j) {
                const Rect& o = placed_out[j];
                if (placed_under[j].y0 >= frame.y1 - 0.5) continue;
                if (o.x1 > x && o.x0 < x + lw && o.y0 < frame.y0) top = std::min(top, o.y0 - pad);
            }
        }
        const double ax_w = frame.x1 - frame.x0, ax_h = frame.y1 - frame.y0;
        if (!(ax_w > 0) || !(ax_h > 0)) continue;
        legend.attr(kOwnLoc) = legend.attr("_loc");
        legend.attr("_loc") = py::int_(2);
        legend.attr("set_bbox_to_anchor")(py::make_tuple((x - frame.x0) / ax_w, (top - frame.y0) / ax_h),
                                          "transform"_a = owner.attr("transAxes"));
        // The corner lands a border pad inside the anchor: set it where asked.
        Rect got = rect_of(legend.attr("get_window_extent")(renderer));
        const double dx = x - got.x0, dy = top - got.y1;
        if (std::abs(dx) > 0.5 || std::abs(dy) > 0.5)
            legend.attr("set_bbox_to_anchor")(
                py::make_tuple((x + dx - frame.x0) / ax_w, (top + dy - frame.y0) / ax_h),
                "transform"_a = owner.attr("transAxes"));
        const Rect box2{x, top - lh, x + lw, top};
        placed_out.push_back(box2);
        placed_under.push_back(frame);
        // 3. Room for it: what lies below the axes (another row of charts, the
        //    figure's edge) moves down as far as the legend needs.
        double floor = 0.0;
        for (const auto& [f, e] : extents) {
            if (f.y1 > frame.y0 + 0.5 || e.x1 <= box2.x0 || e.x0 >= box2.x1) continue;
            floor = std::max(floor, e.y1);
        }
        const double need = floor + pad - box2.y0;
        if (need > 0.5) {
            open_band(bands, frame.y0, need);
        }
    }
    grow_figure(fig, bands, 0.0, 0.0);
    return true;
}

}  // namespace

bool legends_off_data(py::handle fig, py::handle drawn) {
    return legends_off_data(fig, drawn.is_none() ? layout_renderer(fig) : py::reinterpret_borrow<py::object>(drawn),
                            nullptr);
}

void clear_legends(py::handle fig) { legends_off_data(fig); }

namespace {

// The figure's tight box (inches), measured with the connectors set aside; with
// `whole_labels`, each axis label of a shown axes counts at its whole length
// (Matplotlib's tight box counts one only a pixel along its text, so a label
// longer than its axes at the figure's edge would be cut from a file saved
// tight). None when the figure draws nothing.
py::object tight_box(py::handle fig, py::handle renderer, bool whole_labels) {
    py::object tight = py::none();
    {
        ConnectorsAside aside(fig);
        tight = fig.attr("get_tightbbox")(renderer);
    }
    if (tight.is_none() || !whole_labels) return tight;
    const double dpi = py::cast<double>(fig.attr("dpi"));
    const Rect t = rect_of(tight);
    const Rect px{t.x0 * dpi, t.y0 * dpi, t.x1 * dpi, t.y1 * dpi};
    Rect r = px;
    // The figure's tight box has just measured each axes, its labels where they now stand.
    for (py::handle ax : fig.attr("axes"))
        if (truth(ax.attr("get_visible")()) && truth(ax.attr("axison"))) r = with_axis_labels(r, ax, renderer);
    // A side no label reaches past keeps its value as measured (inches, not
    // turned to pixels and back).
    if (!(r.x0 < px.x0) && !(r.y0 < px.y0) && !(r.x1 > px.x1) && !(r.y1 > px.y1)) return tight;
    return import("matplotlib.transforms")
        .attr("Bbox")
        .attr("from_extents")(r.x0 < px.x0 ? r.x0 / dpi : t.x0, r.y0 < px.y0 ? r.y0 / dpi : t.y0,
                              r.x1 > px.x1 ? r.x1 / dpi : t.x1, r.y1 > px.y1 ? r.y1 / dpi : t.y1);
}

// keep_inside_figure's work on `renderer`, each axis label counting whole with
// `whole_labels`; returns the figure's tight box as it then stands.
py::object inside_figure(py::handle fig, py::handle renderer, bool whole_labels) {
    const double dpi = py::cast<double>(fig.attr("dpi"));
    const double pad = 2.0 * dpi / 72.0;
    py::object tight = tight_box(fig, renderer, whole_labels);
    if (tight.is_none()) return tight;
    const Rect t = rect_of(tight);  // inches
    const double w = py::cast<double>(fig.attr("bbox").attr("width"));
    const double h = py::cast<double>(fig.attr("bbox").attr("height"));
    const double x0 = t.x0 * dpi, x1 = t.x1 * dpi, y0 = t.y0 * dpi, y1 = t.y1 * dpi;
    // A band opened under everything lifts it all; one above everything lifts nothing.
    std::vector<std::pair<double, double>> bands;
    if (y0 < 0) bands.push_back({-std::numeric_limits<double>::infinity(), pad - y0});
    if (y1 > h) bands.push_back({std::numeric_limits<double>::infinity(), y1 - h + pad});
    if (bands.empty() && !(x0 < 0) && !(x1 > w)) return tight;
    grow_figure(fig, bands, x0 < 0 ? pad - x0 : 0.0, x1 > w ? x1 - w + pad : 0.0);
    return tight_box(fig, renderer, whole_labels);
}

}  // namespace

void keep_inside_figure(py::handle fig, py::handle drawn) {
    inside_figure(fig, drawn.is_none() ? layout_renderer(fig) : py::reinterpret_borrow<py::object>(drawn), false);
}

namespace {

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

// Axes titles and x axis labels wider than the figure, titles wider than their
// axes that reach past the figure's sides or run into another axes (a
// neighbour's title, tick labels or axis labels), broken into lines that fit
// the figure or their own axes.
bool long_titles_wrapped(py::handle fig, py::handle renderer, OwnExtents* kept) {
    const double fw = py::cast<double>(fig.attr("bbox").attr("width"));
    const double pad = 2.0 * py::cast<double>(fig.attr("dpi")) / 72.0;
    py::list axes = fig.attr("axes");
    // A title made taller by its lines keeps under what stands above its axes
    // (the tick and axis labels of the row above): the rows above move up, the
    // figure growing by as much.
    std::vector<std::pair<double, double>> bands;
    auto keep_under = [&](py::handle t, const Rect& frame) {
        const Rect tb = extent(t, renderer);
        for (py::handle other : axes) {
            const Rect f = rect_of(other.attr("bbox"));
            if (same_place(f, frame) || !py::cast<bool>(other.attr("axison")) || f.y0 < frame.y1 - 0.5) continue;
            const Rect e = own_extent(other, renderer, kept);
            if (!K::rects_meet(tb, e, 0.0)) continue;
            const double need = tb.y1 + pad - e.y0;
            open_band(bands, f.y0, need);
        }
    };
    for (py::handle ax : axes) {
        const Rect frame = rect_of(ax.attr("bbox"));
        // An x axis label wider than the figure (a long column name) breaks
        // into lines as a title does.
        py::object xlabel = ax.attr("xaxis").attr("label");
        if (py::cast<bool>(ax.attr("axison")) && py::cast<bool>(xlabel.attr("get_visible")()) &&
            py::len(xlabel.attr("get_text")()) > 0) {
            const Rect lb = extent(xlabel, renderer);
            if (lb.x1 - lb.x0 > fw && wrap_to(xlabel, lb, 0.9 * fw, renderer) && kept) kept->forget(ax);
        }
        const double panel = frame.x1 - frame.x0;
        const bool framed = py::cast<bool>(ax.attr("axison")) && panel > 0;
        for (const char* which : {"title", "_left_title", "_right_title"}) {
            py::object t = py::getattr(ax, which, py::none());
            if (t.is_none() || !py::cast<bool>(t.attr("get_visible")()) || py::len(t.attr("get_text")()) == 0)
                continue;
            const Rect tb = extent(t, renderer);
            // A title wider than the figure, or wider than its panel and
            // reaching past a side of the figure (it would widen it), breaks
            // into lines that fit both.
            if (tb.x1 - tb.x0 > fw || (framed && tb.x1 - tb.x0 > panel && (tb.x0 < 0 || tb.x1 > fw))) {
                if (wrap_to(t, tb, framed ? std::min(panel, 0.9 * fw) : 0.9 * fw, renderer)) {
                    if (kept) kept->forget(ax);
                    if (framed) keep_under(t, frame);
                }
                continue;
            }
            if (tb.x1 - tb.x0 <= panel) continue;
            for (py::handle other : axes) {
                const Rect f = rect_of(other.attr("bbox"));
                if (same_place(f, frame) || !py::cast<bool>(other.attr("axison"))) continue;
                const bool beside = f.y0 < frame.y1 && frame.y0 < f.y1 && tb.x0 < f.x1 && f.x0 < tb.x1;
                if (!beside && !K::rects_meet(tb, own_extent(other, renderer, kept), 0.0)) continue;
                if (wrap_to(t, tb, panel, renderer) && kept) kept->forget(ax);
                break;
            }
        }
    }
    bool grown = false;
    for (const auto& band : bands) grown |= band.second > 0.5;
    if (grown) grow_figure(fig, bands, 0.0, 0.0);
    return grown;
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
    if (box.x1 - box.x0 > fw && wrap_to(title, box, 0.9 * fw, renderer)) box = extent(title, renderer);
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

namespace {

// give_room's steps. With `laid_out`, every step measures on the one renderer
// given, also after a step before it grew the figure or moved its axes: each
// text, legend and table is measured where it now stands (an axes' tight box
// brings its ticks, labels and title up to date as it measures them), so the
// figure is not laid out again; axis labels then count whole in the figure's
// tight box, which is returned.
py::object room(py::handle fig, py::object renderer, bool laid_out) {
    const py::object measure_on = laid_out ? renderer : py::object(py::none());
    for (py::handle ax : fig.attr("axes")) untangle_tick_labels(ax, measure_on);
    OwnExtents measured;
    OwnExtents* kept = laid_out ? &measured : nullptr;
    if (long_titles_wrapped(fig, renderer, kept) && !laid_out) renderer = layout_renderer(fig);
    // A step that changes the figure's size or its axes' places draws it anew
    // for the next; texts are measured live on the renderer.
    if (tables_clear(fig, renderer) && !laid_out) renderer = layout_renderer(fig);
    // Legends keep off the data, inside their axes or below them (the figure
    // growing); the figure's title then stands clear of what is under it, and
    // the figure grows where anything still reaches past its edges.
    if (legends_off_data(fig, renderer, kept) && !laid_out) renderer = layout_renderer(fig);
    if (figure_title_clear(fig, renderer) && !laid_out) renderer = fig.attr("canvas").attr("get_renderer")();
    return inside_figure(fig, renderer, laid_out);
}

}  // namespace

void give_room(py::handle fig, py::handle drawn) {
    // Every text is measured live on the renderer (its own properties and place),
    // so one drawing serves every step until the figure itself changes size.
    room(fig, drawn.is_none() ? layout_renderer(fig) : py::reinterpret_borrow<py::object>(drawn), false);
}

py::object give_room_laid_out(py::handle fig, py::handle renderer) {
    return room(fig, py::reinterpret_borrow<py::object>(renderer), true);
}

// ---------------------------------------------------------------- what a figure shows of its texts

namespace {

void add_text(py::handle t, py::handle renderer, std::vector<Rect>& out) {
    if (t.is_none() || !truth(t.attr("get_visible")())) return;
    py::str s = t.attr("get_text")();
    if (!truth(s.attr("strip")())) return;
    out.push_back(extent(t, renderer));
}

// The tick labels of `axis` drawn now: visible, not empty, at a tick inside the
// view (Matplotlib keeps labels of ticks outside it, and does not draw them).
void add_tick_labels(py::handle axis, int coord, py::handle renderer, std::vector<Rect>& out) {
    py::tuple view = axis.attr("get_view_interval")();
    const double a = as_double(view[0]), b = as_double(view[1]);
    const double lo = std::min(a, b), hi = std::max(a, b), tol = 1e-9 * std::max(1.0, hi - lo);
    for (py::handle t : axis.attr("get_ticklabels")()) {
        const double at = as_double(py::tuple(t.attr("get_position")())[coord]);
        if (at < lo - tol || at > hi + tol) continue;
        add_text(t, renderer, out);
    }
}

void add_whole(py::handle artist, py::handle renderer, std::vector<Rect>& out) {
    if (artist.is_none() || !truth(artist.attr("get_visible")())) return;
    out.push_back(rect_of(artist.attr("get_window_extent")(renderer)));
}

}  // namespace

void drawn_texts(py::handle fig, py::handle renderer, std::vector<Rect>& pieces, std::vector<Rect>* boxes) {
    for (py::handle ax : fig.attr("axes")) {
        if (!truth(ax.attr("get_visible")()) || !truth(ax.attr("axison"))) continue;
        for (const char* which : {"title", "_left_title", "_right_title"})
            add_text(py::getattr(ax, which, py::none()), renderer, pieces);
        for (const char* name : {"xaxis", "yaxis"}) {
            py::object axis = ax.attr(name);
            if (!truth(axis.attr("get_visible")())) continue;
            add_text(axis.attr("label"), renderer, pieces);
            add_tick_labels(axis, name[0] == 'x' ? 0 : 1, renderer, pieces);
            add_text(axis.attr("get_offset_text")(), renderer, pieces);
        }
        for (py::handle t : ax.attr("texts")) {
            const std::size_t before = pieces.size();
            add_text(t, renderer, pieces);
            if (boxes && pieces.size() > before && py::hasattr(t, "arrow_patch")) boxes->push_back(pieces.back());
        }
        add_whole(ax.attr("get_legend")(), renderer, pieces);
        for (py::handle table : ax.attr("tables")) add_whole(table, renderer, pieces);
    }
    // The figure's title is one of its texts.
    for (py::handle t : fig.attr("texts")) add_text(t, renderer, pieces);
    for (py::handle legend : fig.attr("legends")) add_whole(legend, renderer, pieces);
}

bool wrap_to_room(py::handle text, py::handle renderer, double room) {
    py::str s = text.attr("get_text")();
    const auto n = static_cast<long>(py::len(s));
    Rect box = extent(text, renderer);
    if (n == 0 || box.x1 - box.x0 <= room) return false;
    // The text's own average width per character gives the first try; a line
    // that still runs past the room (wide characters gathered in it) is tried
    // again a character narrower.
    const py::str flat = py::str(" ").attr("join")(s.attr("split")());
    const long first = std::max(1L, static_cast<long>(room / std::max((box.x1 - box.x0) / n, 1e-9)));
    // Pieces that do not fit at this size (a number, date or word is never
    // broken) are written smaller, down to the smallest size a chart's text
    // takes.
    for (double size = py::cast<double>(text.attr("get_fontsize")());; size -= 0.5) {
        text.attr("set_fontsize")(size);
        for (long width = first; width >= 1; --width) {
            text.attr("set_text")(wrap_label(flat, width));
            box = extent(text, renderer);
            if (box.x1 - box.x0 <= room) return true;
        }
        if (size - 0.5 < kSmallestText) return true;
    }
}

void fit_figure(py::handle fig) {
    for (py::handle ax : fig.attr("axes")) {
        widen_to_data(ax);
        untangle_tick_labels(ax);
    }
    give_room(fig);
}

py::object fit_figure_laid_out(py::handle fig, py::handle renderer) {
    for (py::handle ax : fig.attr("axes")) {
        widen_to_data(ax);
        untangle_tick_labels(ax, renderer);
    }
    return give_room_laid_out(fig, renderer);
}

// ---------------------------------------------------------------- labels at the points of a line

namespace {

// The smallest font a point label takes, in points.
constexpr double kPointLabelFloor = 5.0;
// How far the figure may grow for its point labels: at most this many rounds,
// to at most this many times its width.
constexpr int kPointLabelGrowths = 8;
constexpr double kPointLabelWidest = 4.0;
// Each round grows the figure by at most this share.
constexpr double kPointLabelStep = 1.25;

struct PointLabels {
    std::vector<py::object> texts;
    std::vector<py::object> points;  // each label's point in data coordinates
};

// One way of writing the labels: each one's font size (points), and the
// rotation of them all (degrees).
struct LabelStyle {
    std::vector<double> sizes;
    double rotation;
};

// Every label at `style`, its text centred on its point; each box's width and
// height, the offset of its centre from the point, and how far inside the box
// its text begins (the box's pad), in pixels.
// A label's measures at one font size and rotation (label_measures' order: w,
// h, cx, cy, inset): its box's size and its centre's offset from its point, in
// pixels, which the figure's size and layout leave as they are (the dpi holds).
// Kept for one placing of a chart's labels: its tries and the rounds after the
// figure grows measure each label once per size and rotation it takes.
using LabelMeasures = std::map<std::tuple<std::size_t, double, double>, std::array<double, 5>>;

void measure_point_labels(py::handle ax, const PointLabels& pl, const LabelStyle& style, py::handle renderer,
                    std::vector<double>& w, std::vector<double>& h, std::vector<double>& cx, std::vector<double>& cy,
                    std::vector<double>& inset, LabelMeasures* kept = nullptr) {
    w.clear();
    h.clear();
    cx.clear();
    cy.clear();
    inset.clear();
    py::object to_px = ax.attr("transData");
    for (std::size_t i = 0; i < pl.texts.size(); ++i) {
        const py::object& t = pl.texts[i];
        t.attr("set_fontsize")(style.sizes[i]);
        t.attr("set_rotation")(style.rotation);
        t.attr("set_horizontalalignment")("center");
        t.attr("set_anncoords")("offset points");
        t.attr("xyann") = py::make_tuple(0.0, 0.0);
        const auto key = std::make_tuple(i, style.sizes[i], style.rotation);
        if (kept) {
            auto found = kept->find(key);
            if (found != kept->end()) {
                const std::array<double, 5>& m = found->second;
                w.push_back(m[0]);
                h.push_back(m[1]);
                cx.push_back(m[2]);
                cy.push_back(m[3]);
                inset.push_back(m[4]);
                continue;
            }
        }
        const py::tuple at = py::tuple(to_px.attr("transform")(pl.points[i]));
        if (!std::isfinite(as_double(at[0])) || !std::isfinite(as_double(at[1]))) {
            // A point off any scale (an infinite WOE) is not drawn, nor its label.
            for (auto* v : {&w, &h, &cx, &cy, &inset}) v->push_back(0.0);
        } else {
            t.attr("update_positions")(renderer);
            t.attr("update_bbox_position_size")(renderer);
            const Rect b = extent(t, renderer);
            const Rect text = rect_of(t.attr("get_window_extent")(renderer));
            w.push_back(b.x1 - b.x0);
            h.push_back(b.y1 - b.y0);
            cx.push_back((b.x0 + b.x1) / 2 - as_double(at[0]));
            cy.push_back((b.y0 + b.y1) / 2 - as_double(at[1]));
            inset.push_back(std::max(0.0, text.x0 - b.x0));
        }
        if (kept) (*kept)[key] = {w.back(), h.back(), cx.back(), cy.back(), inset.back()};
    }
}

// What the labels of `ax` keep off: the data of every axes drawn in its place
// (line vertices and pieces, bar tops), and the legends and other texts there.
void point_label_obstacles(py::handle fig, py::handle ax, const PointLabels& pl, py::handle renderer,
                     std::vector<Rect>& marks, std::vector<Segment>& lines, std::vector<Rect>& taken) {
    const Rect frame = rect_of(ax.attr("bbox"));
    for (py::handle other : fig.attr("axes")) {
        if (!same_place(rect_of(other.attr("bbox")), frame)) continue;
        line_data_in(other, marks, lines);
        bar_top_rects(other, renderer, 0.0, marks);
        py::object legend = other.attr("get_legend")();
        if (!legend.is_none() && truth(legend.attr("get_visible")()))
            taken.push_back(rect_of(legend.attr("get_window_extent")(renderer)));
        for (py::handle t : other.attr("texts")) {
            bool own = false;
            for (const py::object& l : pl.texts) own = own || l.is(t);
            if (own || !truth(t.attr("get_visible")()) || py::len(t.attr("get_text")()) == 0) continue;
            taken.push_back(extent(t, renderer));
        }
    }
    for (py::handle legend : fig.attr("legends"))
        if (truth(legend.attr("get_visible")())) taken.push_back(rect_of(legend.attr("get_window_extent")(renderer)));
}

// What stays put while the labels try their styles on one layout: the points
// in pixels and what the labels keep off (point_label_obstacles), measured
// once for all the tries.
struct LabelGround {
    std::vector<double> x, y;
    std::vector<Rect> marks, taken;
    std::vector<Segment> lines;
};

LabelGround label_ground(py::handle fig, py::handle ax, const PointLabels& pl, py::handle renderer) {
    LabelGround g;
    py::object to_px = ax.attr("transData");
    for (const py::object& p : pl.points) {
        py::tuple at = py::tuple(to_px.attr("transform")(p));
        g.x.push_back(as_double(at[0]));
        g.y.push_back(as_double(at[1]));
    }
    point_label_obstacles(fig, ax, pl, renderer, g.marks, g.lines, g.taken);
    return g;
}

// One try at `style`: the spots found (-1: none) and their boxes; the number of
// labels without a spot.
std::size_t try_label_style(py::handle fig, py::handle ax, const PointLabels& pl, const LabelStyle& style,
                      py::handle renderer, const LabelGround& ground, LabelMeasures& measures, std::vector<int>& spot,
                      std::vector<Rect>& box, std::vector<double>& cx, std::vector<double>& cy, double& widest,
                      std::vector<char>& unclear) {
    const double dpi = as_double(fig.attr("dpi"));
    std::vector<double> w, h, inset;
    measure_point_labels(ax, pl, style, renderer, w, h, cx, cy, inset, &measures);
    const std::vector<double>& x = ground.x;
    const std::vector<double>& y = ground.y;
    const std::vector<Rect>& marks = ground.marks;
    const std::vector<Rect>& taken = ground.taken;
    const std::vector<Segment>& lines = ground.lines;
    Rect room = rect_of(ax.attr("bbox"));
    const double gap = 1.5 * dpi / 72.0, offset = 2.0 * dpi / 72.0;
    room.x0 += 1.0;
    room.y0 += 1.0;
    room.x1 -= 1.0;
    room.y1 -= 1.0;
    // An upright label on its point would hide the line on both sides of it:
    // upright ones go beside their points.
    K::place_point_labels(x, y, w, h, inset, marks, lines, taken, room, gap, offset,
                          style.rotation == 0.0 ? 0 : K::kPointLabelBeside, spot, box, unclear);
    widest = 0.0;
    std::size_t missed = 0;
    for (std::size_t i = 0; i < spot.size(); ++i) {
        widest = std::max(widest, w[i]);
        if (unclear[i] && std::isfinite(x[i]) && std::isfinite(y[i])) ++missed;
    }
    return missed;
}

// Each label written at `style` at the spot it took: on its point, its text
// centred there or reaching right or left from it; else its box where placed.
void write_point_labels(py::handle fig, py::handle ax, const PointLabels& pl, const LabelStyle& style,
                  py::handle renderer, const std::vector<int>& spot, const std::vector<Rect>& box,
                  const std::vector<double>& cx, const std::vector<double>& cy) {
    const double per_px = 72.0 / as_double(fig.attr("dpi"));
    py::object to_px = ax.attr("transData");
    for (std::size_t i = 0; i < pl.texts.size(); ++i) {
        const py::object& t = pl.texts[i];
        t.attr("set_fontsize")(style.sizes[i]);
        t.attr("set_rotation")(style.rotation);
        t.attr("set_horizontalalignment")(spot[i] == 1 ? "left" : spot[i] == 2 ? "right" : "center");
        double dx = 0.0, dy = 0.0;
        py::tuple at = py::tuple(to_px.attr("transform")(pl.points[i]));
        const double px = as_double(at[0]), py_ = as_double(at[1]);
        if (spot[i] >= K::kPointLabelBeside && std::isfinite(px) && std::isfinite(py_)) {
            dx = (box[i].x0 + box[i].x1) / 2 - cx[i] - px;
            dy = (box[i].y0 + box[i].y1) / 2 - cy[i] - py_;
        }
        t.attr("xyann") = py::make_tuple(dx * per_px, dy * per_px);
        if (!std::isfinite(px) || !std::isfinite(py_)) continue;
        t.attr("update_positions")(renderer);
        t.attr("update_bbox_position_size")(renderer);
    }
}

}  // namespace

void place_point_labels(py::handle fig, py::handle ax, const std::vector<py::object>& labels, py::handle drawn) {
    if (labels.empty()) return;
    PointLabels pl;
    pl.texts = labels;
    double own = 0.0;
    for (const py::object& t : labels) {
        pl.points.push_back(py::tuple(t.attr("xy")));
        own = std::max(own, as_double(t.attr("get_fontsize")()));
    }
    const double floor = std::min(own, kPointLabelFloor);
    const std::size_t n = labels.size();
    const double first_width = as_double(fig.attr("get_size_inches")()[py::int_(0)]);
    py::object renderer = drawn.is_none() ? layout_renderer(fig) : py::reinterpret_borrow<py::object>(drawn);
    LabelMeasures measures;
    // Labels without a clear spot after the round before (a wider figure that
    // leaves as many without one is no help: it grows no further).
    std::size_t before = std::numeric_limits<std::size_t>::max();
    for (int round = 0;; ++round) {
        std::vector<int> spot, best_spot;
        std::vector<Rect> box, best_box;
        std::vector<double> cx, cy, best_cx, best_cy;
        std::vector<char> unclear;
        std::size_t best = std::numeric_limits<std::size_t>::max();
        LabelStyle best_style{std::vector<double>(n, own), 0.0};
        double widest = 0.0;
        const LabelGround ground = label_ground(fig, ax, pl, renderer);
        // Level, then upright: every label at its own font, and each one that
        // finds no spot a point smaller at a time down to the floor (a font
        // already below it keeps its size), the others keeping theirs; then
        // all of them at the floor.
        for (double rotation : {0.0, 90.0}) {
            LabelStyle style{std::vector<double>(n, own), rotation};
            for (bool all_floor = false;;) {
                const std::size_t missed =
                    try_label_style(fig, ax, pl, style, renderer, ground, measures, spot, box, cx, cy, widest, unclear);
                if (missed < best) {
                    best = missed;
                    best_style = style;
                    best_spot = spot;
                    best_box = box;
                    best_cx = cx;
                    best_cy = cy;
                }
                bool smaller = false;
                for (std::size_t i = 0; i < n; ++i)
                    if (unclear[i] && style.sizes[i] > floor + 1e-9) {
                        style.sizes[i] = std::max(floor, style.sizes[i] - 1.0);
                        smaller = true;
                    }
                if (missed == 0) break;
                if (!smaller) {
                    if (all_floor || own <= floor) break;
                    all_floor = true;
                    style.sizes.assign(n, floor);
                }
            }
            if (best == 0) break;
        }
        // The points' least distance apart along x, against what an upright
        // label at the floor needs beside its point.
        double apart = std::numeric_limits<double>::infinity();
        {
            std::vector<double> xs;
            py::object to_px = ax.attr("transData");
            for (const py::object& p : pl.points) {
                const double x = as_double(py::tuple(to_px.attr("transform")(p))[0]);
                if (std::isfinite(x)) xs.push_back(x);
            }
            std::sort(xs.begin(), xs.end());
            for (std::size_t i = 1; i < xs.size(); ++i)
                if (xs[i] - xs[i - 1] > 0.5) apart = std::min(apart, xs[i] - xs[i - 1]);
        }
        const double width = as_double(fig.attr("get_size_inches")()[py::int_(0)]);
        const double height = as_double(fig.attr("get_size_inches")()[py::int_(1)]);
        const double dpi = as_double(fig.attr("dpi"));
        if (best == 0 || best >= before || round >= kPointLabelGrowths || width >= kPointLabelWidest * first_width - 1e-9 ||
            !std::isfinite(apart)) {
            write_point_labels(fig, ax, pl, best_style, renderer, best_spot, best_box, best_cx, best_cy);
            return;
        }
        before = best;
        // Grow by what an upright label at the floor (the last style tried,
        // `widest` its widest box) needs beside its point, within a step.
        const double need = widest + 2.0 * (2.0 * dpi / 72.0) + 2.0 * (1.5 * dpi / 72.0);
        const double factor =
            std::min(std::clamp(need / apart, 1.1, kPointLabelStep), kPointLabelWidest * first_width / width);
        // The layout runs again with the labels as drawn (their own font, on their points).
        std::vector<double> w, h, inset;
        measure_point_labels(ax, pl, LabelStyle{std::vector<double>(n, own), 0.0}, renderer, w, h, cx, cy, inset,
                             &measures);
        fig.attr("set_size_inches")(width * factor, height);
        // Every text, box, bar and legend is measured where it stands at the
        // new size, on the renderer: nothing is laid out anew.
        give_room(fig, fig.attr("_get_renderer")());
        renderer = fig.attr("_get_renderer")();
    }
}

}  // namespace vpy
