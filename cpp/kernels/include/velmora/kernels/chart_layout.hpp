// Placement of a chart's labels in display space (pixels, y upwards): text
// boxes moved up or down the least distance that keeps them clear of one
// another and of fixed obstacles (markers, a legend) inside vertical bounds,
// greedy line wrapping at spaces and after "/", and the axis top that keeps
// data below a legend.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace velmora::kernels {

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// True when a and b share an area wider and taller than `gap` pixels apart.
bool rects_meet(const Rect& a, const Rect& b, double gap);

// True when any two of `rects` meet (see rects_meet).
bool any_meet(const std::vector<Rect>& rects, double gap);

// Vertical shifts (pixels) of `boxes`, placed in order: each box keeps its own
// place when it is clear of the obstacles and of the boxes placed before it,
// else moves to the nearest place that is (just above or below something it
// meets, or against a bound) and lies inside [lo, hi]. A box for which no such
// place exists stays where it was drawn.
void clear_boxes(const std::vector<Rect>& boxes, const std::vector<Rect>& obstacles, double lo, double hi,
                 double gap, std::vector<double>& shift);

// A straight piece of a drawn line, in pixels.
struct Segment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// True when `s` passes through `r` grown by `gap` pixels on every side.
bool segment_meets(const Segment& s, const Rect& r, double gap);

// Where a box's connector ends: the connector runs from the box's centre to
// (x, y). `on` false: the box has none. The box is placed only wholly
// within [x_lo, x_hi] (pixels, `gap` inside them), with or without a
// connector.
struct Leader {
    bool on = false;
    double x = 0, y = 0;
    double x_lo = -HUGE_VAL, x_hi = HUGE_VAL;
};

// Places `boxes` in order as clear_boxes does, and keeps each one also off the
// pieces of `lines` (e.g. a chart's data lines). A box with a leader keeps its
// connector off the boxes placed before it, and off it the connectors placed
// before it, wherever such a place exists (else its connector may cross
// another box). When no place in the box's own column is clear and `sideways`
// is set, the nearest clear place moved sideways as well, inside
// [room.x0 + gap, room.x1 - gap], is taken. Vertical bounds: [room.y0,
// room.y1]. A box for which no place is clear stays where it was drawn.
// Returns the shifts in `dx` and `dy`.
void place_boxes(const std::vector<Rect>& boxes, const std::vector<Rect>& obstacles,
                 const std::vector<Segment>& lines, const std::vector<Leader>& leaders, const Rect& room,
                 double gap, bool sideways, std::vector<double>& dx, std::vector<double>& dy);

// True when every box lies wholly within its leader's [x_lo, x_hi] (`gap`
// inside, half a pixel spared) and any two boxes with connectors that share a
// column of pixels stand in their points' vertical order, and no two drawn
// connectors (each from where it leaves its box to its point) cross: what
// place_boxes keeps to wherever it finds a place.
bool boxes_beside_points(const std::vector<Rect>& boxes, const std::vector<Leader>& leaders, double gap);

// The horizontal shift (pixels) that brings the span [x0, x1] inside
// [lo + gap, hi - gap]: 0 when it already lies there; a span wider than that
// room is brought to its left end.
double shift_inside(double x0, double x1, double lo, double hi, double gap);
// The lowest axis top (data units, axis lo..hi drawn over pixels y0..y1) that
// keeps every item whose x range meets [keep_x0, keep_x1] below the pixel row
// `keep_below`: an item is its anchor's height `anchor` in pixels (which scales
// with the axis) and a fixed `extra` height above it. Returns hi when nothing
// needs to move or when no top can do it.
double top_below(const std::vector<Rect>& items, const std::vector<double>& anchor, const std::vector<double>& extra,
                 double lo, double hi, double y0, double y1, double keep_x0, double keep_x1, double keep_below);

// Lines of `text` at most `width` columns wide (a wide East Asian character
// counting two), broken at spaces (which are dropped); a word wider than
// `width` is broken only between its pieces (after "/" or "_", after a "-"
// joining words of letters, beside a wide East Asian character; never beside
// the "=" between a name and its value), and a piece wider than `width` (a
// number, a date, a word, "KS=0.476") stays whole on a line of its own, wider
// than `width`. Existing line breaks are kept.
std::vector<std::u32string> wrap_words(const std::u32string& text, std::size_t width);

// The first `max_lines` of `lines`, the last of them ending in an ellipsis
// (shortened by whole pieces to stay within `width`) when lines were left out;
// all of them when `max_lines` is 0 or not exceeded.
std::vector<std::u32string> cut_lines(std::vector<std::u32string> lines, std::size_t max_lines, std::size_t width);

// Display width of a text in characters as a sheet column counts it: a code
// point from U+0800 on (CJK among them) counts twice, any other once.
double text_columns(const std::u32string& text);

}  // namespace velmora::kernels
