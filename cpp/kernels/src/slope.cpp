#include "velmora/kernels/slope.hpp"

#include <cmath>
#include <limits>

namespace velmora::kernels {

namespace {

// numpy's pairwise summation of term(lo .. lo+n-1): fewer than 8 terms one by one,
// up to 128 terms in eight interleaved partial sums, longer runs split in two at a
// multiple of 8. The same order of additions gives the same rounding.
template <class Term>
double pairwise_block(std::size_t lo, std::size_t n, const Term& term) {
    if (n < 8) {
        double res = -0.0;
        for (std::size_t i = 0; i < n; ++i) res += term(lo + i);
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = term(lo + j);
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (std::size_t j = 0; j < 8; ++j) r[j] += term(lo + i + j);
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += term(lo + i);
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_block(lo, n2, term) + pairwise_block(lo + n2, n - n2, term);
}

// numpy.sum of a float64 vector: starting from 0, each buffer of 8192 values is
// summed pairwise and added on in turn.
template <class Term>
double numpy_sum(std::size_t n, const Term& term) {
    constexpr std::size_t kBuffer = 8192;
    double s = 0.0;
    for (std::size_t lo = 0; lo < n; lo += kBuffer) s += pairwise_block(lo, n - lo < kBuffer ? n - lo : kBuffer, term);
    return s;
}

}  // namespace

double slope_against_position(const double* y, std::size_t n) {
    const double nd = static_cast<double>(n);
    // The mean of 0..n-1 is (n-1)/2 exactly; an empty range has no mean.
    const double x_mean = n == 0 ? std::numeric_limits<double>::quiet_NaN() : (nd - 1.0) / 2.0;
    const double y_mean = numpy_sum(n, [y](std::size_t i) { return y[i]; }) / nd;
    const double numerator = numpy_sum(n, [&](std::size_t i) {
        return (static_cast<double>(i) - x_mean) * (y[i] - y_mean);
    });
    const double denominator = numpy_sum(n, [&](std::size_t i) {
        const double d = static_cast<double>(i) - x_mean;
        return d * d;
    });
    return numerator / denominator;
}

}  // namespace velmora::kernels
