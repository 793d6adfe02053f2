/*
 * Finds the lowest and highest y that a polyline reaches while x stays within a closed span,
 * including the values where a segment crosses the span's edges. NaN in either coordinate breaks
 * the line, and a point without a usable neighbour counts on its own.
 */
#include "velmora/kernels/chart_room.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::kernels {

namespace {
inline void take(Reach& r, double v) {
    if (!r.any) {
        r.bottom = r.top = v;
        r.any = true;
    } else {
        r.bottom = std::min(r.bottom, v);
        r.top = std::max(r.top, v);
    }
}
inline bool usable(double x, double y) { return !std::isnan(x) && !std::isnan(y); }
}  // namespace

Reach polyline_reach(const double* x, const double* y, std::size_t n, double lo, double hi) {
    Reach r;
    for (std::size_t i = 0; i < n; ++i) {
        if (!usable(x[i], y[i])) continue;
        const bool prev = i > 0 && usable(x[i - 1], y[i - 1]);
        const bool next = i + 1 < n && usable(x[i + 1], y[i + 1]);
        if (!prev && !next && x[i] >= lo && x[i] <= hi) take(r, y[i]);
        if (!next) continue;
        // The segment from point i to point i + 1, cut to the span.
        const double x0 = x[i], y0 = y[i], x1 = x[i + 1], y1 = y[i + 1];
        const double a = std::max(std::min(x0, x1), lo), b = std::min(std::max(x0, x1), hi);
        if (a > b) continue;
        // A vertical segment would divide by zero below, so both its ends are taken whole.
        if (x0 == x1) {
            take(r, y0);
            take(r, y1);
            continue;
        }
        for (double at : {a, b}) {
            // For (0, 0) to (10, 20) and a span of 2 to 5, t is 0.2 and 0.5, which takes 4 and 10.
            const double t = (at - x0) / (x1 - x0);
            take(r, y0 + t * (y1 - y0));
        }
    }
    return r;
}

}  // namespace velmora::kernels
