/*
 * Writes the terms whose two sums, divided, give the least-squares slope of y over positions 0 to
 * n - 1.
 */
#include "velmora/kernels/slope.hpp"

namespace velmora::kernels {

namespace {

// The mean of 0 to n - 1: n = 5 gives 2, n = 4 gives 1.5.
double position_mean(std::size_t n) { return (static_cast<double>(n) - 1.0) / 2.0; }

}  // namespace

void slope_numerator_terms(const double* y, std::size_t n, double y_mean, double* out) {
    const double x_mean = position_mean(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = (static_cast<double>(i) - x_mean) * (y[i] - y_mean);
}

void slope_denominator_terms(std::size_t n, double* out) {
    const double x_mean = position_mean(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(i) - x_mean;
        out[i] = d * d;
    }
}

}  // namespace velmora::kernels
