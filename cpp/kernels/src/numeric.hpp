// Numeric helpers shared by the kernel sources (not part of the kernels' interface).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velmora::kernels {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

// numpy's sum of a float64 array of f(a[i]): pairwise sums of blocks of 8192
// values, added in turn.
template <class F>
double numpy_sum(const double* a, std::int64_t n, F f) {
    constexpr std::int64_t kBlock = 8192;
    double total = 0.0;
    for (std::int64_t i = 0; i < n; i += kBlock) total += pairwise_sum(a + i, std::min(kBlock, n - i), f);
    return total;
}

}  // namespace velmora::kernels
