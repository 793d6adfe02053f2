// Refinement of fitted monotone WOE bins: the forced-monotone thinning of cut
// points and the bad-rate clustering of categorical bins, both over per-bin counts.
#pragma once
#include "velmora/kernels/stepforge.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::kernels {

// Removes cut points until the WOE of the non-empty bins is monotone. `seed`
// holds the counts of the K + 1 right-closed bins of K cut points, `kept`
// (in/out) the positions of the cut points still in use. Each pass (at most
// `max_passes`): stop when fewer than two bins hold rows or their WOE is
// monotone; otherwise the main direction is the sign of the first step that is
// not flat, and at the first step against it the two bins of that step become
// one: every cut point between them goes (one, unless bins without rows lie
// between them, which join the merged bin). No cut point: nothing to do.
MathError monotone_merge(const BinCounts& seed, double total_bad, double total_good, double eps, int max_passes,
                         std::vector<std::size_t>& kept);

// One cluster of categories: the rows order[first .. last) of the bad-rate
// order, with the summed counts.
struct CateGroup {
    std::size_t first = 0;
    std::size_t last = 0;
    double n = 0.0;
    double bad = 0.0;
    double good = 0.0;
};

// The bad rate used to order and compare clusters: bad / (bad + good + eps).
// zero_division when the divisor is zero.
MathError cluster_bad_rate(const CateGroup& g, double eps, double& out);

// Bad-rate clustering of k categories with counts n, bad, good. `order` gets
// the stable ascending bad-rate order of the categories, `groups` the clusters
// in ascending bad-rate order (stable), `merged` whether any two were joined.
// Neighbours in the current order are merged one pair at a time: first any
// cluster whose share n / (total_n + eps) is below `min_bin_size` (when that is
// positive; the smallest first, the leftmost on ties) joins the neighbour with
// the closer bad rate (the left one on ties, the only one at an end); then,
// while more than `max_bins` clusters remain, the neighbour pair with the
// smallest bad-rate gap (leftmost on ties), unless `badrate_tol` is given and
// that gap exceeds it.
MathError cluster_categories(const double* n, const double* bad, const double* good, std::size_t k,
                             double total_n, double eps, std::int64_t max_bins, double min_bin_size,
                             const double* badrate_tol, std::vector<std::size_t>& order,
                             std::vector<CateGroup>& groups, bool& merged);

}  // namespace velmora::kernels
