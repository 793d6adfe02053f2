// Where drawn data lie on a chart: the reach of a polyline over a span of x.
#pragma once
#include <cstddef>

namespace velmora::kernels {

// The lowest and highest y that the polyline through (x[i], y[i]) takes for x in
// [lo, hi], segments cut at the span's ends by straight interpolation. A point with
// a missing coordinate (NaN) breaks the line; a lone point counts where it stands.
// `any` is false when no part of the line lies in the span.
struct Reach {
    double bottom = 0.0;
    double top = 0.0;
    bool any = false;
};
Reach polyline_reach(const double* x, const double* y, std::size_t n, double lo, double hi);

}  // namespace velmora::kernels
