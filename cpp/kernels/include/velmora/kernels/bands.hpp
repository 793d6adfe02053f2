// Score bands: per-band statistics of targets and scores, and equal-count banding.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// Running statistics of one band (of one group). Sums use the compensated
// summation of pandas' group-by sum and mean, so the values equal theirs.
struct BandCell {
    std::int64_t rows = 0;     // rows that fall in the cell, whatever their values
    std::int64_t n_true = 0;   // rows with a target
    double sum_true = 0.0;
    double comp_true = 0.0;
    std::int64_t n_score = 0;  // rows with a score
    double sum_score = 0.0;
    double comp_score = 0.0;
    double min_score;          // NaN until a score arrives
    double max_score;
    BandCell();
};

// Adds row i to cells[group[i] * n_bands + band[i]]. Rows whose band or group
// code is negative belong to no cell. `group` may be null (a single group).
// Missing targets and scores (NaN) are skipped by the statistics they feed.
template <class Code>
void accumulate_bands(const double* y_true, const double* y_score, std::size_t n, const Code* band,
                      std::int64_t n_bands, const std::int64_t* group, BandCell* cells);

// The total of y as the interpreter's sum() adds floats (Neumaier's compensated
// summation); NaN as soon as one value is NaN.
double float_total(const double* y, std::size_t n);

// Output columns of a band table, one element per table row.
struct BandColumns {
    double* min_score;
    double* max_score;
    std::int64_t* n;
    double* proportion;
    double* sum_true;
    double* sum_score;
    double* avg_true;
    double* avg_score;
    double* capture_rate;
    double* cumsum_n;
    double* cumsum_proportion;
    double* cumsum_true;
    double* cumsum_score;
    double* cumavg_true;
    double* cumavg_score;
};

// Fills the table rows from cells[pick[r]]. Running sums restart where
// run[r] differs from run[r - 1]. Shares are taken over `total_rows` rows and
// `total_true` targets; a zero total gives NaN shares. Running sums pass over
// NaN values (the row shows NaN, the sum goes on), as pandas' cumsum does.
void finish_bands(const BandCell* cells, const std::int64_t* pick, const std::int64_t* run, std::size_t rows,
                  std::int64_t total_rows, double total_true, BandColumns out);

// Running sum that passes over NaN values (the position keeps NaN).
void cumsum_skipna(const double* x, std::size_t n, double* out);

// Equal-count bands. Rows ordered by score (NaN after every number) are cut into
// `bins` bands: bands 0 .. bins-2 take `step` rows each, the last band the rest.
// With `ascending` band 0 holds the lowest scores, otherwise the highest.
// `sorted` is the scores in ascending order with NaN last; rows with equal scores
// take their places in row order. Writes code_of_band[band] for every row.
// Requires step >= 1 and bins * step <= n.
void equal_count_codes(const double* score, const double* sorted, std::size_t n, std::int64_t bins,
                       std::int64_t step, bool ascending, const std::int8_t* code_of_band, std::int8_t* out);

// Smallest and largest finite score; returns the number of finite scores.
std::size_t finite_range(const double* score, std::size_t n, double* lo, double* hi);

// The spread of the finite scores as the density charts compute it. `span_overflows`:
// largest minus smallest exceeds the largest double (the histogram's bin width);
// `variance_overflows`: the sum of the squared deviations from the mean does (the
// density estimate's variance, which the libraries sum before they divide by
// count - 1, so that a variance itself within range can still overflow there).
// Both false with fewer than two finite scores.
struct ScoreSpread {
    std::size_t finite = 0;
    bool any_infinite = false;
    double lo = 0.0, hi = 0.0;
    bool span_overflows = false;
    bool variance_overflows = false;
};
ScoreSpread score_spread(const double* score, std::size_t n);

// combined[i] = group[i] * n_bands + band[i], or -1 when either code is negative.
template <class Code>
void combine_codes(const Code* band, std::int64_t n_bands, const std::int64_t* group, std::size_t n,
                   std::int64_t* combined);

}  // namespace velmora::kernels
