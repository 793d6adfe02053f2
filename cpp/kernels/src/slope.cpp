#include "velmora/kernels/slope.hpp"

#include <cmath>
#include <limits>

namespace velmora::kernels {

namespace {

// Pairwise summation of term(i) over [lo, hi): the rounding error grows with
// log(n) rather than n, which keeps long columns close to the library results.
template <class Term>
double pairwise_sum(std::size_t lo, std::size_t hi, const Term& term) {
    constexpr std::size_t kBlock = 128;
    if (hi - lo <= kBlock) {
        double s = 0.0;
        for (std::size_t i = lo; i < hi; ++i) s += term(i);
        return s;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    return pairwise_sum(lo, mid, term) + pairwise_sum(mid, hi, term);
}

}  // namespace

double slope_against_position(const double* y, std::size_t n) {
    const double nd = static_cast<double>(n);
    // The mean of 0..n-1 is (n-1)/2 exactly; an empty range has no mean.
    const double x_mean = n == 0 ? std::numeric_limits<double>::quiet_NaN() : (nd - 1.0) / 2.0;
    const double y_mean = pairwise_sum(0, n, [y](std::size_t i) { return y[i]; }) / nd;
    const double numerator = pairwise_sum(0, n, [&](std::size_t i) {
        return (static_cast<double>(i) - x_mean) * (y[i] - y_mean);
    });
    const double denominator = pairwise_sum(0, n, [&](std::size_t i) {
        const double d = static_cast<double>(i) - x_mean;
        return d * d;
    });
    return numerator / denominator;
}

}  // namespace velmora::kernels
