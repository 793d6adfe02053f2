/*
 * Computes good and bad shares, bad rate, WOE and IV, either for one bin or for a whole set of
 * bins. panel_bin and panel_bins both go through shares and then stats, so the two agree on the
 * arithmetic. The first failing division or logarithm ends the work and is returned as a
 * MathError.
 */
#include "velmora/kernels/stepforge_panels.hpp"

#include <cmath>

namespace velmora::kernels {

void target_counts(const double* target, std::size_t n, double& bad, double& good) {
    bad = 0.0;
    good = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(target[i])) bad += target[i];
        // A NaN target fails this comparison too, so a missing target adds to neither total.
        if (target[i] == 0.0) good += 1.0;
    }
}

namespace {

// a / b as the interpreter divides floats: a zero divisor is an error.
inline bool divide(double a, double b, double& out) {
    if (b == 0.0) return false;
    out = a / b;
    return true;
}

MathError shares(double bad, double good, double n_grp, double eps, PanelBin& out) {
    // Both percentages divide by the whole group, so 3 bad and 5 good of 20 rows give about 0.15
    // and 0.25. The pb and pg in stats divide by the bad and good totals instead.
    const double n = n_grp + eps;
    if (!divide(good, n, out.pct_good) || !divide(bad, n, out.pct_bad)) return MathError::zero_division;
    return MathError::none;
}

// Bad rate, WOE and IV of a bin with rows; its shares are already set.
MathError stats(double bad, double good, double total_bad, double total_good, double eps, PanelBin& out) {
    double pb = 0.0, pg = 0.0, ratio = 0.0;
    if (!divide(bad, bad + good + eps, out.bad_rate)) return MathError::zero_division;
    if (!divide(bad, total_bad + eps, pb) || !divide(good, total_good + eps, pg)) return MathError::zero_division;
    if (!divide(pb + eps, pg + eps, ratio)) return MathError::zero_division;
    // A bin without bad rows reaches this with ratio 0 when eps is 0.
    if (ratio <= 0.0) return MathError::domain;  // ln of NaN stays NaN
    out.woe = std::log(ratio);
    out.iv = (pb - pg) * out.woe;
    return MathError::none;
}

}  // namespace

MathError panel_bin(double bad, double good, double n_grp, double total_bad, double total_good, double eps,
                    PanelBin& out) {
    const MathError err = shares(bad, good, n_grp, eps, out);
    if (err != MathError::none) return err;
    return stats(bad, good, total_bad, total_good, eps, out);
}

MathError panel_bins(const ChartBinCounts& c, double n_grp, double total_bad, double total_good, double eps,
                     PanelBins& out) {
    const std::size_t nb = c.rows.size();
    out.pct_good.assign(nb, 0.0);
    out.pct_bad.assign(nb, 0.0);
    out.bad_rate.assign(nb, std::nan(""));
    out.woe.assign(nb, std::nan(""));
    out.iv = 0.0;
    for (std::size_t b = 0; b < nb; ++b) {
        PanelBin one;
        MathError err = shares(c.bad[b], c.good[b], n_grp, eps, one);
        // On an error, out keeps the values of the bins already done, so callers should use it
        // only after MathError::none.
        if (err != MathError::none) return err;
        out.pct_good[b] = one.pct_good;
        out.pct_bad[b] = one.pct_bad;
        // An empty bin keeps its shares, while its bad rate and WOE stay NaN and it adds nothing
        // to the IV.
        if (c.rows[b] == 0) continue;
        err = stats(c.bad[b], c.good[b], total_bad, total_good, eps, one);
        if (err != MathError::none) return err;
        out.bad_rate[b] = one.bad_rate;
        out.woe[b] = one.woe;
        out.iv = out.iv + one.iv;
    }
    return MathError::none;
}

}  // namespace velmora::kernels
