/*
 * Scans the upper triangle of a row-major n by n matrix, so pairs come once, with i < j; NaN fails
 * the comparison.
 */
#include "velmora/kernels/corr_pairs.hpp"

#include <cmath>

namespace velmora::kernels {

std::vector<std::pair<std::int64_t, std::int64_t>> pairs_above(const double* corr, std::int64_t n, double cut) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = i + 1; j < n; ++j)
            if (std::fabs(corr[i * n + j]) > cut) out.emplace_back(i, j);
    return out;
}

}  // namespace velmora::kernels
