/*
 * Counts rows per bin, turns the counts into floored shares and combines the shares into one
 * component per bin and group. Counts come either from ready bin codes or from raw values placed
 * between edges. psi_shares sets one reference row (exp) against a row per group (act);
 * psi_components then takes those shares together with log_ratio, which it expects as input.
 * Tables by group are flat, nbins entries to a group, one group after another.
 */
#include "velmora/kernels/psi.hpp"
#include "velmora/kernels/binning.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::kernels {

namespace {

// Adds to `counts` without clearing it, so the caller sets the starting values. A code below 0 or
// from nbins on is skipped, which keeps the index inside the array.
template <class Code>
void tally_codes(const Code* codes, std::size_t n, std::int64_t nbins, std::int64_t* counts) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t c = codes[i];
        if (c >= 0 && c < nbins) ++counts[c];
    }
}

// Bin of v among the intervals (edges[j-1], edges[j]]: j - 1, or -1 outside.
// j is the number of edges below v; few edges are counted without branches.
inline std::int64_t interval_of(double v, const double* edges, std::size_t n_edges) {
    std::size_t j;
    if (n_edges <= 32) {
        j = 0;
        for (std::size_t k = 0; k < n_edges; ++k) j += edges[k] < v;
    } else {
        j = static_cast<std::size_t>(std::lower_bound(edges, edges + n_edges, v) - edges);
    }
    // With edges 0, 10, 20 the value 10 has one edge below it and gets bin 0, while 0 (j = 0) and
    // 25 (j = 3) lie outside. The lowest edge itself is therefore in no bin.
    if (j == 0 || j == n_edges) return -1;
    return static_cast<std::int64_t>(j) - 1;
}

}  // namespace

void psi_count_codes(const std::int8_t* c, std::size_t n, std::int64_t k, std::int64_t* out) { tally_codes(c, n, k, out); }
void psi_count_codes(const std::int16_t* c, std::size_t n, std::int64_t k, std::int64_t* out) { tally_codes(c, n, k, out); }
void psi_count_codes(const std::int32_t* c, std::size_t n, std::int64_t k, std::int64_t* out) { tally_codes(c, n, k, out); }
void psi_count_codes(const std::int64_t* c, std::size_t n, std::int64_t k, std::int64_t* out) { tally_codes(c, n, k, out); }

// Also adds to what `counts` holds, which needs n_groups * nbins entries. Null `groups` puts every
// row in group 0. The edges must ascend, since the search over more than 32 of them is binary.
void psi_count_values(const double* x, std::size_t n, const std::int64_t* groups, std::int64_t n_groups,
                      bool round_values, int decimals, const double* edges, std::size_t n_edges,
                      std::int64_t* counts) {
    if (n_edges < 2) return;
    const std::int64_t nbins = static_cast<std::int64_t>(n_edges) - 1;
    const Rounder round(decimals);
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t g = 0;
        if (groups) {
            g = groups[i];
            if (g < 0 || g >= n_groups) continue;
        }
        double v = x[i];
        if (std::isnan(v)) continue;
        // Rounding comes before the search, so a value that rounds onto an edge falls in the bin
        // that edge closes.
        if (round_values) v = round(v);
        const std::int64_t b = interval_of(v, edges, n_edges);
        if (b >= 0) ++counts[g * nbins + b];
    }
}

// True when each finite edge exceeds the finite one before it by more than a relative 1e-12.
// Infinite edges are passed over and their position is not checked.
bool psi_edges_plainly_apart(const double* edges, std::size_t n_edges) {
    const double* prev = nullptr;
    for (std::size_t i = 0; i < n_edges; ++i) {
        const double e = edges[i];
        if (std::isnan(e)) return false;
        if (std::isinf(e)) continue;
        const double size = std::fabs(e);
        if (e != 0.0 && (size < 1e-250 || size > 1e250)) return false;
        if (prev) {
            const double room = 1e-12 * std::max(std::fabs(*prev), size);
            // For 1000 and 1000 + 1e-10 the room is about 1e-9, so the answer is false; equal or
            // descending edges fail as well.
            if (!(e - *prev > room)) return false;
        }
        prev = edges + i;
    }
    return true;
}

void psi_shares(const std::int64_t* exp_counts, const std::int64_t* act_counts, std::int64_t n_groups,
                std::int64_t nbins, double content, double* exp_share, double* act_share, double* ratio,
                std::int64_t* exp_total, std::int64_t* act_total) {
    // Share as the data-frame library divides it, then the floor (missing stays missing).
    auto floor_share = [content](std::int64_t c, std::int64_t total) {
        // Shares are not rescaled after the floor: counts 0, 30, 70 with content 0.01 give 0.01,
        // 0.3, 0.7, which add up to 1.01.
        const double s = static_cast<double>(c) / static_cast<double>(total);
        if (std::isnan(s)) return s;
        return s < content ? content : s;
    };
    std::int64_t te = 0;
    for (std::int64_t b = 0; b < nbins; ++b) te += exp_counts[b];
    *exp_total = te;
    for (std::int64_t b = 0; b < nbins; ++b)
        exp_share[b] = te ? floor_share(exp_counts[b], te) : std::numeric_limits<double>::quiet_NaN();
    for (std::int64_t g = 0; g < n_groups; ++g) {
        const std::int64_t* c = act_counts + g * nbins;
        std::int64_t ta = 0;
        for (std::int64_t b = 0; b < nbins; ++b) ta += c[b];
        act_total[g] = ta;
        double* s = act_share + g * nbins;
        double* r = ratio + g * nbins;
        for (std::int64_t b = 0; b < nbins; ++b) {
            // A group without rows gets NaN shares, and the division below carries the NaN into
            // its ratios.
            s[b] = ta ? floor_share(c[b], ta) : std::numeric_limits<double>::quiet_NaN();
            r[b] = s[b] / exp_share[b];
        }
    }
}

void psi_components(const double* exp_share, const double* act_share, const double* log_ratio,
                    std::int64_t n_groups, std::int64_t nbins, double* components) {
    for (std::int64_t g = 0; g < n_groups; ++g)
        for (std::int64_t b = 0; b < nbins; ++b) {
            // exp_share is a single row used for every group, hence its index b; the other arrays
            // are indexed by group and bin.
            const std::int64_t i = g * nbins + b;
            components[i] = (act_share[i] - exp_share[b]) * log_ratio[i];
        }
}

}  // namespace velmora::kernels
