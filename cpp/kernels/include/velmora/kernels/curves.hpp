// ROC and precision-recall helpers: ordering labelled scores, the share of
// scores at or below each threshold, and the KS and break-even rows of a curve.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// flag[i] = 1 where y[i] is 1 and 0 where it is 0; returns false when some value
// is neither (the flags are then incomplete). *ones is the number of ones.
bool flag_zero_one(const double* y, std::size_t n, std::uint8_t* flag, std::size_t* ones);
bool flag_zero_one(const std::int64_t* y, std::size_t n, std::uint8_t* flag, std::size_t* ones);

// Copies the scores of rows with flag 0 to out[0 .. k) and those with flag 1 to
// out[k .. n), each in row order; returns k.
std::size_t split_by_flag(const double* score, const std::uint8_t* flag, std::size_t n, double* out);

// Merges the ascending runs a and b into out; from_b[i] tells which run out[i]
// came from (on equal values a comes first).
void merge_ascending(const double* a, std::size_t na, const double* b, std::size_t nb, double* out,
                     std::uint8_t* from_b);

// The ROC curve of scores whose negatives `neg` and positives `pos` are each sorted
// ascending (no NaN, at least one of each), as scikit-learn's roc_curve gives it with
// its intermediate points dropped: the point (0, 0) at an infinite threshold, then one
// point per distinct score from the highest down (rates of the rows scoring at least
// it), a point left out where its neighbours and it lie on one straight step (the
// second differences of the counts are both zero; the first and last always stay).
// Each threshold is the score of its group that comes first in the ascending merge of
// the two runs (a negative before an equal positive), which matters only for a zero of
// either sign. pct[i] is 100 * (number of scores <= thr[i]) / n, as percent_at_or_below
// gives it. With null outputs only counts; returns the number of rows of the curve.
std::size_t roc_curve_points(const double* neg, std::size_t n_neg, const double* pos, std::size_t n_pos, double* fpr,
                             double* tpr, double* thr, double* pct);

// out[i] = 100 * (number of sorted values <= thr[i]) / n, for ascending `sorted`
// without NaN; a NaN threshold gives 0. Thresholds in either monotone order are
// answered in one pass, others by binary search.
void percent_at_or_below(const double* sorted, std::size_t n, const double* thr, std::size_t m, double* out);

// The terms of the trapezoidal rule for y(x), as numpy computes them:
// out[i] = (x[i+1] - x[i]) * (y[i+1] + y[i]) / 2.0 for i < n - 1. False (the terms are
// then incomplete) where x decreases somewhere or a value or a term is not finite.
bool trapezoid_terms(const double* x, const double* y, std::size_t n, double* out);

struct CurveGap {
    std::int64_t index;  // first row of the extreme, -1 when every difference is NaN
    double extreme;      // the extreme value of the difference (NaN when none)
    double max_abs;      // largest |a - b| over the rows (NaN when none)
};

// First row of the largest a - b, and the largest |a - b|; NaN rows are passed over.
CurveGap largest_gap(const double* a, const double* b, std::size_t n);
// First row of the smallest |a - b|; NaN rows are passed over.
CurveGap smallest_abs_gap(const double* a, const double* b, std::size_t n);

}  // namespace velmora::kernels
