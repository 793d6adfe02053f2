#include "velmora/kernels/woe_mapping.hpp"
#include "velmora/kernels/binning.hpp"
#include "numeric.hpp"

#include <cmath>
#include <limits>

namespace velmora::kernels {

namespace {

// rint(y) in the default round-half-to-even mode, without a library call: below
// 2^51 adding and removing 1.5 * 2^52 leaves y rounded to an integer; larger
// values are integers already. A zero may lose its sign, which no comparison sees.
inline double round_half_even(double y) {
    constexpr double magic = 6755399441055744.0;  // 1.5 * 2^52
    constexpr double limit = 2251799813685248.0;  // 2^51
    if (!(std::fabs(y) < limit)) return y;
    return (y + magic) - magic;  // two roundings in double precision (no fast-math, no contraction)
}

// Number of inner edges below v (right-closed bins) or at or below v (left-closed).
// A few edges are counted one by one, which needs no branch; many are searched.
constexpr std::size_t kCountedEdges = 32;

template <bool RightClosed, bool Counted>
inline std::size_t edges_below(const double* c, std::size_t m, double v) {
    if constexpr (Counted) {
        std::size_t b = 0;
        for (std::size_t j = 0; j < m; ++j) b += RightClosed ? (c[j] < v) : (c[j] <= v);
        return b;
    }
    std::size_t lo = 0, len = m;
    while (len > 0) {
        const std::size_t half = len / 2;
        const bool below = RightClosed ? (c[lo + half] < v) : (c[lo + half] <= v);
        lo = below ? lo + half + 1 : lo;
        len = below ? len - half - 1 : half;
    }
    return lo;
}

// Key of one row: the given key, or the raw value rounded (x * 10^d, to even,
// / 10^d, as numpy.round for d >= 0, a value too large for that kept as it is)
// with a missing value replaced by the fill.
enum class KeyKind { Given, Rounded, Raw };

template <bool RightClosed, bool Counted, KeyKind Kind>
void run(const double* raw, const double* key, std::size_t n, const WoeKey& how, const WoeBins& bins,
         double* out_woe, std::int64_t* out_bin, const WoeTally& tally) {
    const double* c = bins.inner_edges;
    const std::size_t m = bins.n_inner;
    const double f = power_of_ten(how.decimals);
    const double fill = how.fill;
    std::int64_t* count = tally.count;
    double* lo = tally.raw_min;
    double* hi = tally.raw_max;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = raw[i];
        double v;
        if constexpr (Kind == KeyKind::Given) {
            v = key[i];
        } else if constexpr (Kind == KeyKind::Rounded) {
            v = r != r ? fill : round_scaled(r, f, [](double y) { return round_half_even(y); });
        } else {
            v = r != r ? fill : r;
        }
        const std::size_t b = edges_below<RightClosed, Counted>(c, m, v);
        out_woe[i] = bins.bin_woe[b];
        if (out_bin) out_bin[i] = static_cast<std::int64_t>(b);
        ++count[b];
        // A missing raw value compares false and changes neither bound.
        lo[b] = r < lo[b] ? r : lo[b];
        hi[b] = r > hi[b] ? r : hi[b];
    }
}

template <bool RightClosed, bool Counted>
void dispatch(const double* raw, const double* key, std::size_t n, const WoeKey& how, const WoeBins& bins,
              double* out_woe, std::int64_t* out_bin, const WoeTally& tally) {
    if (key) run<RightClosed, Counted, KeyKind::Given>(raw, key, n, how, bins, out_woe, out_bin, tally);
    else if (how.round) run<RightClosed, Counted, KeyKind::Rounded>(raw, key, n, how, bins, out_woe, out_bin, tally);
    else run<RightClosed, Counted, KeyKind::Raw>(raw, key, n, how, bins, out_woe, out_bin, tally);
}

}  // namespace

std::size_t map_woe_rows(const double* raw, const double* key, std::size_t n, const WoeKey& how,
                         const WoeBins& bins, double* out_woe, std::int64_t* out_bin, const WoeTally& tally) {
    const std::size_t k = bins.n_inner + 1;
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t b = 0; b < k; ++b) {
        tally.count[b] = 0;
        tally.raw_min[b] = inf;
        tally.raw_max[b] = -inf;
    }
    const bool counted = bins.n_inner <= kCountedEdges;
    if (bins.right_closed) {
        if (counted) dispatch<true, true>(raw, key, n, how, bins, out_woe, out_bin, tally);
        else dispatch<true, false>(raw, key, n, how, bins, out_woe, out_bin, tally);
    } else {
        if (counted) dispatch<false, true>(raw, key, n, how, bins, out_woe, out_bin, tally);
        else dispatch<false, false>(raw, key, n, how, bins, out_woe, out_bin, tally);
    }

    // A bin that met a raw value has lo <= hi (+inf alone gives inf, inf).
    std::size_t with_value = 0;
    for (std::size_t b = 0; b < k; ++b) {
        if (tally.raw_min[b] <= tally.raw_max[b]) {
            ++with_value;
        } else {
            tally.raw_min[b] = std::numeric_limits<double>::quiet_NaN();
            tally.raw_max[b] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return with_value;
}

bool trend_monotone(const double* values, std::size_t n) {
    bool up = true, down = true;
    std::size_t seen = 0;
    double prev = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (v != v) continue;
        if (seen++ > 0) {
            const double step = v - prev;
            up = up && step >= 0;
            down = down && step <= 0;
        }
        prev = v;
    }
    return seen < 2 || up || down;
}

}  // namespace velmora::kernels
