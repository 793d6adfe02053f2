// Population stability: bin counts of one variable for every group in one pass
// over the rows, bin shares with their floor, and the per-bin terms.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// counts[b] += 1 for every code b in [0, nbins); other codes (-1: no bin) are skipped.
void psi_count_codes(const std::int8_t* codes, std::size_t n, std::int64_t nbins, std::int64_t* counts);
void psi_count_codes(const std::int16_t* codes, std::size_t n, std::int64_t nbins, std::int64_t* counts);
void psi_count_codes(const std::int32_t* codes, std::size_t n, std::int64_t nbins, std::int64_t* counts);
void psi_count_codes(const std::int64_t* codes, std::size_t n, std::int64_t nbins, std::int64_t* counts);

// Counts the values of x into the right-closed intervals (edges[j-1], edges[j]]
// of `n_edges` increasing edges, per group: counts[g * (n_edges - 1) + j - 1].
// `groups` holds each row's group in [0, n_groups) or -1 (row in no group); when
// it is null every row belongs to group 0. Missing values (NaN) and values
// outside every interval are not counted. With `round_values` each value is
// first rounded to `decimals` places the way numpy rounds. `counts` must hold
// n_groups * (n_edges - 1) zeros.
void psi_count_values(const double* x, std::size_t n, const std::int64_t* groups, std::int64_t n_groups,
                      bool round_values, int decimals, const double* edges, std::size_t n_edges,
                      std::int64_t* counts);

// Whether increasing edges (from -inf to +inf) are plainly apart: none missing, each
// finite edge 0 or between 1e-250 and 1e250 in size and more than 1e-12 of the larger
// size away from its finite neighbours. The interval labels the data-frame library
// writes for such edges (rounded to at least 13 significant digits) tell every bin apart.
bool psi_edges_plainly_apart(const double* edges, std::size_t n_edges);

// Shares of one expected count row (nbins) and of the actual count rows
// (n_groups x nbins): count / side total, floored at `content` (a missing share,
// 0 / 0, stays missing). ratio = actual share / expected share. Totals of each
// side are written to exp_total (one) and act_total (one per group).
void psi_shares(const std::int64_t* exp_counts, const std::int64_t* act_counts, std::int64_t n_groups,
                std::int64_t nbins, double content, double* exp_share, double* act_share, double* ratio,
                std::int64_t* exp_total, std::int64_t* act_total);

// Per-bin terms (actual share - expected share) * log_ratio, for every group.
void psi_components(const double* exp_share, const double* act_share, const double* log_ratio,
                    std::int64_t n_groups, std::int64_t nbins, double* components);

}  // namespace velmora::kernels
