// Least-squares trend of a column along its row positions.
#pragma once
#include <cstddef>

namespace velmora::kernels {

// The terms of the least-squares slope through the points (i, y[i]), i = 0..n-1, with
// x_mean = (n - 1) / 2 (the exact mean of 0..n-1):
//   numerator terms   out[i] = (i - x_mean) * (y[i] - y_mean)
//   denominator terms out[i] = (i - x_mean) * (i - x_mean)
// Each term is the float64 product numpy forms element by element; the caller adds
// them up with numpy.sum, whose order of additions depends on numpy's version.
// `out` may be `y` itself: each term is formed from the value at its own position.
void slope_numerator_terms(const double* y, std::size_t n, double y_mean, double* out);
void slope_denominator_terms(std::size_t n, double* out);

}  // namespace velmora::kernels
