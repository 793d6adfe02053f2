/*
 * Prepares labels and scores for ROC-type curves, computes the curve points, and integrates or
 * compares columns of values. Labels become flags, the flags split the scores into two groups, and
 * the groups are merged or walked together. Splitting keeps row order, while merge_ascending and
 * roc_curve_points rely on ascending input, so the groups must be in order before they get there.
 * Results go into arrays the caller owns.
 */
#include "velmora/kernels/curves.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::kernels {

namespace {

// Stops at the first value other than 0 or 1, NaN included. In that case ones is not written and
// flag is only partly filled.
template <class T>
bool flag_zero_one_impl(const T* y, std::size_t n, std::uint8_t* flag, std::size_t* ones) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = y[i];
        const bool one = v == T(1);
        if (!one && v != T(0)) return false;
        flag[i] = one;
        count += one;
    }
    *ones = count;
    return true;
}

}  // namespace

bool flag_zero_one(const double* y, std::size_t n, std::uint8_t* flag, std::size_t* ones) {
    return flag_zero_one_impl(y, n, flag, ones);
}

bool flag_zero_one(const std::int64_t* y, std::size_t n, std::uint8_t* flag, std::size_t* ones) {
    return flag_zero_one_impl(y, n, flag, ones);
}

std::size_t split_by_flag(const double* score, const std::uint8_t* flag, std::size_t n, double* out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) k += flag[i] == 0;
    // The number of zero flags is where the second group starts, so one pass fills both groups in
    // row order: flags 1, 0, 1, 0 give rows 1, 3, 0, 2 and return 2.
    std::size_t lo = 0, hi = k;
    for (std::size_t i = 0; i < n; ++i) {
        if (flag[i] == 0)
            out[lo++] = score[i];
        else
            out[hi++] = score[i];
    }
    return k;
}

void merge_ascending(const double* a, std::size_t na, const double* b, std::size_t nb, double* out,
                     std::uint8_t* from_b) {
    std::size_t i = 0, j = 0, k = 0;
    while (i < na && j < nb) {
        // Strict, so on a tie the value from a goes first: a = {1, 2} and b = {2} give from_b 0,
        // 0, 1.
        if (b[j] < a[i]) {
            out[k] = b[j++];
            from_b[k++] = 1;
        } else {
            out[k] = a[i++];
            from_b[k++] = 0;
        }
    }
    while (i < na) {
        out[k] = a[i++];
        from_b[k++] = 0;
    }
    while (j < nb) {
        out[k] = b[j++];
        from_b[k++] = 1;
    }
}

// Walks both arrays from their high ends, taking all rows of one score as a single step. A null
// fpr only counts the points, which lets a first call size the arrays for a second. Scores must
// not be NaN: it equals nothing, so the walk could not advance. If one class is empty, its rate is
// 0/0 and comes out as NaN.
std::size_t roc_curve_points(const double* neg, std::size_t n_neg, const double* pos, std::size_t n_pos, double* fpr,
                             double* tpr, double* thr, double* pct) {
    const bool fill = fpr != nullptr;
    const double total = static_cast<double>(n_neg + n_pos);
    const double all_neg = static_cast<double>(n_neg), all_pos = static_cast<double>(n_pos);
    std::size_t rows = 0;
    auto emit = [&](std::int64_t fps, std::int64_t tps, double threshold, std::size_t at_or_below) {
        if (fill) {
            fpr[rows] = static_cast<double>(fps) / all_neg;
            tpr[rows] = static_cast<double>(tps) / all_pos;
            thr[rows] = threshold;
            pct[rows] = 100.0 * (static_cast<double>(at_or_below) / total);
        }
        ++rows;
    };
    emit(0, 0, std::numeric_limits<double>::infinity(), n_neg + n_pos);
    // A point is held back until the next one tells whether it lies on a straight step.
    struct Point {
        std::int64_t fps, tps;
        double threshold;
        std::size_t at_or_below;
    };
    Point prev{}, held{};
    std::size_t groups = 0;
    std::size_t i = n_neg, j = n_pos;
    std::int64_t fps = 0, tps = 0;
    while (i > 0 || j > 0) {
        const double v = i == 0 ? pos[j - 1] : j == 0 ? neg[i - 1] : std::max(neg[i - 1], pos[j - 1]);
        // Taken before i and j move, so rows equal to v count as at or below it: neg {1, 3} and
        // pos {3, 5} give 4, 3 and 1 for scores 5, 3 and 1.
        const std::size_t above = (n_neg - i) + (n_pos - j);
        const std::size_t i0 = i, j0 = j;
        while (i > 0 && neg[i - 1] == v) --i;
        while (j > 0 && pos[j - 1] == v) --j;
        fps += static_cast<std::int64_t>(i0 - i);
        tps += static_cast<std::int64_t>(j0 - j);
        const Point cur{fps, tps, i < i0 ? neg[i] : pos[j], n_neg + n_pos - above};
        if (groups == 1) {
            emit(held.fps, held.tps, held.threshold, held.at_or_below);  // the first point stays
        } else if (groups >= 2) {
            // Compares whole steps, not slopes: (0,1), (0,2), (0,3) loses its middle point, but
            // (0,1), (0,2), (0,4) keeps it. prev is the preceding score's point even when that was
            // not emitted.
            const bool bend = (cur.fps - held.fps) != (held.fps - prev.fps) || (cur.tps - held.tps) != (held.tps - prev.tps);
            if (bend) emit(held.fps, held.tps, held.threshold, held.at_or_below);
        }
        prev = held;
        held = cur;
        ++groups;
    }
    if (groups > 0) emit(held.fps, held.tps, held.threshold, held.at_or_below);  // the last point stays
    return rows;
}

// For thresholds in one direction a single index moves through sorted, about n + m steps; mixed
// order needs a binary search for each. With sorted {1, 2, 2, 4}, threshold 2 gives 75. A NaN
// threshold gives 0 unless sorted is empty.
void percent_at_or_below(const double* sorted, std::size_t n, const double* thr, std::size_t m, double* out) {
    if (n == 0) {
        for (std::size_t i = 0; i < m; ++i) out[i] = kNaN;
        return;
    }
    const double total = static_cast<double>(n);
    auto percent = [&](std::size_t count) { return 100.0 * (static_cast<double>(count) / total); };
    bool descending = true, ascending = true;
    double prev = kNaN;
    for (std::size_t i = 0; i < m; ++i) {
        const double t = thr[i];
        if (t != t) continue;
        // False until a first non-NaN threshold has been stored.
        if (prev == prev) {
            if (t > prev) descending = false;
            if (t < prev) ascending = false;
        }
        prev = t;
    }
    if (descending) {
        std::size_t pos = n;  // sorted[0 .. pos) <= current threshold
        for (std::size_t i = 0; i < m; ++i) {
            const double t = thr[i];
            if (t != t) {
                out[i] = 0.0;
                continue;
            }
            while (pos > 0 && sorted[pos - 1] > t) --pos;
            out[i] = percent(pos);
        }
    } else if (ascending) {
        std::size_t pos = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const double t = thr[i];
            if (t != t) {
                out[i] = 0.0;
                continue;
            }
            while (pos < n && sorted[pos] <= t) ++pos;
            out[i] = percent(pos);
        }
    } else {
        for (std::size_t i = 0; i < m; ++i) {
            const double t = thr[i];
            out[i] = t != t ? 0.0 : percent(static_cast<std::size_t>(std::upper_bound(sorted, sorted + n, t) - sorted));
        }
    }
}

// Writes the n - 1 separate areas, not their sum. A false result means x decreases somewhere or a
// value or area is not finite; out is filled even then.
bool trapezoid_terms(const double* x, const double* y, std::size_t n, double* out) {
    if (n == 0) return true;
    // The loop stops one short of the last point, so it is checked here.
    bool sound = std::isfinite(x[n - 1]) && std::isfinite(y[n - 1]);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double d = x[i + 1] - x[i];
        const double t = d * (y[i + 1] + y[i]) / 2.0;
        sound &= d >= 0.0 && std::isfinite(t) && std::isfinite(x[i]) && std::isfinite(y[i]);
        out[i] = t;
    }
    return sound;
}

// extreme is the largest signed difference and max_abs the largest magnitude: differences 0.2 and
// -0.5 give index 0, 0.2 and 0.5. The first row wins ties. NaN differences are skipped, and if
// nothing remains the index stays -1.
CurveGap largest_gap(const double* a, const double* b, std::size_t n) {
    CurveGap g{-1, kNaN, kNaN};
    for (std::size_t i = 0; i < n; ++i) {
        const double d = a[i] - b[i];
        if (d != d) continue;
        if (g.index < 0 || d > g.extreme) {
            g.index = static_cast<std::int64_t>(i);
            g.extreme = d;
        }
        const double ad = std::fabs(d);
        // Negated so that it also holds while max_abs is still NaN.
        if (!(ad <= g.max_abs)) g.max_abs = ad;
    }
    return g;
}

// Here extreme is the smallest magnitude; ties and NaN are handled as in largest_gap.
CurveGap smallest_abs_gap(const double* a, const double* b, std::size_t n) {
    CurveGap g{-1, kNaN, kNaN};
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::fabs(a[i] - b[i]);
        if (d != d) continue;
        if (g.index < 0 || d < g.extreme) {
            g.index = static_cast<std::int64_t>(i);
            g.extreme = d;
        }
        if (!(d <= g.max_abs)) g.max_abs = d;
    }
    return g;
}

}  // namespace velmora::kernels
