/*
 * Sums targets and scores per score band and turns the sums into the columns of a band table;
 * helpers assign equal-count band codes and measure the spread of the scores. accumulate_bands
 * makes one pass over the rows and adds each to the cell of its group and band. finish_bands runs
 * after it, reading chosen cells to derive shares, averages and running totals. The caller owns
 * the cells, which carry the state between the two. A negative band or group code leaves a row
 * out.
 */
#include "velmora/kernels/bands.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora::kernels {

namespace {

// pandas' compensated group-by summation: a NaN compensation (after an
// infinite value) is reset so that the sum stays infinite instead of NaN.
inline void compensated_add(double value, double& sum, double& comp) {
    // comp is how far sum stands above the exact total, so it comes off the next value. At sum
    // 1e16, adding 1 leaves sum unchanged and comp at -1; adding 1 again gives y = 2, and sum
    // reaches 1e16 + 2.
    const double y = value - comp;
    const double t = sum + y;
    // Reads the old sum, so sum is assigned last. The order of the subtractions matters:
    // simplified as algebra, the result would be zero.
    comp = t - sum - y;
    if (comp != comp) comp = 0.0;
    sum = t;
}

// Order of the equal-count sort: NaN after every number.
inline bool nan_last_less(double a, double b) { return a < b || (b != b && a == a); }
// NaN equals NaN here, matching nan_last_less, so missing scores form one run of ties.
inline bool same_value(double a, double b) { return a == b || (a != a && b != b); }

}  // namespace

// NaN marks a cell that has seen no score; finish_bands passes it on as the band's minimum and
// maximum.
BandCell::BandCell() : min_score(kNaN), max_score(kNaN) {}

// Adds to what the cells already hold, so rows may arrive over several calls. Without `group`, the
// cell number is the band itself.
template <class Code>
void accumulate_bands(const double* y_true, const double* y_score, std::size_t n, const Code* band,
                      std::int64_t n_bands, const std::int64_t* group, BandCell* cells) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t b = static_cast<std::int64_t>(band[i]);
        if (b < 0) continue;
        std::int64_t cell = b;
        if (group) {
            if (group[i] < 0) continue;
            // Groups lie one after another, n_bands cells each: with 5 bands, group 2 and band 3
            // give cell 13. A band of n_bands or more would fall into another group's cells.
            cell += group[i] * n_bands;
        }
        BandCell& c = cells[cell];
        ++c.rows;
        const double y = y_true[i];
        // Target and score are tested separately: a row missing one still counts for the other.
        if (y == y) {
            ++c.n_true;
            compensated_add(y, c.sum_true, c.comp_true);
        }
        const double s = y_score[i];
        if (s == s) {
            // The first score must replace the initial NaN outright, since no comparison with NaN
            // is true.
            if (c.n_score == 0) {
                c.min_score = s;
                c.max_score = s;
            } else {
                if (s < c.min_score) c.min_score = s;
                if (s > c.max_score) c.max_score = s;
            }
            ++c.n_score;
            compensated_add(s, c.sum_score, c.comp_score);
        }
    }
}

// The template body is visible only here, so other sources can link just the code widths
// instantiated below.
template void accumulate_bands<std::int8_t>(const double*, const double*, std::size_t, const std::int8_t*,
                                            std::int64_t, const std::int64_t*, BandCell*);
template void accumulate_bands<std::int16_t>(const double*, const double*, std::size_t, const std::int16_t*,
                                             std::int64_t, const std::int64_t*, BandCell*);
template void accumulate_bands<std::int32_t>(const double*, const double*, std::size_t, const std::int32_t*,
                                             std::int64_t, const std::int64_t*, BandCell*);
template void accumulate_bands<std::int64_t>(const double*, const double*, std::size_t, const std::int64_t*,
                                             std::int64_t, const std::int64_t*, BandCell*);

// Compensated sum that recovers the low digits lost from the smaller operand of each addition:
// 1e16, 1, -1e16 totals 1, where plain addition gives 0. A NaN in y makes the result NaN.
double float_total(const double* y, std::size_t n) {
    double total = 0.0;
    double comp = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = y[i];
        const double t = total + x;
        if (std::fabs(total) >= std::fabs(x))
            comp += (total - t) + x;
        else
            comp += (x - t) + total;
        total = t;
    }
    // Adding the compensation must not turn an infinite sum into NaN.
    if (comp != 0.0 && std::isfinite(comp)) total += comp;
    return total;
}

// Output row r takes cell pick[r], so a cell may be reordered or left out without touching the
// tallies.
void finish_bands(const BandCell* cells, const std::int64_t* pick, const std::int64_t* run, std::size_t rows,
                  std::int64_t total_rows, double total_true, BandColumns out) {
    double acc_n = 0.0, acc_prop = 0.0, acc_true = 0.0, acc_score = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
        // Running totals restart when the run number changes, so rows of one run must be adjacent.
        if (r == 0 || run[r] != run[r - 1]) acc_n = acc_prop = acc_true = acc_score = 0.0;
        const BandCell& c = cells[pick[r]];
        // A sum that is not a number (+inf plus -inf) counts as 0, like a band without values.
        const double sum_true = c.sum_true == c.sum_true ? c.sum_true : 0.0;
        const double sum_score = c.sum_score == c.sum_score ? c.sum_score : 0.0;
        out.min_score[r] = c.min_score;
        out.max_score[r] = c.max_score;
        out.n[r] = c.n_true;
        out.sum_true[r] = sum_true;
        out.sum_score[r] = sum_score;
        // Divides the raw sum, not the cleaned one: a band holding +inf and -inf shows a sum of 0
        // but an average of NaN.
        out.avg_true[r] = c.n_true > 0 ? c.sum_true / static_cast<double>(c.n_true) : kNaN;
        out.avg_score[r] = c.n_score > 0 ? c.sum_score / static_cast<double>(c.n_score) : kNaN;
        const double proportion =
            total_rows > 0 ? static_cast<double>(c.n_true) / static_cast<double>(total_rows) : kNaN;
        out.proportion[r] = proportion;
        out.capture_rate[r] = total_true != 0.0 ? sum_true / total_true : kNaN;

        acc_n += static_cast<double>(c.n_true);
        out.cumsum_n[r] = acc_n;
        if (proportion == proportion) {
            acc_prop += proportion;
            out.cumsum_proportion[r] = acc_prop;
        } else {
            out.cumsum_proportion[r] = kNaN;
        }
        acc_true += sum_true;
        acc_score += sum_score;
        out.cumsum_true[r] = acc_true;
        out.cumsum_score[r] = acc_score;
        out.cumavg_true[r] = acc_n > 0.0 ? acc_true / acc_n : kNaN;
        out.cumavg_score[r] = acc_n > 0.0 ? acc_score / acc_n : kNaN;
    }
}

// A NaN stays NaN in its own place but does not spread: 1, NaN, 2 gives 1, NaN, 3.
void cumsum_skipna(const double* x, std::size_t n, double* out) {
    double acc = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] == x[i]) {
            acc += x[i];
            out[i] = acc;
        } else {
            out[i] = kNaN;
        }
    }
}

// Gives each row the band of its rank without sorting row numbers. `sorted` must hold the same
// scores ascending with NaN last, and (bins - 1) * step must be below n so that every cut is a
// valid position.
void equal_count_codes(const double* score, const double* sorted, std::size_t n, std::int64_t bins,
                       std::int64_t step, bool ascending, const std::int8_t* code_of_band, std::int8_t* out) {
    const std::int64_t last = bins - 1;
    const std::int64_t rows = static_cast<std::int64_t>(n);
    // Band of the row at ascending position q.
    auto band_of = [&](std::int64_t q) {
        const std::int64_t p = ascending ? q : rows - 1 - q;
        // The last band also takes the remainder: 10 rows in 3 bands of step 3 split 3, 3, 4.
        return std::min(p / step, last);
    };
    // Ascending positions where a new band starts, in ascending order.
    std::vector<std::int64_t> cut(static_cast<std::size_t>(last));
    for (std::int64_t b = 1; b <= last; ++b) {
        // Descending bands count from the top, so the remainder sits at the low end: the same 10
        // rows are cut at 4 and 7, not 3 and 6.
        const std::int64_t c = ascending ? b * step : rows - (last - b + 1) * step;
        cut[static_cast<std::size_t>(b - 1)] = c;
    }
    const std::size_t m = cut.size();
    // The score at each cut, where the first of a run of equal scores starts
    // (for ties straddling a cut), and how many of those ties are placed.
    std::vector<double> at_cut(m);
    std::vector<std::int64_t> first_pos(m), placed(m, 0);
    for (std::size_t j = 0; j < m; ++j) {
        at_cut[j] = sorted[cut[j]];
        if (j > 0 && same_value(at_cut[j], at_cut[j - 1])) {
            first_pos[j] = first_pos[j - 1];
        } else {
            first_pos[j] = std::lower_bound(sorted, sorted + n, at_cut[j], nan_last_less) - sorted;
        }
    }
    // Code of each segment between cuts when no tie is involved.
    std::vector<std::int8_t> segment_code(m + 1);
    // Scores strictly between two cuts share the band that starts at the lower cut; segment 0
    // starts at position 0.
    for (std::size_t j = 0; j <= m; ++j) segment_code[j] = code_of_band[band_of(j == 0 ? 0 : cut[j - 1])];

    const double* cb = at_cut.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = score[i];
        const std::size_t j = std::lower_bound(cb, cb + m, v, nan_last_less) - cb;
        if (j < m && same_value(cb[j], v)) {
            // Tied rows take successive ascending positions in row order, so a run of equal scores
            // can be split across bands. The search finds the first of several equal cuts, so one
            // counter serves the whole run.
            const std::int64_t q = first_pos[j] + placed[j]++;
            out[i] = code_of_band[band_of(q)];
        } else {
            out[i] = segment_code[j];
        }
    }
}

// Returns how many values are finite; with none, lo and hi are 0 and mean nothing.
std::size_t finite_range(const double* score, std::size_t n, double* lo, double* hi) {
    std::size_t count = 0;
    double mn = 0.0, mx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = score[i];
        if (!std::isfinite(v)) continue;
        if (count == 0) {
            mn = mx = v;
        } else {
            if (v < mn) mn = v;
            if (v > mx) mx = v;
        }
        ++count;
    }
    *lo = mn;
    *hi = mx;
    return count;
}

ScoreSpread score_spread(const double* score, std::size_t n) {
    ScoreSpread out;
    double sum = 0.0;
    out.finite = finite_range(score, n, &out.lo, &out.hi);
    // Fewer than two finite scores have no spread, so only infinities are still looked for.
    if (out.finite < 2) {
        for (std::size_t i = 0; i < n; ++i) out.any_infinite |= std::isinf(score[i]);
        return out;
    }
    const double w = 1.0 / static_cast<double>(out.finite);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = score[i];
        if (std::isfinite(v))
            sum += v * w;  // the mean as a weighted sum: no partial sum can overflow
        else
            out.any_infinite |= std::isinf(v);
    }
    out.span_overflows = !std::isfinite(out.hi - out.lo);
    // The sum of squared deviations, scaled by the largest deviation so that no
    // square overflows here: scale^2 * sum((d / scale)^2) beyond the largest double.
    double scale = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(score[i])) scale = std::max(scale, std::fabs(score[i] - sum));
    if (!std::isfinite(scale)) {
        out.variance_overflows = true;
    } else if (scale > 0.0) {
        double squares = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            if (std::isfinite(score[i])) {
                const double d = (score[i] - sum) / scale;
                squares += d * d;
            }
        // Dividing one side by scale avoids forming scale^2. Deviations of 1e154 and -1e154 give
        // squares = 2, and 2e154 exceeds about 1.8e154, so the overflow is reported.
        out.variance_overflows = scale * squares > std::numeric_limits<double>::max() / scale;
    }
    return out;
}

template <class Code>
void combine_codes(const Code* band, std::int64_t n_bands, const std::int64_t* group, std::size_t n,
                   std::int64_t* combined) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t b = static_cast<std::int64_t>(band[i]);
        // The same numbering as the cells of accumulate_bands, with -1 when either code is
        // negative.
        combined[i] = (b < 0 || group[i] < 0) ? -1 : group[i] * n_bands + b;
    }
}

template void combine_codes<std::int8_t>(const std::int8_t*, std::int64_t, const std::int64_t*, std::size_t,
                                         std::int64_t*);
template void combine_codes<std::int16_t>(const std::int16_t*, std::int64_t, const std::int64_t*, std::size_t,
                                          std::int64_t*);
template void combine_codes<std::int32_t>(const std::int32_t*, std::int64_t, const std::int64_t*, std::size_t,
                                          std::int64_t*);
template void combine_codes<std::int64_t>(const std::int64_t*, std::int64_t, const std::int64_t*, std::size_t,
                                          std::int64_t*);

}  // namespace velmora::kernels
