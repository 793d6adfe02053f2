#include "velmora/kernels/woe_mapping.hpp"
#include "velmora/kernels/binning.hpp"

#include <cmath>
#include <limits>

namespace velmora::kernels {

namespace {

// Number of inner edges below v (right-closed bins) or at or below v (left-closed).
template <bool RightClosed>
inline std::size_t bin_of(const double* c, std::size_t m, double v) {
    std::size_t lo = 0, len = m;
    while (len > 0) {
        const std::size_t half = len / 2;
        const bool below = RightClosed ? (c[lo + half] < v) : (c[lo + half] <= v);
        lo = below ? lo + half + 1 : lo;
        len = below ? len - half - 1 : half;
    }
    return lo;
}

template <bool RightClosed>
void run(const double* raw, const double* key, std::size_t n, const WoeKey& how, const WoeBins& bins,
         double* out_woe, std::int64_t* out_bin, const WoeTally& tally) {
    const double* c = bins.inner_edges;
    const std::size_t m = bins.n_inner;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = raw[i];
        double v;
        if (key) v = key[i];
        else if (std::isnan(r)) v = how.fill;
        else v = how.round ? round_decimals(r, how.decimals) : r;
        const std::size_t b = bin_of<RightClosed>(c, m, v);
        out_woe[i] = bins.bin_woe[b];
        if (out_bin) out_bin[i] = static_cast<std::int64_t>(b);
        ++tally.count[b];
        if (!std::isnan(r)) {
            double& lo = tally.raw_min[b];
            double& hi = tally.raw_max[b];
            if (std::isnan(lo) || r < lo) lo = r;
            if (std::isnan(hi) || r > hi) hi = r;
        }
    }
}

}  // namespace

void map_woe_rows(const double* raw, const double* key, std::size_t n, const WoeKey& how, const WoeBins& bins,
                  double* out_woe, std::int64_t* out_bin, const WoeTally& tally) {
    const std::size_t k = bins.n_inner + 1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t b = 0; b < k; ++b) {
        tally.count[b] = 0;
        tally.raw_min[b] = nan;
        tally.raw_max[b] = nan;
    }
    if (bins.right_closed) run<true>(raw, key, n, how, bins, out_woe, out_bin, tally);
    else run<false>(raw, key, n, how, bins, out_woe, out_bin, tally);
}

}  // namespace velmora::kernels
