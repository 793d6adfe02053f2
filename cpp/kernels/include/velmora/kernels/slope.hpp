// Least-squares trend of a column along its row positions.
#pragma once
#include <cstddef>

namespace velmora::kernels {

// Slope of the least-squares line (with intercept) through the points (i, y[i]),
// i = 0..n-1: sum((i - x_mean) * (y[i] - y_mean)) / sum((i - x_mean)^2).
// Sums and means are added up in numpy's order (numpy.sum, numpy.mean of float64), so the
// result equals that formula written with numpy to the last bit.
// Any NaN in y gives NaN; fewer than two points give NaN (0/0 or an undefined mean).
double slope_against_position(const double* y, std::size_t n);

}  // namespace velmora::kernels
