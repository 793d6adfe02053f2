#include "velmora/kernels/stepforge.hpp"

#include <cmath>
#include <limits>

namespace velmora::kernels {

void BinCounts::reset(std::size_t nbins) {
    n.assign(nbins, 0);
    bad.assign(nbins, 0.0);
    good.assign(nbins, 0.0);
}

void WoeRows::clear() {
    bins.clear();
    n.clear();
    bad.clear();
    good.clear();
    stats.clear();
}

TargetTotals target_totals(const double* target, const std::uint8_t* keep, std::size_t n) {
    TargetTotals t;
    for (std::size_t i = 0; i < n; ++i) {
        if (keep && !keep[i]) continue;
        const double y = target[i];
        ++t.rows;
        if (!std::isnan(y)) t.bad += y;
        if (y == 0.0) t.good += 1.0;
    }
    return t;
}

void clear_rows(std::uint8_t* keep, const std::uint8_t* drop, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (drop[i]) keep[i] = 0;
}

std::int64_t right_closed_bin(double x, const double* edges, std::size_t k) {
    if (std::isnan(x)) return -1;
    if (k == 0) return 0;
    if (x == -std::numeric_limits<double>::infinity()) return -1;
    // Number of edges strictly below x (a lower bound search).
    std::size_t lo = 0, len = k;
    while (len > 0) {
        const std::size_t half = len / 2;
        if (edges[lo + half] < x) {
            lo += half + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    return static_cast<std::int64_t>(lo);
}

bool valid_inner_edges(const double* edges, std::size_t k) {
    double prev = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < k; ++i) {
        if (!(prev < edges[i])) return false;
        prev = edges[i];
    }
    return prev < std::numeric_limits<double>::infinity();
}

TargetTotals count_right_closed(const double* x, const double* target, const std::uint8_t* keep,
                                std::size_t n, const double* edges, std::size_t k, BinCounts& out) {
    out.reset(k + 1);
    TargetTotals t;
    std::int64_t* cn = out.n.data();
    double* cb = out.bad.data();
    double* cg = out.good.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (keep && !keep[i]) continue;
        const double v = x[i];
        if (std::isnan(v)) continue;
        const double y = target[i];
        const bool has_y = !std::isnan(y);
        const bool is_good = (y == 0.0);
        ++t.rows;
        if (has_y) t.bad += y;
        if (is_good) t.good += 1.0;
        const std::int64_t b = right_closed_bin(v, edges, k);
        if (b < 0) continue;
        ++cn[b];
        if (has_y) cb[b] += y;
        if (is_good) cg[b] += 1.0;
    }
    return t;
}

void assign_right_closed(const double* x, std::size_t n, const double* edges, std::size_t k,
                         std::int64_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = right_closed_bin(x[i], edges, k);
}

void count_codes(const std::int64_t* codes, const double* target, std::size_t n, std::size_t nbins,
                 BinCounts& out) {
    out.reset(nbins);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t b = codes[i];
        if (b < 0 || static_cast<std::size_t>(b) >= nbins) continue;
        const double y = target[i];
        ++out.n[b];
        if (!std::isnan(y)) out.bad[b] += y;
        if (y == 0.0) out.good[b] += 1.0;
    }
}

MathError bin_stat(double bad, double good, double total_bad, double total_good, double eps, BinStat& out) {
    out.bad_rate = (bad + good > 0.0) ? bad / (bad + good) : 0.0;
    const double den_bad = total_bad + eps;
    if (den_bad == 0.0) return MathError::zero_division;
    out.pct_bad = bad / den_bad;
    const double den_good = total_good + eps;
    if (den_good == 0.0) return MathError::zero_division;
    out.pct_good = good / den_good;
    const double ratio_den = out.pct_good + eps;
    if (ratio_den == 0.0) return MathError::zero_division;
    const double ratio = (out.pct_bad + eps) / ratio_den;
    if (std::isnan(ratio)) {
        out.woe = ratio;
    } else if (ratio <= 0.0) {
        return MathError::domain;
    } else {
        out.woe = std::log(ratio);
    }
    out.iv = (out.pct_bad - out.pct_good) * out.woe;
    return MathError::none;
}

MathError woe_rows(const BinCounts& counts, double total_bad, double total_good, double eps, WoeRows& out) {
    out.clear();
    for (std::size_t b = 0; b < counts.size(); ++b) {
        if (counts.n[b] <= 0) continue;
        BinStat s;
        const MathError err = bin_stat(counts.bad[b], counts.good[b], total_bad, total_good, eps, s);
        if (err != MathError::none) return err;
        out.bins.push_back(static_cast<std::int64_t>(b));
        out.n.push_back(counts.n[b]);
        out.bad.push_back(counts.bad[b]);
        out.good.push_back(counts.good[b]);
        out.stats.push_back(s);
    }
    return MathError::none;
}

bool is_monotone(const double* w, std::size_t n) {
    if (n < 2) return true;
    bool inc = true, dec = true;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (!(w[i] <= w[i + 1])) {
            inc = false;
            break;
        }
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (!(w[i] >= w[i + 1])) {
            dec = false;
            break;
        }
    return inc || dec;
}

}  // namespace velmora::kernels
