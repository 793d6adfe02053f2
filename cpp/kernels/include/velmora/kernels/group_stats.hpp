// Grouped descriptive statistics: count, mean, standard deviation, minimum,
// linear-interpolation percentiles and maximum of pooled columns per group,
// computed the way pandas' describe computes them for one group's values
// (numpy's pairwise sums with missing values read as 0, the two-pass
// variance, numpy's linear percentile interpolation).
#pragma once
#include "velmora/kernels/sums.hpp"

#include <cstdint>

namespace velmora::kernels {

// Rows of every group in row order, by a counting sort of the group codes.
// codes[i] is the row's group in [0, n_groups), or -1 for a row in no group;
// null codes put every row in group 0.
// `offsets` (n_groups + 1 entries) receives the group boundaries and `order`
// (as many entries as rows in a group) the row numbers: group g's rows are
// order[offsets[g]] .. order[offsets[g + 1] - 1].
void group_row_order(const std::int64_t* codes, std::int64_t n_rows, std::int64_t n_groups,
                     std::int64_t* offsets, std::int64_t* order);
void group_row_order(const std::int32_t* codes, std::int64_t n_rows, std::int64_t n_groups,
                     std::int64_t* offsets, std::int64_t* order);

// The statistics columns written per (group, pool) row: count, mean, std, min,
// one per probability, max.
inline std::int64_t describe_width(std::int64_t n_probs) { return 5 + n_probs; }

struct PoolDescribeInput {
    const double* const* columns = nullptr;  // one pointer per column, each n_rows long (NaN: missing)
    const std::int64_t* pool_of = nullptr;   // pool of each column, in [0, n_pools)
    std::int64_t n_columns = 0;
    std::int64_t n_pools = 0;
    const std::int64_t* offsets = nullptr;   // from group_row_order
    const std::int64_t* order = nullptr;
    std::int64_t n_groups = 0;
    const double* probs = nullptr;           // percentile fractions, ascending, each in [0, 1]
    std::int64_t n_probs = 0;
    std::int64_t sum_block = kNumpyBlock;    // numpy's order of summation (sums.hpp)
};

// Describes every pool in every group. A pool's values in a group are the
// group's rows of its columns, column after column in column order. `out`
// has n_groups * n_pools rows (group-major) of describe_width(n_probs)
// doubles. `scratch` must hold (largest pool's column count) * (largest
// group's row count) doubles; `select` as many int64 as 2 * n_probs.
void describe_pools(const PoolDescribeInput& in, double* out, double* scratch, std::int64_t* select);

}  // namespace velmora::kernels
