// Keeping a chart's labels readable: tick labels wrapped between words, text
// boxes moved clear of one another, of markers and of a legend, a legend moved
// clear of an axis label. Everything is measured on the figure as the renderer lays it out.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/kernels/chart_layout.hpp"

#include <array>
#include <vector>

namespace vpy {

using Rect = velmora::kernels::Rect;
using Segment = velmora::kernels::Segment;

// `text` (any object: its str) wrapped at `width` characters, broken at spaces;
// a word wider than a line (no spaces: a code joined by "_", a Chinese name) is
// broken between its pieces, never inside a number, a date or a word. With `max_lines` > 0, a text of
// more lines keeps that many, the last ending in an ellipsis (a tick label;
// the full name stays in the chart's table).
py::str wrap_label(py::handle text, long width, long max_lines = 0);

// The lines a category's tick label keeps (wrap_label's `max_lines`).
constexpr long kTickLabelLines = 3;

// A matplotlib Bbox (display units) as a Rect.
Rect rect_of(py::handle bbox);

// Lays `fig` out as drawing it would, painting nothing, and returns its
// renderer: every text then has its laid-out size and place. (The figure is
// painted once, when it is saved or shown.)
py::object layout_renderer(py::handle fig);

// While it lives, the straight plain connectors ("-" without a connection
// style) of the annotations of `fig`'s axes whose annotated point lies inside
// their axes' frame are set aside, so that what Matplotlib's layout measures
// (tight_layout, a tight box) measures each such annotation by its text. Its
// connector runs from the middle of the text to a point of the frame, so it
// lies within the box around the text and the frame that the axes' tight box
// holds already: the measures come out the same, without clipping every
// connector against its box at each measure. Puts them back when it ends.
class ConnectorsAside {
public:
    explicit ConnectorsAside(py::handle fig);
    ~ConnectorsAside();
    ConnectorsAside(const ConnectorsAside&) = delete;
    ConnectorsAside& operator=(const ConnectorsAside&) = delete;

private:
    // (annotation, its arrowprops, its arrow_patch)
    std::vector<std::array<py::object, 3>> aside_;
};

// fig.tight_layout(**kwargs), measured with the connectors set aside.
void tight_layout(py::handle fig, const py::dict& kwargs = py::dict());

// fig.savefig(path, **kwargs), where the figure's tight box (bbox_inches
// "tight") is measured with the connectors set aside.
void savefig(py::handle fig, py::handle path, const py::dict& kwargs);

// fig.savefig(path, bbox_inches="tight", **kwargs) for a figure with tables:
// the pass that lays the figure out for its tight box passes over the tables
// (each places its cells when it is measured for that box, and again when it
// is painted).
void savefig_tight(py::handle fig, py::handle path, const py::dict& kwargs);

// The display extent of an artist: a text's box when it has one, else the
// artist's own window extent.
Rect extent(py::handle artist, py::handle renderer);

// `r` widened to hold each visible axis label of `ax` at its whole length
// (Matplotlib's tight box cuts a label longer than its axes to the axes' length).
Rect with_axis_labels(Rect r, py::handle ax, py::handle renderer);

// One rectangle per finite point of a Line2D with markers: the marker's size
// around the point, plus `pad` pixels.
void marker_rects(py::handle line, py::handle fig, double pad, std::vector<Rect>& out);

// One rectangle per shown bar (patch) of `ax` with an area: the bar's top edge
// (its bottom for a bar below its base), `pad` pixels each way. A box kept off
// them leaves every bar's height readable.
void bar_top_rects(py::handle ax, py::handle renderer, double pad, std::vector<Rect>& out);

// Moves each text of `texts` (positions in the coordinates of `transform`) up
// or down the least that keeps it clear of the texts before it and of
// `obstacles`, inside the vertical extent of `axes`. Draws the figure first,
// unless given the renderer of a drawing that still holds (texts of other axes
// moved since then leave these in place). With `inside_x`, a text whose box
// reaches past the left or right side of `axes` first moves sideways just far
// enough to lie inside (a box wider than the axes keeps its left side in).
void keep_texts_clear(py::handle fig, const std::vector<py::object>& texts, py::handle transform, py::handle axes,
                      const std::vector<Rect>& obstacles, py::handle renderer = py::none(), bool inside_x = false);

// The straight pieces, in pixels, of the lines of `ax` that carry markers (a
// chart's data lines, not its guides); a missing value breaks a line.
void line_segments(py::handle ax, std::vector<Segment>& out);

// Moves the annotation boxes `boxes` (text positions in the coordinates of
// `transform`) as keep_texts_clear does with inside_x, and keeps each also off
// the pieces of `lines`. `points[i]` takes box i's annotated point to pixels
// (None: the box has no connector): a connector keeps off the other boxes where
// a place allows it. A box with no clear place in its own column moves
// sideways as well, the least it can, inside `axes`. With a finite `divide`
// (a pixel column, e.g. a separator between two kinds of bins), a box with a
// point stands wholly on its point's side of it; boxes stacked in a column
// stand in their points' order. Returns false when some box found no such
// place (a chart then grows).
bool keep_boxes_clear(py::handle fig, const std::vector<py::object>& boxes, const std::vector<py::object>& points,
                      py::handle transform, py::handle axes, const std::vector<Rect>& obstacles,
                      const std::vector<Segment>& lines, py::handle renderer = py::none(),
                      double divide = std::nan(""));

// Turns the x tick labels of `ax` upright (90 degrees, centred on their ticks)
// when any two of them meet as drawn; true when it did (the caller lays the
// figure out again). When none turned and `drawn` is given, it receives the
// renderer of a drawing made after the measuring, which still holds for the
// next measurement; given `drawn`, the labels are measured without a drawing
// of the whole figure (none is made when they turn). Without it the figure is
// laid out first, and the caller goes on measuring on that layout.
bool keep_ticks_apart(py::handle fig, py::handle ax, py::object* drawn = nullptr);
// The same for each of several axes, from one drawing; true when any turned.
bool keep_ticks_apart(py::handle fig, const std::vector<py::object>& axes, py::object* drawn = nullptr);

// Moves `legend`, anchored at (x, y) of `anchor_axes`'s axes coordinates with
// the given loc, right of `artist` (e.g. a twin axis's label) when they meet.
void keep_legend_right_of(py::handle fig, py::handle legend, py::handle artist, py::handle anchor_axes, double x,
                          double y);

}  // namespace vpy
