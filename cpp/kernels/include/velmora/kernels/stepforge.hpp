// Per-bin counting and the weight-of-evidence arithmetic of the monotone WOE binner.
//
// Rows carry a feature value and a target (1 = bad, 0 = good). A bin's `n` counts
// its rows whatever their target, `bad` sums the target (NaN skipped) and `good`
// counts the rows whose target equals 0. Bins are closed on the right: with inner
// edges e0 < e1 < ... < e(k-1), bin 0 is (-inf, e0], bin i is (e(i-1), e(i)] and
// bin k is (e(k-1), +inf]; -inf lies in no bin once there is an edge, NaN never
// lies in a bin.
#pragma once
#include <cstddef>
#include <cstdint>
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
};

// Totals over the rows with keep[i] != 0 (every row when keep is null).
TargetTotals target_totals(const double* target, const std::uint8_t* keep, std::size_t n);

// keep[i] = 0 wherever drop[i] != 0.
void clear_rows(std::uint8_t* keep, const std::uint8_t* drop, std::size_t n);

// The right-closed bin of x, or -1 when x lies in no bin.
std::int64_t right_closed_bin(double x, const double* edges, std::size_t k);

// True when edges[0..k) are strictly increasing finite-or-infinite numbers
// strictly between -inf and +inf (so that [-inf] + edges + [+inf] increases).
bool valid_inner_edges(const double* edges, std::size_t k);

// Counts the working rows (keep[i] != 0 when keep is given, x not NaN) into the
// k + 1 right-closed bins of `edges`; `out` is resized to k + 1. Returns the
// totals over all working rows, those in no bin (-inf) included.
TargetTotals count_right_closed(const double* x, const double* target, const std::uint8_t* keep,
                                std::size_t n, const double* edges, std::size_t k, BinCounts& out);

// Bin numbers of the right-closed cut, -1 for rows in no bin.
void assign_right_closed(const double* x, std::size_t n, const double* edges, std::size_t k,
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

// Non-strict monotonicity, compared exactly: fewer than two values, or every
// neighbour pair non-decreasing, or every pair non-increasing. NaN breaks both.
bool is_monotone(const double* w, std::size_t n);

}  // namespace velmora::kernels
