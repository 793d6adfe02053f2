// Charts that show all they draw: axis limits widened to the data, legends kept
// off the data, and category tick labels that do not run into each other.
#pragma once
#include "velmora/py/pybind.hpp"

#include <utility>
#include <vector>
#include "velmora/py/chart_layout.hpp"

namespace vpy {

// Widens the limits of `ax` to the data drawn on it (its data limits), the limits it
// has being the least range: a side that the data pass gets the data's end and a
// margin of 5% of the widened span. Logarithmic axes and axes without data are kept.
void widen_to_data(py::handle ax, bool x = true, bool y = true);

// Tick labels along the x axis of `ax` that overlap are turned upright; where even
// upright ones would overlap, only every k-th label is kept. Measured with
// `drawn` when given (the renderer of a layout that still holds), else with the
// figure canvas's renderer.
void untangle_tick_labels(py::handle ax, py::handle drawn = py::none());

// Turns the x tick labels of `ax` upright when any two of them meet as the figure is
// drawn now (long numbers or dates under a narrow axes), through the axis's own
// label rotation, so that ticks a later layout adds turn as well. True when it
// turned them: the caller lays the figure out again.
bool turn_crowded_ticks(py::handle ax);

// Legends keep off the data: a legend placed by a corner of its axes that lies
// over a line's piece, a marker, a bar, a shape or a text of any axes drawn in
// the same place (twins included), or over a legend kept before it, takes the
// first other corner or side of its axes where it lies clear of them all; one
// with no such room goes below its axes, under their tick and axis labels (in
// a row beside the axes' other legends where the figure is wide enough), and
// the figure grows at that height by as much as it needs (the axes keep their
// size). No axis limit changes. Draws the figure first, unless given the
// renderer of a drawing that still holds. True when a legend went below.
bool legends_off_data(py::handle fig, py::handle drawn = py::none());
// The same (the name older callers use).
void clear_legends(py::handle fig);

// Grows `fig` by `left` and `right` pixels at its sides and, for each band
// (height in pixels from the bottom, pixels to add), by that many at that
// height: each axes and figure text at or above a band's height moves up by it,
// all keep their size in pixels.
void grow_figure(py::handle fig, const std::vector<std::pair<double, double>>& bands, double left, double right);

// Grows `fig` on each side where something it draws (a text, a legend, a
// table) reaches past its edge, so that a plain savefig shows it all.
// Draws the figure first, unless given the renderer of a drawing that still holds.
void keep_inside_figure(py::handle fig, py::handle drawn = py::none());

// The extents, as drawn with `renderer`, of what a reader reads in `fig`: each
// shown axes' titles, axis labels, tick labels at ticks in view, texts (a boxed
// text by its box, also added to `boxes` when it is an annotation), each legend
// and table whole, and the figure's own texts (its title among them) and legends.
void drawn_texts(py::handle fig, py::handle renderer, std::vector<Rect>& pieces, std::vector<Rect>* boxes = nullptr);

// Breaks `text` into lines, between words where it can, so that its drawn box
// is at most `room` pixels wide; true when it changed. Measured with `renderer`.
bool wrap_to_room(py::handle text, py::handle renderer, double room);

// widen_to_data and untangle_tick_labels on every axes of `fig`, then give_room.
void fit_figure(py::handle fig);

// The same for a figure laid out once, on `renderer` (a layout that still
// holds, also where the figure grew or its axes moved since: every text, legend
// and table is measured where it now stands): give_room_laid_out. Returns the
// figure's tight box as give_room_laid_out does.
py::object fit_figure_laid_out(py::handle fig, py::handle renderer);

// The layout rule every chart ends with, once all is drawn: each text, legend
// and table measured as the renderer lays it out gets room of its own.
// - x tick labels that meet stand upright; where upright ones still meet only
//   every k-th is kept (a chart's table or key names every bin);
// - an axes title wider than the figure breaks into lines, and so do the
//   entries of a legend wider than its axes (the data then stay clear of it);
// - the figure's title, when wider than the figure, breaks into lines, and
//   moves up clear of the axes below it (their titles and labels);
// - a table whose extent reaches over an axes left of it (its data, tick labels
//   or axis labels) moves right clear of them, the figure widening by as much
//   (every other axes keeps its size and place in pixels);
// - an axes title wider than its axes that runs into another axes breaks into
//   lines as wide as its axes;
// - legends keep off the data (legends_off_data), the figure's title stays
//   clear of what is below it, and the figure grows where anything reaches past
//   its edges (keep_inside_figure).
// Draws the figure first, unless given the renderer of a drawing that still
// holds (texts moved since then are measured where they now stand).
void give_room(py::handle fig, py::handle drawn = py::none());

// The same rule for a figure laid out once, measured on `renderer` throughout:
// a step that grows the figure or moves its axes does not lay it out again,
// the next step measuring each text where it now stands. Each axis label of a
// shown axes counts at its whole length in what must lie inside the figure.
// Returns the figure's tight box (inches) as it then stands, each axis label
// whole (None when it draws nothing): a file saved tight to what the figure
// draws is cropped to it, padded, without laying the figure out again.
py::object give_room_laid_out(py::handle fig, py::handle renderer);

// The labels of the points of a line of `ax` (annotations of `ax`, each at its
// point in `ax`'s data coordinates, its text centred there), once the figure is
// laid out (give_room): each takes a spot of its own by its point, on it or
// beside it a few points away (above, below, right, left, at a corner), where
// its box lies inside the axes and covers no data point of any axes drawn in
// the same place (line vertices, markers, bar tops), no line piece other than
// those of its own point, no legend or other text, and no label placed before
// it. A label that finds no such spot tries a smaller font, a point at a time
// down to a floor (the others keep theirs); where some still find none, all
// stand upright and do the same; where even then some find none, the figure
// grows wider (by what the points need apart, a step at a time within a
// bound, and no further once a step leaves as many without a spot) and the
// rule runs again. A label that in the end has no clear spot takes one off
// the other labels and the legends (over the line, if need be) where there is
// one. The texts of the labels stay as written. Lays the figure out first,
// unless given the renderer of a layout that still holds.
void place_point_labels(py::handle fig, py::handle ax, const std::vector<py::object>& labels,
                        py::handle drawn = py::none());

}  // namespace vpy
