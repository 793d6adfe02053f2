// KS of each group of a per-bin table: the largest absolute gap between the
// group's cumulative share of bads and its cumulative share of goods, bin by bin.
#pragma once
#include <cstddef>

namespace velmora::kernels {

// Rows are bins in bin order within each group (the groups may interleave);
// group[i] is the row's group number in [0, n_groups), NaN for a row of no group.
// out[g] receives the largest |cum bad / group bads - cum good / group goods| over
// the bins of group g; NaN when no bin gives a number (a group without bads or
// without goods, or without rows). Missing counts add nothing.
void group_ks(const double* group, const double* n_bad, const double* n_good, std::size_t n, std::size_t n_groups,
              double* out);

}  // namespace velmora::kernels
