// Pairs of variables whose correlation passes a cut.
#pragma once
#include <cstdint>
#include <vector>

namespace velmora::kernels {

// Positions (i, j), i < j, of the n x n row-major matrix `corr` whose entry
// |corr[i][j]| is strictly greater than `cut`, ordered by i, then j. A missing
// entry (NaN) never passes.
std::vector<std::pair<std::int64_t, std::int64_t>> pairs_above(const double* corr, std::int64_t n, double cut);

}  // namespace velmora::kernels
