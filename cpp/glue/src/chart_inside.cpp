/*
 * Collects the pixel boxes of a figure's visible texts, legends and tables, and uses them to bring
 * a chart back within its own edges. give_room_inside drives the repair: after a first give_room
 * it tests with texts_outside, breaks overlong axes titles into lines, and runs the layout and
 * give_room again. Measurements go through a renderer from layout_renderer, taken anew for each
 * test and each title pass because the step before may have moved things.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_inside.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/pytext.hpp"

#include <algorithm>

namespace vpy {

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
    // An inverted axis gives its view high to low, hence the sorting. The tolerance grows with the
    // span, so a tick on the edge survives rounding: a view of 0 to 1000 allows 1e-6.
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

// Appends to `pieces` without clearing it. An axes that is hidden or has its axis switched off is
// skipped whole, its legend and texts included.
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
            // The size check matters: a hidden or blank text adds nothing, and back() would then
            // be another text's box.
            if (boxes && pieces.size() > before && py::hasattr(t, "arrow_patch")) boxes->push_back(pieces.back());
        }
        add_whole(ax.attr("get_legend")(), renderer, pieces);
        for (py::handle table : ax.attr("tables")) add_whole(table, renderer, pieces);
    }
    // The figure's title is one of its texts.
    for (py::handle t : fig.attr("texts")) add_text(t, renderer, pieces);
    for (py::handle legend : fig.attr("legends")) add_whole(legend, renderer, pieces);
}

// Returns true once the text has been rewritten, even when a width of one character still leaves
// it wider than `room`. Existing line breaks are dropped, since the words are joined by spaces
// before wrapping.
bool wrap_to_room(py::handle text, py::handle renderer, double room) {
    py::str s = text.attr("get_text")();
    const auto n = static_cast<long>(py::len(s));
    Rect box = extent(text, renderer);
    if (n == 0 || box.x1 - box.x0 <= room) return false;
    // The text's own average width per character gives the first try; a line
    // that still runs past the room (wide characters gathered in it) is tried
    // again a character narrower.
    const py::str flat = py::str(" ").attr("join")(s.attr("split")());
    // For example, 40 characters over 400 pixels average 10 each, so a room of 150 starts at 15
    // characters. The 1e-9 keeps the divisor above zero.
    long width = std::max(1L, static_cast<long>(room / std::max((box.x1 - box.x0) / n, 1e-9)));
    for (; width >= 1; --width) {
        text.attr("set_text")(wrap_label(flat, width));
        box = extent(text, renderer);
        if (box.x1 - box.x0 <= room) break;
    }
    return true;
}

bool texts_outside(py::handle fig) {
    py::object renderer = layout_renderer(fig);
    std::vector<Rect> pieces;
    drawn_texts(fig, renderer, pieces);
    const Rect frame = rect_of(fig.attr("bbox"));
    for (const Rect& r : pieces)
        if (r.x0 < frame.x0 - 1.0 || r.y0 < frame.y0 - 1.0 || r.x1 > frame.x1 + 1.0 || r.y1 > frame.y1 + 1.0)
            return true;
    return false;
}

namespace {

// Axes titles reaching past a side of the figure broken into lines that fit
// around their centres; true when one changed.
bool titles_inside(py::handle fig) {
    py::object renderer = layout_renderer(fig);
    const Rect frame = rect_of(fig.attr("bbox"));
    bool changed = false;
    for (py::handle ax : fig.attr("axes")) {
        if (!truth(ax.attr("get_visible")())) continue;
        for (const char* which : {"title", "_left_title", "_right_title"}) {
            py::object t = py::getattr(ax, which, py::none());
            if (t.is_none() || !truth(t.attr("get_visible")())) continue;
            const Rect box = extent(t, renderer);
            if (box.x0 >= frame.x0 - 1.0 && box.x1 <= frame.x1 + 1.0) continue;
            const double mid = (box.x0 + box.x1) / 2;
            // A centred title grows equally both ways, so the nearer side sets the room: in a
            // frame from 0 to 600, a centre at 500 leaves 2 * 100 - 4 = 196 pixels. A centre on or
            // past a side gives -4, and the title is left alone.
            const double room = 2 * std::max(std::min(mid - frame.x0, frame.x1 - mid), 0.0) - 4.0;
            if (room > 0) changed |= wrap_to_room(t, renderer, room);
        }
    }
    return changed;
}

}  // namespace

void give_room_inside(py::handle fig) {
    give_room(fig);
    // Stops after three rounds even if something still reaches outside. Titles are broken before
    // tight_layout so that it allows for their new height, and give_room follows because
    // tight_layout moves the axes again.
    for (int again = 0; again < 3 && texts_outside(fig); ++again) {
        titles_inside(fig);
        fig.attr("tight_layout")();
        give_room(fig);
    }
}

}  // namespace vpy
