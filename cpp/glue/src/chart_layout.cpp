#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/imports.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <string>

namespace vpy {

namespace kern = velmora::kernels;

py::str wrap_label(py::handle text, long width, long max_lines) {
    py::str s = PyUnicode_Check(text.ptr()) ? py::reinterpret_borrow<py::str>(text) : py::str(text);
    std::u32string u = s.cast<std::u32string>();
    const auto w = static_cast<std::size_t>(std::max(width, 1L));
    std::vector<std::u32string> lines =
        kern::cut_lines(kern::wrap_words(u, w), static_cast<std::size_t>(std::max(max_lines, 0L)), w);
    std::u32string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined.push_back(U'\n');
        joined += lines[i];
    }
    return py::cast(joined);
}

py::object layout_renderer(py::handle fig) {
    py::object renderer = fig.attr("_get_renderer")();
    if (!py::hasattr(renderer, "_draw_disabled")) {
        // A renderer that cannot lay out without drawing: a whole drawing.
        fig.attr("canvas").attr("draw")();
        return fig.attr("canvas").attr("get_renderer")();
    }
    // The figure laid out as a drawing lays it out (tick labels, axis labels
    // and titles in their places, text boxes around their texts, legends at
    // their corners), with the renderer's painting turned off: the layout
    // measures, it paints nothing. A table places its cells whenever it is
    // measured, and a connector finds its path whenever it is measured, so
    // both are passed over here.
    std::vector<py::object> tables;
    auto connectors_of = [&](py::handle texts) {
        for (py::handle t : texts) {
            py::object arrow = py::getattr(t, "arrow_patch", py::none());
            if (!arrow.is_none()) tables.push_back(arrow);
        }
    };
    for (py::handle ax : fig.attr("axes")) {
        for (py::handle t : ax.attr("tables")) tables.push_back(py::reinterpret_borrow<py::object>(t));
        connectors_of(ax.attr("texts"));
    }
    connectors_of(fig.attr("texts"));
    py::cpp_function skip([](py::args) {});
    for (py::object& t : tables) t.attr("draw") = skip;
    py::object off = renderer.attr("_draw_disabled")();
    off.attr("__enter__")();
    try {
        fig.attr("draw")(renderer);
    } catch (...) {
        py::error_scope keep;  // the error in flight outlives the clean-up
        off.attr("__exit__")(py::none(), py::none(), py::none());
        for (py::object& t : tables) py::delattr(t, "draw");
        throw;
    }
    off.attr("__exit__")(py::none(), py::none(), py::none());
    for (py::object& t : tables) py::delattr(t, "draw");
    return renderer;
}

ConnectorsAside::ConnectorsAside(py::handle fig) {
    py::object renderer = py::none();
    for (py::handle ax : fig.attr("axes")) {
        for (py::handle t : ax.attr("texts")) {
            py::object arrow = py::getattr(t, "arrow_patch", py::none());
            if (arrow.is_none()) continue;
            py::object props = t.attr("arrowprops");
            if (!PyDict_Check(props.ptr())) continue;
            py::dict d = py::reinterpret_borrow<py::dict>(props);
            if (!d.contains("arrowstyle") || d.contains("connectionstyle") || d.contains("patchA") ||
                d.contains("patchB") || !PyUnicode_Check(py::object(d["arrowstyle"]).ptr()) ||
                py::cast<std::string>(d["arrowstyle"]) != "-")
                continue;
            if (renderer.is_none()) renderer = fig.attr("_get_renderer")();
            py::tuple xy = t.attr("_get_position_xy")(renderer);
            const double x = py::cast<double>(xy[0]), y = py::cast<double>(xy[1]);
            // A point on or near the frame's edge keeps its connector.
            const Rect frame = rect_of(ax.attr("bbox"));
            if (!(x > frame.x0 + 1.0 && x < frame.x1 - 1.0 && y > frame.y0 + 1.0 && y < frame.y1 - 1.0)) continue;
            aside_.push_back({py::reinterpret_borrow<py::object>(t), props, arrow});
        }
    }
    for (auto& a : aside_) {
        a[0].attr("arrowprops") = py::none();
        a[0].attr("arrow_patch") = py::none();
    }
}

ConnectorsAside::~ConnectorsAside() {
    py::error_scope keep;  // an error in flight outlives the putting back
    for (auto& a : aside_) {
        PyObject_SetAttrString(a[0].ptr(), "arrowprops", a[1].ptr());
        PyObject_SetAttrString(a[0].ptr(), "arrow_patch", a[2].ptr());
    }
    PyErr_Clear();
}

namespace {

// While it lives, each axes of `fig` measures its layout box once per renderer:
// the box is kept and given again. Given a rect, Matplotlib's tight layout
// measures every axes twice, the second time with nothing moved since the
// first (the axes move only when the layout is applied), so the second answer
// is the first. Other measures pass through. Puts the axes' own method back
// when it ends.
class LayoutBoxesOnce {
public:
    explicit LayoutBoxesOnce(py::handle fig) {
        for (py::handle ax : fig.attr("axes")) {
            py::dict own = py::reinterpret_borrow<py::dict>(ax.attr("__dict__"));
            if (own.contains("get_tightbbox")) continue;
            py::object self = py::reinterpret_borrow<py::object>(ax);
            py::object measure = py::type::of(ax).attr("get_tightbbox");
            auto kept = std::make_shared<std::pair<py::object, py::object>>(py::none(), py::none());
            ax.attr("get_tightbbox") = py::cpp_function([measure, self, kept](py::args args, py::kwargs kw) {
                const bool layout_box = py::len(args) == 1 && py::len(kw) == 1 && kw.contains("for_layout_only") &&
                                        py::object(kw["for_layout_only"]).is(py::bool_(true));
                if (!layout_box) return measure(self, *args, **kw);
                // The renderer is held while it is kept: a new one never takes its address.
                if (!kept->first.is_none() && kept->first.is(args[0])) return kept->second;
                py::object box = measure(self, *args, **kw);
                *kept = {py::reinterpret_borrow<py::object>(args[0]), box};
                return box;
            });
            axes_.push_back(self);
        }
    }
    ~LayoutBoxesOnce() {
        py::error_scope keep;  // an error in flight outlives the putting back
        for (py::object& ax : axes_) PyObject_DelAttrString(ax.ptr(), "get_tightbbox");
        PyErr_Clear();
    }
    LayoutBoxesOnce(const LayoutBoxesOnce&) = delete;
    LayoutBoxesOnce& operator=(const LayoutBoxesOnce&) = delete;

private:
    std::vector<py::object> axes_;
};

}  // namespace

void tight_layout(py::handle fig, const py::dict& kwargs) {
    ConnectorsAside aside(fig);
    LayoutBoxesOnce once(fig);
    fig.attr("tight_layout")(**kwargs);
}

namespace {

// fig.savefig(path, **kwargs) with the figure's get_tightbbox answered by `measure` for this save
// alone; `undo`, which raises nothing, runs after the save whether it fails or not.
void save_measured_by(py::handle fig, py::handle path, const py::dict& kwargs, const py::cpp_function& measure,
                      const std::function<void()>& undo) {
    fig.attr("get_tightbbox") = measure;
    try {
        fig.attr("savefig")(path, **kwargs);
    } catch (...) {
        py::error_scope keep;
        PyObject_DelAttrString(fig.ptr(), "get_tightbbox");
        PyErr_Clear();
        undo();
        throw;
    }
    py::delattr(fig, "get_tightbbox");
    undo();
}

}  // namespace

void savefig_tight(py::handle fig, py::handle path, const py::dict& kwargs) {
    // Saving tight lays the figure out (painting nothing), measures its tight
    // box, then paints it: the tables sit out the layout, and are back for
    // the measure and the painting.
    auto tables = std::make_shared<std::vector<py::object>>();
    for (py::handle ax : fig.attr("axes"))
        for (py::handle t : ax.attr("tables")) tables->push_back(py::reinterpret_borrow<py::object>(t));
    auto put_back = [tables] {
        for (py::object& t : *tables)
            if (PyObject_DelAttrString(t.ptr(), "draw") != 0) PyErr_Clear();  // back already
        tables->clear();
    };
    py::cpp_function skip([](py::args) {});
    for (py::object& t : *tables) t.attr("draw") = skip;
    py::object measure = py::type::of(fig).attr("get_tightbbox");
    py::object self = py::reinterpret_borrow<py::object>(fig);
    py::dict kw;
    for (auto item : kwargs) kw[item.first] = item.second;
    kw["bbox_inches"] = "tight";
    save_measured_by(fig, path, kw, py::cpp_function([measure, self, put_back](py::args args, py::kwargs kw) {
                         put_back();
                         return measure(self, *args, **kw);
                     }),
                     put_back);
}

void savefig(py::handle fig, py::handle path, const py::dict& kwargs) {
    // Saving measures the figure through its own get_tightbbox: for this save
    // the figure answers with the connectors set aside.
    py::object measure = py::type::of(fig).attr("get_tightbbox");
    py::object self = py::reinterpret_borrow<py::object>(fig);
    save_measured_by(fig, path, kwargs, py::cpp_function([measure, self](py::args args, py::kwargs kw) {
                         ConnectorsAside aside(self);
                         return measure(self, *args, **kw);
                     }),
                     [] {});
}

Rect rect_of(py::handle bbox) {
    return Rect{py::cast<double>(bbox.attr("x0")), py::cast<double>(bbox.attr("y0")),
                py::cast<double>(bbox.attr("x1")), py::cast<double>(bbox.attr("y1"))};
}

Rect extent(py::handle artist, py::handle renderer) {
    if (py::hasattr(artist, "get_bbox_patch")) {
        py::object patch = artist.attr("get_bbox_patch")();
        if (!patch.is_none()) return rect_of(patch.attr("get_window_extent")(renderer));
    }
    return rect_of(artist.attr("get_window_extent")(renderer));
}

Rect with_axis_labels(Rect r, py::handle ax, py::handle renderer) {
    for (py::object label : {ax.attr("xaxis").attr("label"), ax.attr("yaxis").attr("label")}) {
        if (!truth(label.attr("get_visible")()) || !truth(label.attr("get_text")())) continue;
        const Rect b = extent(label, renderer);
        r = {std::min(r.x0, b.x0), std::min(r.y0, b.y0), std::max(r.x1, b.x1), std::max(r.y1, b.y1)};
    }
    return r;
}

void marker_rects(py::handle line, py::handle fig, double pad, std::vector<Rect>& out) {
    py::object marker = line.attr("get_marker")();
    if (marker.is_none() || (PyUnicode_Check(marker.ptr()) &&
                             (py::len(marker) == 0 || marker.cast<std::string>() == "None" ||
                              marker.cast<std::string>() == " ")))
        return;
    py::object np = numpy();
    // The data as the line holds them converted (category names as their places).
    py::object xy = line.attr("get_transform")().attr("transform")(
        np.attr("asarray")(line.attr("get_xydata")(), "dtype"_a = "float64"));
    const double px = py::cast<double>(line.attr("get_markersize")()) * py::cast<double>(fig.attr("dpi")) / 72.0;
    const double r = px / 2.0 + pad;
    auto pts = xy.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
    auto v = pts.unchecked<2>();
    for (py::ssize_t i = 0; i < v.shape(0); ++i) {
        const double x = v(i, 0), y = v(i, 1);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        out.push_back(Rect{x - r, y - r, x + r, y + r});
    }
}

void bar_top_rects(py::handle ax, py::handle renderer, double pad, std::vector<Rect>& out) {
    for (py::handle patch : ax.attr("patches")) {
        if (!py::cast<bool>(patch.attr("get_visible")())) continue;
        const Rect b = rect_of(patch.attr("get_window_extent")(renderer));
        if (!(b.x1 - b.x0 > 0) || !(b.y1 - b.y0 > 0)) continue;
        // A bar's top in data terms: its height's end away from its base.
        double top = b.y1;
        if (py::hasattr(patch, "get_height") && py::cast<double>(patch.attr("get_height")()) < 0) top = b.y0;
        out.push_back(Rect{b.x0 - pad, top - pad, b.x1 + pad, top + pad});
    }
}

namespace {

// Moves each text by (dx, dy) pixels; a coordinate that does not move keeps its
// value as given.
void move_texts(const std::vector<py::object>& texts, py::handle transform, const std::vector<double>& dx,
                const std::vector<double>& dy) {
    py::object inverse = transform.attr("inverted")();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (dy[i] == 0.0 && dx[i] == 0.0) continue;
        py::tuple pos = py::tuple(texts[i].attr("get_position")());
        py::object disp = transform.attr("transform")(py::make_tuple(pos[0], pos[1]));
        const double x = py::cast<double>(disp[py::int_(0)]) + dx[i], y = py::cast<double>(disp[py::int_(1)]) + dy[i];
        py::object back = inverse.attr("transform")(py::make_tuple(x, y));
        texts[i].attr("set_position")(
            py::make_tuple(dx[i] == 0.0 ? py::object(pos[0]) : py::object(back[py::int_(0)]),
                           dy[i] == 0.0 ? py::object(pos[1]) : py::object(back[py::int_(1)])));
    }
}

// The texts' boxes as drawn, each first moved sideways inside `frame` when
// `inside_x` (an end bin's box, centred on its bin, reaching past a side moves
// in just far enough, off the tick labels there); `dx` receives those moves.
std::vector<Rect> boxes_inside(const std::vector<py::object>& texts, py::handle renderer, const Rect& frame,
                               bool inside_x, std::vector<double>& dx) {
    std::vector<Rect> boxes;
    boxes.reserve(texts.size());
    for (const py::object& t : texts) boxes.push_back(extent(t, renderer));
    dx.assign(texts.size(), 0.0);
    if (inside_x)
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            dx[i] = kern::shift_inside(boxes[i].x0, boxes[i].x1, frame.x0, frame.x1, 2.0);
            boxes[i].x0 += dx[i];
            boxes[i].x1 += dx[i];
        }
    return boxes;
}

}  // namespace

void keep_texts_clear(py::handle fig, const std::vector<py::object>& texts, py::handle transform, py::handle axes,
                      const std::vector<Rect>& obstacles, py::handle given, bool inside_x) {
    if (texts.empty()) return;
    py::object renderer = given.is_none() ? layout_renderer(fig) : py::reinterpret_borrow<py::object>(given);
    const Rect frame = rect_of(axes.attr("get_window_extent")(renderer));
    std::vector<double> dx;
    const std::vector<Rect> boxes = boxes_inside(texts, renderer, frame, inside_x, dx);
    // The vertical places are found for the boxes where they now stand.
    std::vector<double> shift;
    kern::clear_boxes(boxes, obstacles, frame.y0, frame.y1, 2.0, shift);
    move_texts(texts, transform, dx, shift);
}

void line_segments(py::handle ax, std::vector<Segment>& out) {
    py::object np = numpy();
    for (py::handle line : ax.attr("get_lines")()) {
        py::object marker = line.attr("get_marker")();
        if (marker.is_none() || (PyUnicode_Check(marker.ptr()) &&
                                 (py::len(marker) == 0 || marker.cast<std::string>() == "None" ||
                                  marker.cast<std::string>() == " ")))
            continue;
        py::object style = line.attr("get_linestyle")();
        if (PyUnicode_Check(style.ptr()) && (style.cast<std::string>() == "None" || style.cast<std::string>() == " " ||
                                             style.cast<std::string>().empty()))
            continue;
        py::object xy = line.attr("get_transform")().attr("transform")(
            np.attr("asarray")(line.attr("get_xydata")(), "dtype"_a = "float64"));
        auto pts = xy.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
        auto v = pts.unchecked<2>();
        for (py::ssize_t i = 0; i + 1 < v.shape(0); ++i) {
            const double x0 = v(i, 0), y0 = v(i, 1), x1 = v(i + 1, 0), y1 = v(i + 1, 1);
            if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) continue;
            out.push_back(Segment{x0, y0, x1, y1});
        }
    }
}

bool keep_boxes_clear(py::handle fig, const std::vector<py::object>& boxes, const std::vector<py::object>& points,
                      py::handle transform, py::handle axes, const std::vector<Rect>& obstacles,
                      const std::vector<Segment>& lines, py::handle given, double divide) {
    if (boxes.empty()) return true;
    py::object renderer = given.is_none() ? layout_renderer(fig) : py::reinterpret_borrow<py::object>(given);
    const Rect frame = rect_of(axes.attr("get_window_extent")(renderer));
    std::vector<double> dx;
    const std::vector<Rect> rects = boxes_inside(boxes, renderer, frame, true, dx);
    std::vector<kern::Leader> leaders(boxes.size());
    for (std::size_t i = 0; i < boxes.size() && i < points.size(); ++i) {
        if (points[i].is_none()) continue;
        py::tuple xy = py::tuple(boxes[i].attr("xy"));
        py::object disp = points[i].attr("transform")(py::make_tuple(xy[0], xy[1]));
        const double x = py::cast<double>(disp[py::int_(0)]), y = py::cast<double>(disp[py::int_(1)]);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        leaders[i] = kern::Leader{true, x, y};
        if (std::isfinite(divide)) (x < divide ? leaders[i].x_hi : leaders[i].x_lo) = divide;
    }
    std::vector<double> mx, my;
    kern::place_boxes(rects, obstacles, lines, leaders, frame, 2.0, true, mx, my);
    std::vector<Rect> placed(rects);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        placed[i] = Rect{rects[i].x0 + mx[i], rects[i].y0 + my[i], rects[i].x1 + mx[i], rects[i].y1 + my[i]};
        mx[i] += dx[i];
    }
    move_texts(boxes, transform, mx, my);
    return kern::boxes_beside_points(placed, leaders, 2.0);
}

bool keep_ticks_apart(py::handle fig, const std::vector<py::object>& axes, py::object* drawn) {
    // The tick labels are measured where their axis puts them: reading them
    // brings their ticks up to date (places and texts for the axes' view, as a
    // drawing does), so they need no layout of the whole figure. A caller that
    // takes the drawing lays the figure out afresh when they turn, and gets one
    // made after the measuring when none did; for any other caller the figure
    // is laid out first, as the rest of its chart measures on that layout.
    py::object renderer = drawn ? fig.attr("_get_renderer")() : layout_renderer(fig);
    const bool measured_live = drawn && py::hasattr(renderer, "_draw_disabled");
    if (drawn && !measured_live) renderer = layout_renderer(fig);
    bool turned = false;
    for (const py::object& ax : axes) {
        std::vector<Rect> labels;
        py::list ticks = ax.attr("get_xticklabels")();
        for (py::handle t : ticks)
            if (py::len(t.attr("get_text")()) > 0) labels.push_back(extent(t, renderer));
        if (!kern::any_meet(labels, 1.0)) continue;
        for (py::handle t : ticks) {
            t.attr("set_rotation")(90);
            t.attr("set_ha")("center");
        }
        turned = true;
    }
    if (drawn && !turned) *drawn = measured_live ? layout_renderer(fig) : renderer;
    return turned;
}

bool keep_ticks_apart(py::handle fig, py::handle ax, py::object* drawn) {
    return keep_ticks_apart(fig, std::vector<py::object>{py::reinterpret_borrow<py::object>(ax)}, drawn);
}

void keep_legend_right_of(py::handle fig, py::handle legend, py::handle artist, py::handle anchor_axes, double x,
                          double y) {
    py::object renderer = layout_renderer(fig);
    const Rect leg = rect_of(legend.attr("get_window_extent")(renderer));
    const Rect lab = rect_of(artist.attr("get_window_extent")(renderer));
    if (!kern::rects_meet(leg, lab, 4.0)) return;
    const Rect ax = rect_of(anchor_axes.attr("get_window_extent")(renderer));
    const double width = ax.x1 - ax.x0;
    if (width <= 0) return;
    const double nx = x + (lab.x1 + 6.0 - leg.x0) / width;
    legend.attr("set_bbox_to_anchor")(py::make_tuple(nx, y), "transform"_a = anchor_axes.attr("transAxes"));
}

}  // namespace vpy
