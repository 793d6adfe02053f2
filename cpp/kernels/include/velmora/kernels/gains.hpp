// Gains tables: band keys to band codes, the rows of each group of a grouping
// column, and the per-band statistics of one score and one 0/1 target in a
// single pass over the banded rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::kernels {

// Codes of items already seen, by the address of the item, or of pairs of items
// by their two addresses. Items that are one object (pairs that are the same two
// objects) get one code without any comparison; the caller settles each new
// address (it may equal an item seen before) and records it with `learn`.
class IdentityCodes {
public:
    // Code of the item at `first` (of the pair `first`, `second`), or -1 when new.
    std::int32_t find(const void* first, const void* second = nullptr) const;
    // Records a code (>= 0).
    void learn(const void* first, const void* second, std::int32_t code);

private:
    // Open addressing on the addresses, at most half full; an empty slot has code -1.
    std::size_t slot(const void* first, const void* second) const;
    std::vector<const void*> firsts_, seconds_;
    std::vector<std::int32_t> codes_;
    std::size_t used_ = 0;
    int bits_ = 0;
};

// Writes codes[i] for the items from position `from` on, and stops at the first
// item whose address `known` does not hold; returns its position (n when every
// item has a code).
std::size_t code_by_identity(const void* const* items, std::size_t n, std::size_t from, const IdentityCodes& known,
                             std::int32_t* codes);

// The same for the pairs (first[i], second[i]) of two columns of items.
std::size_t code_pairs_by_identity(const void* const* first, const void* const* second, std::size_t n,
                                   std::size_t from, const IdentityCodes& known, std::int32_t* codes);

// One code per distinct pair (a[i], b[i]), numbered in order of first
// appearance; `first_row` receives the row where each pair first appears.
// Codes of `b` lie in [0, nb). Returns the number of pairs.
std::int32_t pair_codes(const std::int32_t* a, const std::int32_t* b, std::size_t n, std::int32_t nb,
                        std::int32_t* pair, std::vector<std::int64_t>& first_row);

// codes[i] = map[codes[i]] for every row.
void remap_codes(std::int32_t* codes, std::size_t n, const std::int32_t* map);

// Whether the text of every row equals the text of the first row of its band
// (row first[band[i]]), for texts held as one run of bytes: row i holds
// data[start(i), start(i + 1)), start(i) being the offset of `width` bytes (4 or 8)
// at offsets + i * width. False too for offsets out of order, negative or past
// `data_size` (nothing is read outside the buffers).
bool texts_match_band_first(const unsigned char* offsets, std::size_t width, const char* data,
                            std::size_t data_size, const std::int32_t* band, const std::int64_t* first,
                            std::size_t n);

// The number of distinct values among values[0..n), of which `counted` are not
// NaN; NaN is left out, and +0 and -0 are one value, as they compare equal.
// `table` is scratch space (distinct_table_words(counted) words), reused
// between calls.
std::size_t count_distinct(const double* values, std::size_t n, std::size_t counted,
                           std::vector<std::uint64_t>& table);

// The words of count_distinct's table for `counted` values: 1.5 to 3 per value.
std::size_t distinct_table_words(std::size_t counted);

// Group codes of a column, from the distinct values of its groups in ascending
// order (for doubles, a NaN last, if any). codes[i] is the position of the group
// value equal to x[i] (equal as ==, so -0 matches 0; a NaN matches the NaN
// group), or -1 when none is; counts[g] receives the rows of group g. Returns
// false, writing nothing, when the group values are not strictly ascending.
bool code_by_sorted_values(const double* x, std::size_t n, const double* groups, std::size_t k,
                           std::int32_t* codes, std::int64_t* counts);
bool code_by_sorted_values(const std::int64_t* x, std::size_t n, const std::int64_t* groups, std::size_t k,
                           std::int32_t* codes, std::int64_t* counts);

// The distinct values of x in ascending order, into `out`, when the lowest and
// the highest lie less than `max_span` apart (found through a table of that
// span); false, `out` left empty, otherwise.
bool sorted_distinct_in_span(const std::int64_t* x, std::size_t n, std::uint64_t max_span,
                             std::vector<std::int64_t>& out);

// mask[i] = codes[i] == code.
void mark_code(const std::int32_t* codes, std::size_t n, std::int32_t code, bool* mask);

// The zeros among x: bit 0 set when +0 occurs, bit 1 when -0 does.
int zero_signs(const double* x, std::size_t n);

// Per-band figures that depend on the band's rows only.
struct GainsBandRaw {
    std::vector<double> rows;       // every row of the band
    std::vector<double> min_score;  // NaN when the band has no score
    std::vector<double> max_score;
    std::vector<double> avg_score;  // numpy's pairwise sum of the scores (missing as 0) over their count
                                    // (of the scores scaled by 2^-64, scaled back, where that sum overflows)
    std::vector<double> unique_score;
    std::vector<double> perf_cnt;   // rows with a target
    std::vector<double> n_bad;      // target equal to 1
    std::vector<double> n_good;     // target equal to 0
};

// One pass over the rows: band[i] in [0, bands) is the band of row i. The
// scores of each band are gathered in row order, so that the mean adds them as
// a numpy sum of that band's values does, and the distinct scores are counted
// on the gathered values. `sum_block` is numpy's order of summation (sums.hpp).
void gains_band_stats(const double* score, const double* target, const std::int32_t* band, std::size_t n,
                      std::int32_t bands, std::int64_t sum_block, GainsBandRaw& out);
// The same for an integer target (no missing value), read without a copy as doubles.
void gains_band_stats(const double* score, const std::int64_t* target, const std::int32_t* band, std::size_t n,
                      std::int32_t bands, std::int64_t sum_block, GainsBandRaw& out);

// Output columns of a gains table, one element per band, in table order.
struct GainsColumns {
    double* min_score;
    double* max_score;
    double* n;
    double* prop;
    double* perf_cnt;
    double* avg_score;
    double* unique_score;
    double* avg_bad;
    double* avg_good;
    double* n_bad;
    double* n_good;
    double* lift;
    double* bad_pct;
    double* good_pct;
    double* n_cum_bad;
    double* n_cum_good;
    double* cum_bad_pct;
    double* cum_good_pct;
    double* ks;
    double* bad_shift;
    std::int64_t* bump;
};

// Fills the table: row r is band order[r]. `total_rows` and `mean_target` are
// figures of the whole banded frame. Bad rates are 0 for a band without
// targets; every other quotient follows IEEE division. The shift compares a
// band with the previous row: previous / own - 1, or own / previous - 1 when
// `ascending`; a bump is a negative shift.
void gains_table(const GainsBandRaw& raw, const std::int32_t* order, std::size_t rows, double total_rows,
                 double mean_target, bool ascending, GainsColumns out);

}  // namespace velmora::kernels
