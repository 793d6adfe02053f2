#include "velmora/kernels/point_labels.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmora::kernels {

Rect point_label_box(double x, double y, double w, double h, int spot, double offset, double inset) {
    double cx = x, cy = y;
    switch (spot) {
        case 0: break;
        case 1: cx = x - inset + w / 2; break;
        case 2: cx = x + inset - w / 2; break;
        case 3: cy = y + offset + h / 2; break;
        case 4: cy = y - offset - h / 2; break;
        case 5: cx = x + offset + w / 2; break;
        case 6: cx = x - offset - w / 2; break;
        case 7: cx = x + offset + w / 2; cy = y + offset + h / 2; break;
        case 8: cx = x - offset - w / 2; cy = y + offset + h / 2; break;
        case 9: cx = x + offset + w / 2; cy = y - offset - h / 2; break;
        default: cx = x - offset - w / 2; cy = y - offset - h / 2; break;
    }
    return Rect{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

namespace {

bool label_same_point(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by) <= 1.5; }

struct LabelPlacer {
    const std::vector<double>& x;
    const std::vector<double>& y;
    const std::vector<double>& w;
    const std::vector<double>& h;
    const std::vector<double>& inset;
    const std::vector<Rect>& marks;
    const std::vector<Segment>& lines;
    const std::vector<Rect>& taken;
    const Rect& room;
    double gap, offset;

    bool inside(const Rect& b) const {
        return b.x0 >= room.x0 && b.x1 <= room.x1 && b.y0 >= room.y0 && b.y1 <= room.y1;
    }

    // True when label i's box `b` at spot `s` is clear of the data, of `taken`
    // and of the boxes of `placed`.
    bool clear(std::size_t i, const Rect& b, int s, const std::vector<Rect>& boxes,
               const std::vector<std::size_t>& placed) const {
        if (!inside(b)) return false;
        for (const Rect& t : taken)
            if (rects_meet(b, t, gap)) return false;
        for (std::size_t j : placed)
            if (rects_meet(b, boxes[j], gap)) return false;
        for (const Rect& m : marks) {
            const double mx = (m.x0 + m.x1) / 2, my = (m.y0 + m.y1) / 2;
            if (label_same_point(mx, my, x[i], y[i])) continue;
            if (rects_meet(b, m, 1.0)) return false;
        }
        for (const Segment& sg : lines) {
            // On its point a label covers the pieces of its own point, but only
            // their near halves: the line between two points stays in sight.
            Segment far = sg;
            const bool on_point = s < kPointLabelBeside;
            if (on_point && label_same_point(sg.x0, sg.y0, x[i], y[i])) {
                far.x0 = (sg.x0 + sg.x1) / 2;
                far.y0 = (sg.y0 + sg.y1) / 2;
            } else if (on_point && label_same_point(sg.x1, sg.y1, x[i], y[i])) {
                far.x1 = (sg.x0 + sg.x1) / 2;
                far.y1 = (sg.y0 + sg.y1) / 2;
            }
            if (segment_meets(far, b, 1.0)) return false;
        }
        return true;
    }

    // The first clear spot of label i from `from` on, or -1.
    int first_spot(std::size_t i, int from, const std::vector<Rect>& boxes, const std::vector<std::size_t>& placed,
                   Rect& b) const {
        for (int s = from; s < kPointLabelSpots; ++s) {
            b = point_label_box(x[i], y[i], w[i], h[i], s, offset, inset[i]);
            if (clear(i, b, s, boxes, placed)) return s;
        }
        return -1;
    }

    // A spot for label i that no clear spot takes: the first from `from` on whose
    // box lies inside `room` and is clear of `taken` and of the labels placed
    // (it may cover data), or -1.
    int readable_spot(std::size_t i, int from, const std::vector<Rect>& boxes, const std::vector<std::size_t>& placed,
                      Rect& b) const {
        for (int s = from; s < kPointLabelSpots; ++s) {
            b = point_label_box(x[i], y[i], w[i], h[i], s, offset, inset[i]);
            if (!inside(b)) continue;
            bool ok = true;
            for (const Rect& t : taken) ok = ok && !rects_meet(b, t, gap);
            for (std::size_t j : placed) ok = ok && !rects_meet(b, boxes[j], gap);
            if (ok) return s;
        }
        return -1;
    }
};

}  // namespace

bool place_point_labels(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w,
                        const std::vector<double>& h, const std::vector<double>& inset,
                        const std::vector<Rect>& marks,
                        const std::vector<Segment>& lines, const std::vector<Rect>& taken, const Rect& room,
                        double gap, double offset, int first, std::vector<int>& spot, std::vector<Rect>& box,
                        std::vector<char>& missed) {
    const std::size_t n = x.size();
    const LabelPlacer p{x, y, w, h, inset, marks, lines, taken, room, gap, offset};
    spot.assign(n, -1);
    box.assign(n, Rect{});
    missed.assign(n, 0);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::vector<std::size_t> placed;  // labels with a clear spot, in the order placed
    bool all = true;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = order[k];
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;  // a missing point has no label to place
        Rect b;
        int s = p.first_spot(i, first, box, placed, b);
        // None clear: the label placed just before tries its later spots, each
        // kept only when this one then finds a spot too.
        if (s < 0 && !placed.empty()) {
            const std::size_t j = placed.back();
            placed.pop_back();
            const int own = spot[j];
            const Rect own_box = box[j];
            for (int t = own + 1; t < kPointLabelSpots && s < 0; ++t) {
                Rect bj;
                const int got = p.first_spot(j, t, box, placed, bj);
                if (got < 0) break;
                t = got;
                box[j] = bj;
                placed.push_back(j);
                s = p.first_spot(i, first, box, placed, b);
                if (s < 0) placed.pop_back();
                else spot[j] = got;
            }
            if (s < 0) {
                box[j] = own_box;
                placed.push_back(j);
            }
        }
        if (s >= 0) {
            spot[i] = s;
            box[i] = b;
            placed.push_back(i);
        } else {
            all = false;
            missed[i] = 1;
            // Still off the other labels and the legends where any spot allows it
            // (the labels after it keep off it too); else centred on its point.
            s = p.readable_spot(i, first, box, placed, b);
            if (s >= 0) {
                spot[i] = s;
                box[i] = b;
                placed.push_back(i);
            } else {
                box[i] = point_label_box(x[i], y[i], w[i], h[i], 0, offset, inset[i]);
            }
        }
    }
    return all;
}

}  // namespace velmora::kernels
