/*
 * Turns per-row bin codes and targets into per-bin totals, then into WOE and IV, and supplies axis
 * limits and an overlap test for laying out a chart. chart_bin_counts fills the counts that
 * group_woe reads, so it has to run first. An empty bin leaves group_woe as NaN, and
 * woe_axis_range skips NaN, so such a bin does not disturb the scale.
 */
#include "velmora/kernels/stepforge_charts.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::kernels {

void chart_bin_counts(const double* codes, const double* target, std::size_t n, std::size_t n_bins,
                      ChartBinCounts& out) {
    out.bad.assign(n_bins, 0.0);
    out.good.assign(n_bins, 0.0);
    out.rows.assign(n_bins, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double c = codes[i];
        // The negated test also drops NaN codes, and the upper bound keeps the cast index inside
        // the vectors. A code of 2.7 lands in bin 2.
        if (!(c >= 0.0) || c >= static_cast<double>(n_bins)) continue;
        const auto b = static_cast<std::size_t>(c);
        // Counted before the target is examined, so a bin whose targets are all missing still
        // counts as non-empty.
        out.rows[b] += 1;
        if (!std::isnan(target[i])) out.bad[b] += target[i];  // a sum that skips missing targets
        if (target[i] == 0.0) out.good[b] += 1.0;
    }
}

MathError group_woe(const ChartBinCounts& c, double total_bad, double total_good, double eps,
                    std::vector<double>& woe, double& iv) {
    const std::size_t nb = c.rows.size();
    woe.assign(nb, std::nan(""));
    iv = 0.0;
    for (std::size_t b = 0; b < nb; ++b) {
        if (c.rows[b] == 0) continue;
        const double db = total_bad + eps, dg = total_good + eps;
        if (db == 0.0 || dg == 0.0) return MathError::zero_division;
        const double pb = c.bad[b] / db, pg = c.good[b] / dg;
        const double den = pg + eps;
        if (den == 0.0) return MathError::zero_division;
        // With a positive eps, a bin holding no bad or no good rows still gets a finite logarithm.
        const double ratio = (pb + eps) / den;
        if (ratio <= 0.0) return MathError::domain;  // ln of NaN stays NaN
        const double w = std::log(ratio);
        iv = iv + (pb - pg) * w;
        woe[b] = w;
    }
    return MathError::none;
}

void woe_axis_range(const double* y, std::size_t n, double& lo, double& hi) {
    bool any = false;
    double mn = 0.0, mx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(y[i])) continue;
        if (!any) {
            mn = mx = y[i];
            any = true;
        } else {
            mn = std::min(mn, y[i]);
            mx = std::max(mx, y[i]);
        }
    }
    if (!any) {
        lo = -1.0;
        hi = 1.0;
        return;
    }
    // Values 0 to 2 give span 2 and pad 0.3, hence the range -0.5 to 2.3. The minimum span and pad
    // keep a flat series from collapsing the axis.
    const double span = std::max(mx - mn, 0.2);
    const double pad = std::max(span * 0.15, 0.1);
    lo = std::min(mn - pad, -0.5);
    hi = std::max(mx + pad, 0.5);
}

double share_axis_top(const double* tops, std::size_t n) {
    double mx = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(tops[i])) mx = std::max(mx, tops[i]);
    return mx > 1.0 ? mx * 1.08 : 1.0;
}

bool crowded(const std::vector<Rect>& rects, double share, const std::vector<Rect>& boxes,
             const std::vector<Rect>& points, double gap) {
    auto area = [](const Rect& r) { return std::max(r.x1 - r.x0, 0.0) * std::max(r.y1 - r.y0, 0.0); };
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const Rect& a = rects[i];
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            const Rect& b = rects[j];
            const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
            const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
            if (!(w > 0.0) || !(h > 0.0)) continue;
            const double smaller = std::min(area(a), area(b));
            // Overlap is measured against the smaller rectangle: 10 shared units on areas 100 and
            // 20 is a share of 0.5. Zero-area rectangles are not counted here.
            if (smaller > 0.0 && w * h >= share * smaller) return true;
        }
    }
    for (const Rect& b : boxes)
        for (const Rect& p : points)
            if (rects_meet(b, p, gap)) return true;
    return false;
}

}  // namespace velmora::kernels
