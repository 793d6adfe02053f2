// Per-bin statistics behind the monotone binner's charts: bad and good counts
// of rows per normal bin, a group's WOE and IV against full-sample totals, and
// the range of a WOE axis.
#pragma once
#include "velmora/kernels/chart_layout.hpp"
#include "velmora/kernels/stepforge.hpp"

#include <cstddef>
#include <vector>

namespace velmora::kernels {

// Rows per bin b in [0, n_bins): `bad` sums the target, `good` counts rows whose
// target is 0, `rows` counts every row. A NaN code, or one outside [0, n_bins),
// is in no bin.
struct ChartBinCounts {
    std::vector<double> bad, good;
    std::vector<std::size_t> rows;
};
void chart_bin_counts(const double* codes, const double* target, std::size_t n, std::size_t n_bins,
                      ChartBinCounts& out);

// A group's WOE per bin against the full-sample totals, NaN for a bin without
// rows, and its IV over the bins with rows:
//   pct_bad_w = bad / (total_bad + eps), pct_good_w = good / (total_good + eps),
//   woe = ln((pct_bad_w + eps) / (pct_good_w + eps)), iv += (pct_bad_w - pct_good_w) * woe.
MathError group_woe(const ChartBinCounts& c, double total_bad, double total_good, double eps,
                    std::vector<double>& woe, double& iv);

// The range of a WOE axis around the finite points y (NaN skipped): at least
// -0.5 .. 0.5, with a margin of max(0.15 * max(span, 0.2), 0.1) around the
// points; -1 .. 1 when there is no point.
void woe_axis_range(const double* y, std::size_t n, double& lo, double& hi);

// The top of a share axis holding bars whose tops are `tops` (NaN skipped): 1,
// or 8 % above the highest top when that passes 1.
double share_axis_top(const double* tops, std::size_t n);

// True when two of `rects` share `share` or more of the smaller one's area
// (an empty rectangle shares nothing), or when a rectangle of `boxes` meets one
// of `points` by more than `gap` pixels each way: what a reader cannot read.
bool crowded(const std::vector<Rect>& rects, double share, const std::vector<Rect>& boxes,
             const std::vector<Rect>& points, double gap);

}  // namespace velmora::kernels
