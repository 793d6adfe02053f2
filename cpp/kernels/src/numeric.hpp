// Numeric helpers shared by the kernel sources (not part of the kernels' interface).
#pragma once

#include "velmora/kernels/binning.hpp"
#include "velmora/kernels/sums.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::kernels {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Round half to even, as nearbyint does in the default rounding mode: adding and
// taking away 2^52 leaves no fraction bits. Values of 2^52 and more are whole.
inline double rint_even(double y) {
    const double big = 4503599627370496.0;
    const double a = std::fabs(y);
    if (!(a < big)) return y;
    return std::copysign((a + big) - big, y);
}

// numpy's rounding of x to d > 0 decimals, given f = 10^d: x * f rounded half to
// even by `rint`, then divided by f. A finite x so large that x * f overflows
// (beyond about 1.8e303 for five places) has no decimals to round: it is kept as
// it is, where numpy's product would make it infinite. Infinities stay as they are.
template <class Rint>
inline double round_scaled(double x, double f, Rint rint) {
    const double y = x * f;
    const double r = rint(y) / f;
    // A plain comparison, which keeps the loops that call this vectorisable.
    return std::fabs(y) > std::numeric_limits<double>::max() ? x : r;
}

// numpy's decimal rounding (see round_decimals) for 0 to 8 places, whose powers of ten are exact.
struct Rounder {
    int decimals;
    double factor = 1.0;
    bool fast;
    explicit Rounder(int d) : decimals(d), fast(d >= 0 && d <= 8) {
        static const double p10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
        if (fast) factor = p10[d];
    }
    double operator()(double v) const {
        if (!fast) return round_decimals(v, decimals);
        return decimals == 0 ? rint_even(v) : round_scaled(v, factor, [](double y) { return rint_even(y); });
    }
};

// numpy's pairwise summation of a contiguous float64 block of f(a[i]).
template <class F>
double pairwise_sum(const double* a, std::int64_t n, F f) {
    if (n < 8) {
        double res = 0.0;
        for (std::int64_t i = 0; i < n; ++i) res += f(a[i]);
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = f(a[j]);
        std::int64_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += f(a[i + j]);
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += f(a[i]);
        return res;
    }
    std::int64_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(a, n2, f) + pairwise_sum(a + n2, n - n2, f);
}

// numpy's sum of a float64 array of f(a[i]) in the order `block` gives (see
// velmora/kernels/sums.hpp): pairwise sums of blocks of `block` values added in
// turn, or one pairwise sum of the whole array (kWholeArray). Either is added to
// numpy's starting 0.0, which makes a sum of negative zeros +0.
template <class F>
double numpy_sum(const double* a, std::int64_t n, F f, std::int64_t block) {
    double total = 0.0;
    if (block <= 0) return total + pairwise_sum(a, n, f);
    for (std::int64_t i = 0; i < n; i += block) total += pairwise_sum(a + i, std::min(block, n - i), f);
    return total;
}

}  // namespace velmora::kernels
