// Per-panel statistics of the monotone binner's small-multiples chart: one
// group's in-group shares, bad rates and WOE per bin against full-sample totals.
#pragma once
#include "velmora/kernels/stepforge_charts.hpp"

#include <cstddef>
#include <vector>

namespace velmora::kernels {

// Bad and good counts of one set of rows: `bad` sums the non-missing targets,
// `good` counts the rows whose target is 0.
void target_counts(const double* target, std::size_t n, double& bad, double& good);

// One bin of a panel, in this order:
//   pct_good = good / (n_grp + eps), pct_bad = bad / (n_grp + eps)   (in-group shares)
//   bad_rate = bad / (bad + good + eps)
//   pw_bad = bad / (total_bad + eps), pw_good = good / (total_good + eps)
//   woe = ln((pw_bad + eps) / (pw_good + eps)), iv = (pw_bad - pw_good) * woe
// A zero divisor stops with zero_division and the logarithm of a non-positive
// number with domain; `out` is then incomplete.
struct PanelBin {
    double pct_good = 0.0, pct_bad = 0.0, bad_rate = 0.0, woe = 0.0, iv = 0.0;
};
MathError panel_bin(double bad, double good, double n_grp, double total_bad, double total_good, double eps,
                    PanelBin& out);

// Every normal bin of a panel from its counts: shares for each bin (0 for a bin
// without rows), bad rate and WOE (NaN for a bin without rows), and the IV summed
// over the bins with rows in bin order.
struct PanelBins {
    std::vector<double> pct_good, pct_bad, bad_rate, woe;
    double iv = 0.0;
};
MathError panel_bins(const ChartBinCounts& c, double n_grp, double total_bad, double total_good, double eps,
                     PanelBins& out);

}  // namespace velmora::kernels
