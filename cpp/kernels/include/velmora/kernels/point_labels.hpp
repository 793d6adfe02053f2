// Where the label of each point of a chart's line goes (pixels, y upwards): at
// one of a few spots by its own point, clear of the data and of one another.
#pragma once
#include <cstddef>
#include <vector>

#include "velmora/kernels/chart_layout.hpp"

namespace velmora::kernels {

// The spots a point's label may take, in the order they are tried: on its
// point (its box centred there, or reaching right or left from it, the point
// `inset` pixels inside the box's side), then beside it at `offset` pixels:
// above, below, right, left, and at the four corners (above right, above left,
// below right, below left).
constexpr int kPointLabelSpots = 11;
// The first spot beside the point.
constexpr int kPointLabelBeside = 3;

// The box of a label `w` x `h` pixels at spot `spot` of the point (x, y).
Rect point_label_box(double x, double y, double w, double h, int spot, double offset, double inset);

// Places the labels of the points (x[i], y[i]), boxes w[i] x h[i], in order of
// x: each takes the first spot from `first` on whose box lies inside `room`
// and is clear, by `gap` pixels, of the boxes placed before it, of `taken`
// (legends, texts), of the `marks` (data points: line vertices, markers, bar
// tops) except its own point, and of the pieces of `lines` (on its own point,
// of the halves of its own pieces away from it); `inset[i]` as
// point_label_box takes it. A label that finds no spot first lets its left
// neighbour take another of its spots; where it still finds none, `missed[i]`
// is 1 and it takes the first spot from `first` on inside `room` that is clear
// of `taken` and of the labels placed (it may cover data). `spot[i]` receives
// the spot taken, -1 where none was found (that label's box is then the one
// centred on its point), and `box[i]` the box. True when every label found a
// clear spot.
bool place_point_labels(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w,
                        const std::vector<double>& h, const std::vector<double>& inset,
                        const std::vector<Rect>& marks,
                        const std::vector<Segment>& lines, const std::vector<Rect>& taken, const Rect& room,
                        double gap, double offset, int first, std::vector<int>& spot, std::vector<Rect>& box,
                        std::vector<char>& missed);

}  // namespace velmora::kernels
