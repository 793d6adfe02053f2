// Row loops of the numeric-variable binner: range, distinct values, order
// statistics, left-closed binning and per-bin target counts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::kernels {

// True when some value is NaN.
bool any_nan(const double* x, std::size_t n);

// Smallest and largest value, NaN skipped. False when every value is NaN (or n is 0).
bool min_max(const double* x, std::size_t n, double& lo, double& hi);

// The distinct values of x (equal by ==, so 0.0 and -0.0 are one) in order of first
// appearance, collected until more than `limit` are found. Returns how many were
// found, at most limit + 1; `out` holds them. x holds no NaN.
std::size_t distinct_upto(const double* x, std::size_t n, std::size_t limit, std::vector<double>& out);

// The values at the 0-based ranks `ranks` of x in ascending order (ranks sorted
// ascending, each below n); x holds no NaN and is not changed.
void order_statistics(const double* x, std::size_t n, const std::vector<std::size_t>& ranks, double* out);

// Left-closed binning on ascending edges e[0] < ... < e[k-1]: value v falls in bin i
// when e[i] <= v < e[i+1]. An infinite value outside the edges goes to the outermost
// bin on its side (+inf to the highest, -inf to the lowest). Missing values and finite
// values below e[0] or from e[k-1] up fall in no bin (code -1).
void cut_left_closed(const double* x, std::size_t n, const double* edges, std::size_t n_edges, std::int8_t* codes);
void cut_left_closed(const double* x, std::size_t n, const double* edges, std::size_t n_edges, std::int16_t* codes);
void cut_left_closed(const double* x, std::size_t n, const double* edges, std::size_t n_edges, std::int32_t* codes);

// Which left-closed bins hold at least one row (n_edges - 1 flags). `lo` and `hi` are
// the smallest and largest value of x (NaN when x has none): bins outside them are
// empty without looking, and the scan stops once every other bin is known to be held.
void occupied_left_closed(const double* x, std::size_t n, const double* edges, std::size_t n_edges, double lo,
                          double hi, unsigned char* occupied);

// Per-bin counts of target 0 and target 1 from bin codes (-1: no bin, not counted)
// and target values (NaN: not counted). Returns false, with the counts unfinished,
// when a target value other than 0, 1 or NaN is met.
template <class Code, class Target>
bool target_counts(const Code* codes, const Target* target, std::size_t n, std::size_t n_bins, std::int64_t* zeros,
                   std::int64_t* ones) {
    for (std::size_t b = 0; b < n_bins; ++b) zeros[b] = ones[b] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Target t = target[i];
        if (t != t) continue;  // NaN
        if (t != Target(0) && t != Target(1)) return false;
        const std::int64_t c = static_cast<std::int64_t>(codes[i]);
        if (c < 0 || static_cast<std::size_t>(c) >= n_bins) continue;
        ++(t == Target(0) ? zeros : ones)[c];
    }
    return true;
}

// Final bin of each output row, written out as entries of two per-bin tables.
// codes[i] is the bin the binning gave row i (in ascending order) or -1; a row with
// -1 is placed by its value x[i] on the edges, +inf in the top bin. With p the bin's
// position in label order (the top bin first when `descending`), out0[i] = table0[p]
// and out1[i] = table1[p]; uses[p] (zeroed here) counts the rows of position p.
// Plain pointer copies: the caller owns whatever the pointers stand for.
// Returns the first row that no bin holds (its outputs are left unwritten), or -1.
template <class Code>
std::int64_t bin_pointers(const Code* codes, const double* x, std::size_t n, const double* edges,
                          std::size_t n_edges, bool descending, const void* const* table0,
                          const void* const* table1, const void** out0, const void** out1, std::int64_t* uses);

}  // namespace velmora::kernels
