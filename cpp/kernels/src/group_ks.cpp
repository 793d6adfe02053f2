#include "velmora/kernels/group_ks.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace velmora::kernels {

namespace {

// The group number of a row, or -1 when the row belongs to no group.
long group_of(double code, std::size_t n_groups) {
    if (!(code >= 0) || code >= static_cast<double>(n_groups)) return -1;
    return static_cast<long>(code);
}

double count_of(double v) { return std::isnan(v) ? 0.0 : v; }

}  // namespace

void group_ks(const double* group, const double* n_bad, const double* n_good, std::size_t n, std::size_t n_groups,
              double* out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> all_bad(n_groups, 0.0), all_good(n_groups, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const long g = group_of(group[i], n_groups);
        if (g < 0) continue;
        all_bad[g] += count_of(n_bad[i]);
        all_good[g] += count_of(n_good[i]);
    }
    std::vector<double> cum_bad(n_groups, 0.0), cum_good(n_groups, 0.0);
    for (std::size_t g = 0; g < n_groups; ++g) out[g] = nan;
    for (std::size_t i = 0; i < n; ++i) {
        const long g = group_of(group[i], n_groups);
        if (g < 0) continue;
        cum_bad[g] += count_of(n_bad[i]);
        cum_good[g] += count_of(n_good[i]);
        const double gap = std::fabs(cum_bad[g] / all_bad[g] - cum_good[g] / all_good[g]);
        // A group without bads or goods gives 0/0 shares: no gap to count.
        if (!std::isnan(gap) && (std::isnan(out[g]) || gap > out[g])) out[g] = gap;
    }
}

}  // namespace velmora::kernels
