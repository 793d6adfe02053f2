/*
 * Reduces the number of bins in two ways: monotone_merge drops cut points of a numeric feature
 * until WOE runs in one direction, and cluster_categories joins categories with similar bad rates.
 * Both work greedily, one merge at a time, and recompute the rates after each merge before
 * choosing the next. Both edit the caller's vectors in place, so after an error these can hold a
 * partly merged state.
 */
#include "velmora/kernels/stepforge_refine.hpp"

#include <cmath>

namespace velmora::kernels {

namespace {

int sign_of(double d) { return (d > 0.0) - (d < 0.0); }

// Stable insertion sort of `idx` by key (ascending, compared with `<` only, so
// NaN keys cannot upset it); the lists are as short as a feature's bins.
template <class T>
void stable_sort_by(std::vector<T>& items, const std::vector<double>& key) {
    // Positions are sorted instead of the items, because key stays indexed by the original
    // position. Keys 0.3, 0.1, 0.2 give positions 1, 2, 0.
    std::vector<std::size_t> pos(items.size());
    for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = i;
    for (std::size_t i = 1; i < pos.size(); ++i) {
        const std::size_t cur = pos[i];
        std::size_t j = i;
        // The strict comparison stops at an equal key, which keeps ties in their original order.
        while (j > 0 && key[cur] < key[pos[j - 1]]) {
            pos[j] = pos[j - 1];
            --j;
        }
        pos[j] = cur;
    }
    std::vector<T> out;
    out.reserve(items.size());
    for (std::size_t p : pos) out.push_back(items[p]);
    items.swap(out);
}

}  // namespace

MathError monotone_merge(const BinCounts& seed, double total_bad, double total_good, double eps, int max_passes,
                         std::vector<std::size_t>& kept) {
    BinCounts cur;
    WoeRows rows;
    for (int pass = 0; pass < max_passes; ++pass) {
        if (kept.empty()) break;
        // Counts are rebuilt from the untouched seed with the surviving cuts, so nothing carries
        // over between passes. max_passes may end the loop before the WOE is monotone.
        merge_counts(seed, kept, cur);
        const MathError err = woe_rows(cur, total_bad, total_good, eps, rows);
        if (err != MathError::none) return err;
        const std::size_t m = rows.size();
        if (m < 2) break;
        std::vector<double> w(m);
        for (std::size_t i = 0; i < m; ++i) w[i] = rows.stats[i].woe;
        if (is_monotone(w.data(), m)) break;
        int main_sign = sign_of(w[1] - w[0]);
        for (std::size_t i = 0; i + 1 < m; ++i) {
            const int s = sign_of(w[i + 1] - w[i]);
            // The first non-zero step sets the direction, so a flat start does not decide it. WOE
            // 0.1, 0.3, 0.2 sets +1, and the step from 0.3 to 0.2 is the reversal.
            if (main_sign == 0) main_sign = s;
            if (main_sign != 0 && s != main_sign && s != 0) {
                // Bins rows.bins[i] < rows.bins[i + 1] reversed: the cut points
                // at positions bins[i] .. bins[i + 1] - 1 of `kept` lie between them.
                const auto a = static_cast<std::size_t>(rows.bins[i]);
                const auto b = static_cast<std::size_t>(rows.bins[i + 1]);
                // Bins 1 and 2 lose kept[1]; bins 1 and 3 lose both kept[1] and kept[2].
                kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(a),
                           kept.begin() + static_cast<std::ptrdiff_t>(b));
                // One reversal per pass: after the erase, rows and w no longer match kept.
                break;
            }
        }
    }
    return MathError::none;
}

MathError cluster_bad_rate(const CateGroup& g, double eps, double& out) {
    const double den = g.bad + g.good + eps;
    if (den == 0.0) return MathError::zero_division;
    out = g.bad / den;
    return MathError::none;
}

MathError cluster_categories(const double* n, const double* bad, const double* good, std::size_t k,
                             double total_n, double eps, std::int64_t max_bins, double min_bin_size,
                             const double* badrate_tol, std::vector<std::size_t>& order,
                             std::vector<CateGroup>& groups, bool& merged) {
    merged = false;
    groups.clear();
    std::vector<double> br(k);
    std::vector<CateGroup> initial(k);
    for (std::size_t i = 0; i < k; ++i) {
        // Each group covers a half-open range of positions, here a single category.
        initial[i] = CateGroup{i, i + 1, n[i], bad[i], good[i]};
        const MathError err = cluster_bad_rate(initial[i], eps, br[i]);
        if (err != MathError::none) return err;
    }
    order.resize(k);
    for (std::size_t i = 0; i < k; ++i) order[i] = i;
    stable_sort_by(order, br);
    // Groups now refer to positions in `order`.
    groups.resize(k);
    for (std::size_t j = 0; j < k; ++j) groups[j] = CateGroup{j, j + 1, n[order[j]], bad[order[j]], good[order[j]]};

    // Needs j + 1 to be a valid group. The right group's totals must be read before the erase,
    // which invalidates that reference.
    auto merge_at = [&](std::size_t j) {
        CateGroup& left = groups[j];
        const CateGroup& right = groups[j + 1];
        left.last = right.last;
        left.n += right.n;
        left.bad += right.bad;
        left.good += right.good;
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j + 1));
        merged = true;
    };
    auto rate = [&](std::size_t j, double& out) { return cluster_bad_rate(groups[j], eps, out); };

    while (groups.size() >= 2) {
        const std::size_t g = groups.size();
        // Undersized groups are handled before the max_bins test, so these merges happen even when
        // the group count is already low enough, and they ignore badrate_tol.
        if (min_bin_size > 0.0) {
            const double den = total_n + eps;
            if (den == 0.0) return MathError::zero_division;
            bool found = false;
            std::size_t smallest = 0;
            for (std::size_t j = 0; j < g; ++j) {
                if (!(groups[j].n / den < min_bin_size)) continue;
                // The strict comparison lets the leftmost group win a tie in size.
                if (!found || groups[j].n < groups[smallest].n) smallest = j;
                found = true;
            }
            if (found) {
                const std::size_t i = smallest;
                if (i == 0) {
                    merge_at(0);
                } else if (i == g - 1) {
                    merge_at(i - 1);
                } else {
                    double b_left, b_mid, b_right;
                    MathError err = rate(i - 1, b_left);
                    if (err == MathError::none) err = rate(i, b_mid);
                    if (err == MathError::none) err = rate(i + 1, b_right);
                    if (err != MathError::none) return err;
                    const double dl = std::fabs(b_mid - b_left);
                    const double dr = std::fabs(b_mid - b_right);
                    // An inner group joins the neighbour with the closer rate, the left one on a
                    // tie. Rates 0.10, 0.14, 0.20 give distances 0.04 and 0.06, so it merges left.
                    merge_at(dl <= dr ? i - 1 : i);
                }
                continue;
            }
        }
        if (static_cast<std::int64_t>(g) <= max_bins) break;
        std::vector<double> rates(g);
        for (std::size_t j = 0; j < g; ++j) {
            const MathError err = rate(j, rates[j]);
            if (err != MathError::none) return err;
        }
        std::size_t mi = 0;
        // The loop condition guarantees at least two groups, so rates[1] exists.
        double best = std::fabs(rates[1] - rates[0]);
        for (std::size_t j = 1; j + 1 < g; ++j) {
            const double gap = std::fabs(rates[j + 1] - rates[j]);
            if (gap < best) {
                best = gap;
                mi = j;
            }
        }
        // The tolerance outranks max_bins: if even the closest pair is too far apart, more than
        // max_bins groups remain.
        if (badrate_tol && best > *badrate_tol) break;
        merge_at(mi);
    }
    // Without a merge the groups still follow the sorted order from above.
    if (!merged) return MathError::none;
    std::vector<double> final_rates(groups.size());
    for (std::size_t j = 0; j < groups.size(); ++j) {
        const MathError err = rate(j, final_rates[j]);
        if (err != MathError::none) return err;
    }
    // Rates come from pooled totals: 1 bad of 10 joined with 6 of 20 gives 7/30 when eps is 0.
    // Only groups are reordered; their ranges still index the unchanged order vector.
    stable_sort_by(groups, final_rates);
    return MathError::none;
}

}  // namespace velmora::kernels
