// What a drawn figure shows of its texts: their extents, and a figure laid out
// again until every one of them lies inside it (a plain savefig keeps only what
// lies inside the figure).
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_layout.hpp"

#include <vector>

namespace vpy {

// The extents, as drawn with `renderer`, of what a reader reads in `fig`: each
// shown axes' titles, axis labels, tick labels at ticks in view, texts (a boxed
// text by its box, also added to `boxes` when it is an annotation), each legend
// and table whole, and the figure's own texts (its title among them) and legends.
void drawn_texts(py::handle fig, py::handle renderer, std::vector<Rect>& pieces, std::vector<Rect>* boxes = nullptr);

// Breaks `text` into lines, between words where it can, so that its drawn box
// is at most `room` pixels wide; true when it changed. Measured with `renderer`.
bool wrap_to_room(py::handle text, py::handle renderer, double room);

// True when one of the drawn texts of `fig` reaches past the figure's edges by
// more than a pixel. Draws the figure first.
bool texts_outside(py::handle fig);

// The layout rule (give_room), and then, while a text reaches past the figure's
// edges (tick labels turned upright or a title broken into lines after the
// figure was laid out), the figure's tight layout and the rule again, at most
// three times; an axes title that still reaches past a side breaks into lines
// that fit around its centre.
void give_room_inside(py::handle fig);

}  // namespace vpy
