// Charts that show all they draw: axis limits widened to the data, legends kept
// off the data, and category tick labels that do not run into each other.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"

namespace vpy {

// Widens the limits of `ax` to the data drawn on it (its data limits), the limits it
// has being the least range: a side that the data pass gets the data's end and a
// margin of 5% of the widened span. Logarithmic axes and axes without data are kept.
void widen_to_data(py::handle ax, bool x = true, bool y = true);

// Tick labels along the x axis of `ax` that overlap are turned upright; where even
// upright ones would overlap, only every k-th label is kept.
void untangle_tick_labels(py::handle ax);

// Turns the x tick labels of `ax` upright when any two of them meet as the figure is
// drawn now (long numbers or dates under a narrow axes), through the axis's own
// label rotation, so that ticks a later layout adds turn as well. True when it
// turned them: the caller lays the figure out again.
bool turn_crowded_ticks(py::handle ax);

// For each legend of an axes of `fig`: every axes drawn in the same place (twins
// included) gets y limits under which none of its lines, bars or shapes lies behind
// the legend, within the legend's width: the top of the axes is raised for a legend
// in the upper half, its bottom lowered for one in the lower half. Runs after the
// figure's layout is final (legends are placed against their axes).
void clear_legends(py::handle fig);

// widen_to_data and untangle_tick_labels on every axes of `fig`, then clear_legends,
// then give_room.
void fit_figure(py::handle fig);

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
// - a legend over another legend moves down below it, and the data then stay
//   clear of the legends (clear_legends).
// Draws the figure first, unless given the renderer of a drawing that still
// holds (texts moved since then are measured where they now stand).
void give_room(py::handle fig, py::handle drawn = py::none());

}  // namespace vpy
