// Per-bin counting and the weight-of-evidence arithmetic of the monotone WOE binner.
//
// Rows carry a feature value and a target (1 = bad, 0 = good). A bin's `n` counts
// its rows whatever their target, `bad` sums the target (NaN skipped) and `good`
// counts the rows whose target equals 0. Bins are closed on the right: with inner
// edges e0 < e1 < ... < e(k-1), bin 0 is (-inf, e0], bin i is (e(i-1), e(i)] and
// bin k is (e(k-1), +inf]; -inf lies in bin 0 and +inf in bin k, NaN never lies
// in a bin.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::kernels {

struct BinCounts {
    std::vector<std::int64_t> n;
    std::vector<double> bad;
    std::vector<double> good;

    void reset(std::size_t nbins);
    std::size_t size() const { return n.size(); }
};

struct TargetTotals {
    double bad = 0.0;   // sum of the target, NaN skipped
    double good = 0.0;  // number of rows whose target equals 0
    std::int64_t rows = 0;
    bool binary = false;  // every target value counted is 0, 1 or NaN
};

// The number of distinct non-NaN values of y[0..n), counted up to 2; `first`
// gets the position of the first non-NaN value (n when there is none).
int distinct_up_to_two(const double* y, std::size_t n, std::size_t& first);

// Totals over the rows with keep[i] != 0 (every row when keep is null).
TargetTotals target_totals(const double* target, const std::uint8_t* keep, std::size_t n);

// missing[i] = 1 where codes[i] < 0, present[i] the opposite; returns the
// number of missing rows.
std::size_t split_codes(const std::int64_t* codes, std::size_t n, std::uint8_t* missing, std::uint8_t* present);

// out[i] = 1 where x[i] is NaN, else 0.
void mark_nan(const double* x, std::size_t n, std::uint8_t* out);
// out[i] = 1 where x[i] == v, else 0 (NaN equals nothing).
void mark_equal(const double* x, std::size_t n, double v, std::uint8_t* out);

// keep[i] = 0 wherever drop[i] != 0.
void clear_rows(std::uint8_t* keep, const std::uint8_t* drop, std::size_t n);

// The right-closed bin of x (-inf in bin 0), or -1 when x is NaN.
std::int64_t right_closed_bin(double x, const double* edges, std::size_t k);

// True when edges[0..k) are strictly increasing finite-or-infinite numbers
// strictly between -inf and +inf (so that [-inf] + edges + [+inf] increases).
bool valid_inner_edges(const double* edges, std::size_t k);

// The smallest and the largest value of each bin (+inf and -inf in a bin without
// rows). Of equal values (0.0 and -0.0) the one met first in row order is kept.
struct BinSpan {
    std::vector<double> low;
    std::vector<double> high;
};

// Counts the working rows (keep[i] != 0 when keep is given, x not NaN) into the
// k + 1 right-closed bins of `edges`; `out` is resized to k + 1. Returns the
// totals over all working rows. With `span`, the same pass also records the
// smallest and the largest value of each bin. `binary_known`: the caller knows that
// every target value of the working rows is 0, 1 or NaN (the totals of a superset of
// them said so), which spares the look at the target that tells it.
TargetTotals count_right_closed(const double* x, const double* target, const std::uint8_t* keep,
                                std::size_t n, const double* edges, std::size_t k, BinCounts& out,
                                BinSpan* span = nullptr, bool binary_known = false);

// The room of each inner edge of a right-closed cut over the values x[i] with
// keep[i] != 0 (every row when keep is null; NaN skipped): any number p with
// lo[j] <= p < hi[j] put in place of edges[j] leaves every value in its bin.
// lo[j] is the largest value at or below edges[j] (-inf when none), hi[j] the
// smallest value above it (+inf when none). Where a bin between two edges holds
// no value, hi of the lower edge is cut back to the upper edge and lo of the
// upper edge raised to itself, so that replacements stay strictly increasing.
// Edges that do not increase get the room [edges[j], edges[j]): none but the
// edge itself.
void cut_room(const double* x, const std::uint8_t* keep, std::size_t n, const double* edges, std::size_t k,
              double* lo, double* hi);

// cut_room of the cut at k of the K seed edges, seed_edges[at[0]] < ... <
// seed_edges[at[k - 1]], from the counts and the spans of the K + 1 seed bins
// (count_right_closed over the seed edges, same rows): the same numbers, to
// the bit, without going over the rows again.
void cut_room_of_seed(const BinCounts& seed, const BinSpan& span, const double* seed_edges, const std::size_t* at,
                      std::size_t k, double* lo, double* hi);

// Bin numbers of the right-closed cut, -1 for rows in no bin; true when every
// row got a bin.
bool assign_right_closed(const double* x, std::size_t n, const double* edges, std::size_t k,
                         std::int64_t* out);

// Counts rows by precomputed bin codes in [0, nbins); negative codes are skipped.
void count_codes(const std::int64_t* codes, const double* target, std::size_t n, std::size_t nbins,
                 BinCounts& out);

// What the interpreter would raise for the same arithmetic.
enum class MathError { none, zero_division, domain };

struct BinStat {
    double bad_rate = 0.0;
    double pct_bad = 0.0;
    double pct_good = 0.0;
    double woe = 0.0;
    double iv = 0.0;
};

// The statistics of one bin against the totals, in this order:
//   bad_rate = bad / (bad + good)            (0 when bad + good <= 0)
//   pct_bad  = bad / (total_bad + eps),  pct_good = good / (total_good + eps)
//   woe      = ln((pct_bad + eps) / (pct_good + eps))
//   iv       = (pct_bad - pct_good) * woe
// A zero divisor stops with zero_division, a logarithm of a non-positive number
// with domain; `out` is then incomplete.
MathError bin_stat(double bad, double good, double total_bad, double total_good, double eps, BinStat& out);

// The statistics of every bin with n > 0, in bin order; `bins` holds their numbers.
struct WoeRows {
    std::vector<std::int64_t> bins;
    std::vector<std::int64_t> n;
    std::vector<double> bad;
    std::vector<double> good;
    std::vector<BinStat> stats;
    void clear();
    std::size_t size() const { return bins.size(); }
};
MathError woe_rows(const BinCounts& counts, double total_bad, double total_good, double eps, WoeRows& out);

// The values x[i] with keep[i] != 0 (every row when keep is null) that are not
// NaN, written to out in row order; returns how many there are.
std::size_t compact_values(const double* x, const std::uint8_t* keep, std::size_t n, double* out);

// Linear-interpolation percentiles of the n values (no NaN among them) at the
// m levels (0..100): with the values sorted as v[0..n), h = (n - 1) * (level / 100),
// i = floor(h), t = h - i, the result is v[i] + (v[i+1] - v[i]) * t when t < 0.5
// and v[i+1] - (v[i+1] - v[i]) * (1 - t) otherwise, h at or past n - 1 taking
// v[n-1]; numpy's default percentile computes exactly this. Only the needed
// order statistics are selected (nothing is sorted); no value gives NaN at
// every level.
void linear_percentiles(const double* values, std::size_t n, const double* levels, std::size_t m, double* out);

// Counts of the bins left when only the seed edges at the ascending positions
// `kept` remain: bin j gathers the seed bins kept[j-1] + 1 .. kept[j].
void merge_counts(const BinCounts& seed, const std::vector<std::size_t>& kept, BinCounts& out);

// Greedy removal of cut points until the WOE of the non-empty bins is monotone.
// `seed` holds the counts of the K + 1 bins of K seed edges; `kept` (in/out)
// the positions of the seed edges still in use. Each pass: stop when the WOE
// is monotone, or when at most `min_n_bins` bins are left; otherwise take the
// neighbour pairs that go against a rising WOE (w[i] >= w[i+1]) and against a
// falling WOE (w[i] <= w[i+1]), aim at the direction fewer pairs go against
// (rising on a tie), and remove the edge that closes, on the right, the bin of
// the left member of the pair with the smallest WOE difference (first on
// ties). Stops after `max_passes` removals.
MathError greedy_monotone(const BinCounts& seed, double total_bad, double total_good, double eps,
                          std::int64_t min_n_bins, int max_passes, std::vector<std::size_t>& kept);

// Counts of a test sample per bin: every row, rows whose target is 1, rows
// whose target is 0.
struct BinaryCounts {
    std::vector<std::int64_t> n;
    std::vector<double> ones;
    std::vector<double> zeros;
    void reset(std::size_t nbins);
    std::size_t size() const { return n.size(); }
};
void count_binary_right_closed(const double* x, const double* target, std::size_t n, const double* edges,
                               std::size_t k, BinaryCounts& out);

// Fills cdf[i] with the chi-square (one degree of freedom) distribution
// function at x2[i]; supplied by the caller.
using Chi2Cdf = std::function<void(const double* x2, std::size_t n, double* cdf)>;

// Pearson statistic of the 2 x 2 table of two neighbouring bins (rows: bins,
// columns: ones, zeros), without continuity correction. Returns false with
// `p` already final when the pair is degenerate: an empty bin or no counted
// row gives p = 1, an expected count of zero gives p = 0.
bool pair_statistic(std::int64_t n0, double ones0, double zeros0, std::int64_t n1, double ones1, double zeros1,
                    double& x2, double& p);

// Chi-square merging of neighbouring bins. `full` holds the counts of all
// usable rows per seed bin (for the WOE), `sample` those of the test sample
// (for the tests); `kept` (in/out) the seed-edge positions in use. Each
// iteration (at most max_iter): stop at min_n_bins bins or fewer; p of every
// pair is 1 - cdf(X2); the not-forbidden pair with the largest p >= alpha
// (first on ties) is merged on trial and kept when the WOE of all usable rows
// stays monotone, else forbidden for the rest of the call.
MathError chi2_merge(const BinCounts& full, double total_bad, double total_good, double eps,
                     const BinaryCounts& sample, double alpha, std::int64_t min_n_bins, int max_iter,
                     const Chi2Cdf& cdf, std::vector<std::size_t>& kept);

// Non-strict monotonicity, compared exactly: fewer than two values, or every
// neighbour pair non-decreasing, or every pair non-increasing. NaN breaks both.
bool is_monotone(const double* w, std::size_t n);

}  // namespace velmora::kernels
