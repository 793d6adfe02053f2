#include "velmora/kernels/stepforge.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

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

int distinct_up_to_two(const double* y, std::size_t n, std::size_t& first) {
    first = n;
    std::size_t i = 0;
    while (i < n && std::isnan(y[i])) ++i;
    if (i == n) return 0;
    first = i;
    const double v = y[i];
    for (++i; i < n; ++i)
        if (!std::isnan(y[i]) && y[i] != v) return 2;
    return 1;
}

namespace {

// x86-64 builds for the baseline instruction set; the few loops that pay for
// wider vectors are also compiled for AVX2 and chosen when the processor has it
// (same operations, same results, lane by lane). The choice is made by the C
// library's ifunc resolver, which glibc has and musl (Alpine) does not: GCC
// refuses target_clones there, so other C libraries get the baseline build.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__)
#define VELMORA_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define VELMORA_WIDE_VECTORS
#endif

// Whole counts over the kept rows (all rows when `keep` is null): the rows, the
// zeros and the ones of the target, and how many target values are neither 0,
// 1 nor NaN. Integer counting, no branch on the data: vector code.
struct TargetCounts {
    std::int64_t rows = 0, zeros = 0, ones = 0, other = 0;
};

VELMORA_WIDE_VECTORS
TargetCounts count_target(const double* y, const std::uint8_t* keep, std::size_t n) {
    TargetCounts c;
    std::int64_t rows = 0, zeros = 0, ones = 0, other = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = y[i];
        const std::int64_t in = keep ? static_cast<std::int64_t>(keep[i] != 0) : 1;
        const std::int64_t is0 = v == 0.0, is1 = v == 1.0, isnan = v != v;
        rows += in;
        zeros += in & is0;
        ones += in & is1;
        other += in & (1 ^ (is0 | is1 | isnan));
    }
    c.rows = rows;
    c.zeros = zeros;
    c.ones = ones;
    c.other = other;
    return c;
}

}  // namespace

TargetTotals target_totals(const double* target, const std::uint8_t* keep, std::size_t n) {
    // Goods and rows are whole counts: kept as integers, they are the same doubles
    // in the end, without a chain of floating-point additions. So is the sum of a
    // 0/1 target; any other target is added up row by row.
    const TargetCounts c = count_target(target, keep, n);
    TargetTotals t;
    t.rows = c.rows;
    t.good = static_cast<double>(c.zeros);
    t.binary = c.other == 0;
    if (t.binary) {
        t.bad = static_cast<double>(c.ones);
        return t;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (keep && !keep[i]) continue;
        const double y = target[i];
        if (!std::isnan(y)) t.bad += y;
    }
    return t;
}

std::size_t split_codes(const std::int64_t* codes, std::size_t n, std::uint8_t* missing, std::uint8_t* present) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool m = codes[i] < 0;
        missing[i] = m ? 1 : 0;
        present[i] = m ? 0 : 1;
        count += m ? 1 : 0;
    }
    return count;
}

// The mask loops narrow double compares to bytes, which the baseline x86-64
// vector unit cannot do in one step: they are built for AVX2 as well.
VELMORA_WIDE_VECTORS
void mark_nan(const double* x, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::isnan(x[i]) ? 1 : 0;
}

VELMORA_WIDE_VECTORS
void mark_equal(const double* x, std::size_t n, double v, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = (x[i] == v) ? 1 : 0;
}

VELMORA_WIDE_VECTORS
void clear_rows(std::uint8_t* keep, const std::uint8_t* drop, std::size_t n) {
    // keep[i] becomes 0 where drop[i] is set, without a branch.
    for (std::size_t i = 0; i < n; ++i) keep[i] &= static_cast<std::uint8_t>(drop[i] == 0 ? 0xFF : 0);
}

std::int64_t right_closed_bin(double x, const double* edges, std::size_t k) {
    if (std::isnan(x)) return -1;
    // -inf belongs to the lowest bin and +inf to the highest: a row with a value always has a bin.
    if (k == 0 || x == -std::numeric_limits<double>::infinity()) return 0;
    // Number of edges strictly below x: a branch-free lower bound search.
    const double* base = edges;
    std::size_t len = k;
    while (len > 1) {
        const std::size_t half = len / 2;
        base = (base[half] < x) ? base + half : base;
        len -= half;
    }
    return static_cast<std::int64_t>(base - edges) + (*base < x ? 1 : 0);
}

bool valid_inner_edges(const double* edges, std::size_t k) {
    double prev = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < k; ++i) {
        if (!(prev < edges[i])) return false;
        prev = edges[i];
    }
    return prev < std::numeric_limits<double>::infinity();
}

namespace {

// cut_room's answer from the smallest and the largest value of each of the k + 1
// bins of the valid edges[0..k), and whether the bin holds a value.
void room_of_bins(const double* bin_min, const double* bin_max, const char* filled, const double* edges,
                  std::size_t k, double* lo, double* hi) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double below = -inf;
    for (std::size_t j = 0; j < k; ++j) {
        if (filled[j]) below = std::max(below, bin_max[j]);
        lo[j] = below;
    }
    double above = inf;
    for (std::size_t j = k; j-- > 0;) {
        if (filled[j + 1]) above = std::min(above, bin_min[j + 1]);
        hi[j] = above;
    }
    for (std::size_t j = 0; j + 1 < k; ++j) {
        if (filled[j + 1]) continue;
        hi[j] = std::min(hi[j], edges[j + 1]);
        lo[j + 1] = std::max(lo[j + 1], edges[j + 1]);
    }
}

}  // namespace

void cut_room(const double* x, const std::uint8_t* keep, std::size_t n, const double* edges, std::size_t k,
              double* lo, double* hi) {
    if (!valid_inner_edges(edges, k)) {
        for (std::size_t j = 0; j < k; ++j) lo[j] = hi[j] = edges[j];
        return;
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The smallest and the largest value of each of the k + 1 bins.
    std::vector<double> bin_min(k + 1, inf), bin_max(k + 1, -inf);
    std::vector<char> filled(k + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (keep && !keep[i]) continue;
        const std::int64_t b = right_closed_bin(x[i], edges, k);
        if (b < 0) continue;
        const auto u = static_cast<std::size_t>(b);
        bin_min[u] = std::min(bin_min[u], x[i]);
        bin_max[u] = std::max(bin_max[u], x[i]);
        filled[u] = 1;
    }
    room_of_bins(bin_min.data(), bin_max.data(), filled.data(), edges, k, lo, hi);
}

void cut_room_of_seed(const BinCounts& seed, const BinSpan& span, const double* seed_edges, const std::size_t* at,
                      std::size_t k, double* lo, double* hi) {
    std::vector<double> edges(k);
    for (std::size_t j = 0; j < k; ++j) edges[j] = seed_edges[at[j]];
    if (!valid_inner_edges(edges.data(), k)) {
        for (std::size_t j = 0; j < k; ++j) lo[j] = hi[j] = edges[j];
        return;
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> bin_min(k + 1, inf), bin_max(k + 1, -inf);
    std::vector<char> filled(k + 1, 0);
    // Bin j of the cut gathers the seed bins at[j - 1] + 1 .. at[j]. Each seed bin's
    // values lie above those of the seed bins before it, so the smallest value of
    // bin j is that of its first seed bin with rows and the largest that of its
    // last one; no two equal values sit in different seed bins, so the value kept
    // of equal ones is the one the rows give first.
    std::size_t j = 0;
    for (std::size_t s = 0; s < seed.size(); ++s) {
        if (seed.n[s] > 0) {
            if (!filled[j]) bin_min[j] = span.low[s];
            bin_max[j] = span.high[s];
            filled[j] = 1;
        }
        if (j < k && s == at[j]) ++j;
    }
    room_of_bins(bin_min.data(), bin_max.data(), filled.data(), edges.data(), k, lo, hi);
}

namespace {

// Bin numbers (as doubles) of the m values of one block: each edge is compared
// with the whole block, bin = the number of edges below the value, so -inf gets
// 0 and +inf gets k. A loop of vector compares, four edges to a sweep of the
// block so that each number is stored a quarter as often (sums of ones: exact).
VELMORA_WIDE_VECTORS
void bins_below(const double* xb, std::size_t m, const double* edges, std::size_t k, double* below) {
    for (std::size_t r = 0; r < m; ++r) below[r] = 0.0;
    std::size_t j = 0;
    for (; j + 4 <= k; j += 4) {
        const double e0 = edges[j], e1 = edges[j + 1], e2 = edges[j + 2], e3 = edges[j + 3];
        for (std::size_t r = 0; r < m; ++r) {
            const double v = xb[r];
            below[r] += (((e0 < v) ? 1.0 : 0.0) + ((e1 < v) ? 1.0 : 0.0)) +
                        (((e2 < v) ? 1.0 : 0.0) + ((e3 < v) ? 1.0 : 0.0));
        }
    }
    for (; j < k; ++j) {
        const double e = edges[j];
        for (std::size_t r = 0; r < m; ++r) below[r] += (e < xb[r]) ? 1.0 : 0.0;
    }
}

}  // namespace

TargetTotals count_right_closed(const double* x, const double* target, const std::uint8_t* keep,
                                std::size_t n, const double* edges, std::size_t k, BinCounts& out,
                                BinSpan* span, bool binary_known) {
    out.reset(k + 1);
    TargetTotals t;
    double* low = nullptr;
    double* high = nullptr;
    if (span) {
        span->low.assign(k + 1, std::numeric_limits<double>::infinity());
        span->high.assign(k + 1, -std::numeric_limits<double>::infinity());
        low = span->low.data();
        high = span->high.data();
    }
    std::int64_t* cn = out.n.data();
    double* cb = out.bad.data();
    double* cg = out.good.data();
    // A 0/1 target's bads are whole counts (counted as integers: the same doubles
    // as added up, see target_totals); any other target is added up row by row.
    const bool binary = binary_known || count_target(target, keep, n).other == 0;
    // Rows are taken in blocks: the kept values with a number are gathered
    // without a branch, then binned together (by vector compares with few edges).
    constexpr std::size_t kBlock = 256, kFewEdges = 32;
    double xb[kBlock], yb[kBlock], below[kBlock];
    std::vector<std::int64_t> goods(k + 1, 0), ones(binary ? k + 1 : 0, 0);
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t stop = std::min(n, start + kBlock);
        std::size_t m = 0;
        for (std::size_t i = start; i < stop; ++i) {
            const double v = x[i];
            xb[m] = v;
            yb[m] = target[i];
            m += static_cast<std::size_t>((keep ? keep[i] != 0 : true) & (v == v));
        }
        if (k <= kFewEdges) {
            bins_below(xb, m, edges, k, below);
        } else {
            for (std::size_t r = 0; r < m; ++r) below[r] = static_cast<double>(right_closed_bin(xb[r], edges, k));
        }
        if (binary && span) {
            // The counts and the bins' smallest and largest values in one sweep. A value
            // replaces the bin's bound only when strictly beyond it, so of equal values
            // the first in row order stays.
            for (std::size_t r = 0; r < m; ++r) {
                const double y = yb[r], v = xb[r];
                const auto bin = static_cast<std::size_t>(below[r]);
                ++cn[bin];
                ones[bin] += (y == 1.0) ? 1 : 0;
                goods[bin] += (y == 0.0) ? 1 : 0;
                low[bin] = (v < low[bin]) ? v : low[bin];
                high[bin] = (high[bin] < v) ? v : high[bin];
            }
        } else if (binary) {
            for (std::size_t r = 0; r < m; ++r) {
                const double y = yb[r];
                const auto bin = static_cast<std::size_t>(below[r]);
                ++cn[bin];
                ones[bin] += (y == 1.0) ? 1 : 0;
                goods[bin] += (y == 0.0) ? 1 : 0;
            }
        } else {
            for (std::size_t r = 0; r < m; ++r) {
                const double y = yb[r];
                const auto bin = static_cast<std::size_t>(below[r]);
                ++cn[bin];
                if (!std::isnan(y)) {
                    t.bad += y;
                    cb[bin] += y;
                }
                goods[bin] += (y == 0.0) ? 1 : 0;
            }
        }
        if (span && !binary) {
            // As above: of equal values the first in row order stays.
            for (std::size_t r = 0; r < m; ++r) {
                const double v = xb[r];
                const auto bin = static_cast<std::size_t>(below[r]);
                low[bin] = (v < low[bin]) ? v : low[bin];
                high[bin] = (high[bin] < v) ? v : high[bin];
            }
        }
        t.rows += static_cast<std::int64_t>(m);
    }
    // Whole counts kept as integers are the same doubles as counted one by one.
    std::int64_t good = 0, bad = 0;
    for (std::size_t b = 0; b <= k; ++b) {
        cg[b] = static_cast<double>(goods[b]);
        good += goods[b];
        if (binary) {
            cb[b] = static_cast<double>(ones[b]);
            bad += ones[b];
        }
    }
    t.good = static_cast<double>(good);
    t.binary = binary;
    if (binary) t.bad = static_cast<double>(bad);
    return t;
}

bool assign_right_closed(const double* x, std::size_t n, const double* edges, std::size_t k,
                         std::int64_t* out) {
    bool all = true;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = right_closed_bin(x[i], edges, k);
        all = all && out[i] >= 0;
    }
    return all;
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

std::size_t compact_values(const double* x, const std::uint8_t* keep, std::size_t n, double* out) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (keep && !keep[i]) continue;
        if (std::isnan(x[i])) continue;
        out[m++] = x[i];
    }
    return m;
}

namespace {

// The bits of a double as an unsigned key whose order is the numeric order
// (NaN excluded; -0.0 sorts just below 0.0).
inline std::uint64_t order_key(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return (u >> 63) ? ~u : (u | (std::uint64_t{1} << 63));
}

inline double from_order_key(std::uint64_t k) {
    const std::uint64_t u = (k >> 63) ? (k & ~(std::uint64_t{1} << 63)) : ~k;
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// The keys at the ascending ranks[0..m) of keys[0..n) in sorted order, into
// out[0..m): a radix selection over the range of the keys, cut into at most
// 2048 buckets of equal width; only the buckets that hold a wanted rank are
// carried to the next round, whose range is at least 2048 times narrower.
constexpr int kDigitBits = 11;
constexpr std::size_t kDigitBuckets = std::size_t{1} << kDigitBits;

// Keys held in a buffer.
struct BufferKeys {
    const std::uint64_t* keys;
    std::uint64_t operator()(std::size_t i) const { return keys[i]; }
};

// The order keys of doubles.
struct DoubleKeys {
    const double* values;
    std::uint64_t operator()(std::size_t i) const { return order_key(values[i]); }
};

// `key_at(i)` gives the key at position i of the n keys.
template <class KeyAt>
void select_ranks(const KeyAt& key_at, std::size_t n, const std::size_t* ranks, std::size_t m, std::uint64_t* out) {
    if (n <= 64) {
        std::vector<std::uint64_t> few(n);
        for (std::size_t i = 0; i < n; ++i) few[i] = key_at(i);
        std::sort(few.begin(), few.end());
        for (std::size_t j = 0; j < m; ++j) out[j] = few[ranks[j]];
        return;
    }
    std::uint64_t lo = key_at(0), hi = lo;
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint64_t k = key_at(i);
        lo = k < lo ? k : lo;
        hi = k > hi ? k : hi;
    }
    if (lo == hi) {
        for (std::size_t j = 0; j < m; ++j) out[j] = lo;
        return;
    }
    int width = 0;
    for (std::uint64_t span = hi - lo; span != 0; span >>= 1) ++width;
    const int shift = width > kDigitBits ? width - kDigitBits : 0;
    auto digit = [lo, shift](std::uint64_t k) { return static_cast<std::size_t>((k - lo) >> shift); };
    std::vector<std::size_t> start(kDigitBuckets + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[digit(key_at(i)) + 1];
    for (std::size_t d = 0; d < kDigitBuckets; ++d) start[d + 1] += start[d];
    // The wanted buckets, ascending, with the ranks that fall in each.
    std::vector<std::size_t> bucket_of(m);
    std::vector<std::ptrdiff_t> slot(kDigitBuckets, -1);
    std::vector<std::size_t> wanted, base;
    std::size_t total = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const auto d = static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), ranks[j]) - start.begin() - 1);
        bucket_of[j] = d;
        if (slot[d] < 0) {
            slot[d] = static_cast<std::ptrdiff_t>(wanted.size());
            wanted.push_back(d);
            base.push_back(total);
            total += start[d + 1] - start[d];
        }
    }
    // Every place is written below before it is read: no zeroing.
    std::unique_ptr<std::uint64_t[]> gathered(new std::uint64_t[total]);
    std::vector<std::size_t> fill(base);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key_at(i);
        const std::ptrdiff_t s = slot[digit(k)];
        if (s >= 0) gathered[fill[static_cast<std::size_t>(s)]++] = k;
    }
    std::vector<std::size_t> sub(m);
    for (std::size_t w = 0, j = 0; w < wanted.size(); ++w) {
        const std::size_t d = wanted[w], j0 = j;
        for (; j < m && bucket_of[j] == d; ++j) sub[j] = ranks[j] - start[d];
        select_ranks(BufferKeys{gathered.get() + base[w]}, start[d + 1] - start[d], sub.data() + j0, j - j0,
                     out + j0);
    }
}

}  // namespace

void linear_percentiles(const double* values, std::size_t n, const double* levels, std::size_t m, double* out) {
    if (m == 0) return;
    if (n == 0) {
        for (std::size_t j = 0; j < m; ++j) out[j] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    std::vector<std::size_t> below(m), above(m);
    std::vector<double> gamma(m);
    const double last = static_cast<double>(n - 1);
    for (std::size_t j = 0; j < m; ++j) {
        const double q = levels[j] / 100.0;
        const double h = last * q;
        const double lo = std::floor(h);
        gamma[j] = h - lo;
        if (std::isnan(h) || h >= last) {
            below[j] = above[j] = n - 1;
        } else if (h < 0.0) {
            below[j] = above[j] = 0;
        } else {
            below[j] = static_cast<std::size_t>(lo);
            above[j] = below[j] + 1;
        }
    }
    // Only the wanted ranks are selected.
    std::vector<std::size_t> ranks(below);
    ranks.insert(ranks.end(), above.begin(), above.end());
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    std::vector<std::uint64_t> at(ranks.size());
    select_ranks(DoubleKeys{values}, n, ranks.data(), ranks.size(), at.data());
    auto value_at = [&](std::size_t r) {
        return from_order_key(at[static_cast<std::size_t>(std::lower_bound(ranks.begin(), ranks.end(), r) - ranks.begin())]);
    };
    for (std::size_t j = 0; j < m; ++j) {
        const double a = value_at(below[j]), b = value_at(above[j]), t = gamma[j];
        // The two-sided form of the linear interpolation: from the lower value
        // below one half, from the upper value from one half on.
        const double diff = b - a;
        out[j] = (t >= 0.5) ? b - diff * (1.0 - t) : a + diff * t;
    }
}

void merge_counts(const BinCounts& seed, const std::vector<std::size_t>& kept, BinCounts& out) {
    out.reset(kept.size() + 1);
    std::size_t j = 0;
    for (std::size_t s = 0; s < seed.size(); ++s) {
        out.n[j] += seed.n[s];
        out.bad[j] += seed.bad[s];
        out.good[j] += seed.good[s];
        if (j < kept.size() && s == kept[j]) ++j;
    }
}

namespace {

void merge_binary(const BinaryCounts& seed, const std::vector<std::size_t>& kept, BinaryCounts& out) {
    out.reset(kept.size() + 1);
    std::size_t j = 0;
    for (std::size_t s = 0; s < seed.size(); ++s) {
        out.n[j] += seed.n[s];
        out.ones[j] += seed.ones[s];
        out.zeros[j] += seed.zeros[s];
        if (j < kept.size() && s == kept[j]) ++j;
    }
}

void woe_values(const WoeRows& rows, std::vector<double>& w) {
    w.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) w[i] = rows.stats[i].woe;
}

}  // namespace

MathError greedy_monotone(const BinCounts& seed, double total_bad, double total_good, double eps,
                          std::int64_t min_n_bins, int max_passes, std::vector<std::size_t>& kept) {
    BinCounts cur;
    WoeRows rows;
    std::vector<double> w;
    std::vector<std::pair<std::size_t, double>> inc_vio, dec_vio;
    merge_counts(seed, kept, cur);
    MathError err = woe_rows(cur, total_bad, total_good, eps, rows);
    if (err != MathError::none) return err;
    for (int pass = 0; pass < max_passes; ++pass) {
        woe_values(rows, w);
        if (is_monotone(w.data(), w.size())) break;
        if (static_cast<std::int64_t>(kept.size()) + 1 <= min_n_bins) break;
        inc_vio.clear();
        dec_vio.clear();
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            const double diff = std::fabs(w[i + 1] - w[i]);
            if (w[i] >= w[i + 1]) inc_vio.emplace_back(i, diff);
            if (w[i] <= w[i + 1]) dec_vio.emplace_back(i, diff);
        }
        const auto& violations = inc_vio.size() > dec_vio.size() ? dec_vio : inc_vio;
        if (violations.empty()) break;
        std::size_t best = 0;
        for (std::size_t v = 1; v < violations.size(); ++v)
            if (violations[v].second < violations[best].second) best = v;
        const auto b = static_cast<std::size_t>(rows.bins[violations[best].first]);
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(b));
        merge_counts(seed, kept, cur);
        err = woe_rows(cur, total_bad, total_good, eps, rows);
        if (err != MathError::none) return err;
    }
    return MathError::none;
}

void BinaryCounts::reset(std::size_t nbins) {
    n.assign(nbins, 0);
    ones.assign(nbins, 0.0);
    zeros.assign(nbins, 0.0);
}

void count_binary_right_closed(const double* x, const double* target, std::size_t n, const double* edges,
                               std::size_t k, BinaryCounts& out) {
    out.reset(k + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t b = right_closed_bin(x[i], edges, k);
        if (b < 0) continue;
        const double y = target[i];
        ++out.n[b];
        if (y == 1.0) out.ones[b] += 1.0;
        else if (y == 0.0) out.zeros[b] += 1.0;
    }
}

bool pair_statistic(std::int64_t n0, double ones0, double zeros0, std::int64_t n1, double ones1, double zeros1,
                    double& x2, double& p) {
    if (n0 == 0 || n1 == 0) {
        p = 1.0;
        return false;
    }
    const double t[2][2] = {{ones0, zeros0}, {ones1, zeros1}};
    const double total = ((t[0][0] + t[0][1]) + t[1][0]) + t[1][1];
    if (total == 0.0) {
        p = 1.0;
        return false;
    }
    const double r[2] = {t[0][0] + t[0][1], t[1][0] + t[1][1]};
    const double c[2] = {t[0][0] + t[1][0], t[0][1] + t[1][1]};
    double e[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            e[i][j] = r[i] * c[j] / total;
            if (e[i][j] == 0.0) {
                p = 0.0;
                return false;
            }
        }
    double sum = 0.0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const double d = t[i][j] - e[i][j];
            sum += d * d / e[i][j];
        }
    x2 = sum;
    return true;
}

MathError chi2_merge(const BinCounts& full, double total_bad, double total_good, double eps,
                     const BinaryCounts& sample, double alpha, std::int64_t min_n_bins, int max_iter,
                     const Chi2Cdf& cdf, std::vector<std::size_t>& kept) {
    std::set<std::size_t> forbidden;
    BinaryCounts cur;
    BinCounts trial_counts;
    WoeRows rows;
    std::vector<double> p, x2, cdf_values, w;
    std::vector<std::size_t> pending, trial;
    for (int iter = 0; iter < max_iter; ++iter) {
        const std::size_t nb = kept.size() + 1;
        if (static_cast<std::int64_t>(nb) <= min_n_bins) break;
        merge_binary(sample, kept, cur);
        const std::size_t pairs = nb - 1;
        p.assign(pairs, 0.0);
        x2.clear();
        pending.clear();
        for (std::size_t b = 0; b < pairs; ++b) {
            double stat = 0.0;
            if (pair_statistic(cur.n[b], cur.ones[b], cur.zeros[b], cur.n[b + 1], cur.ones[b + 1], cur.zeros[b + 1],
                               stat, p[b])) {
                x2.push_back(stat);
                pending.push_back(b);
            }
        }
        if (!x2.empty()) {
            cdf_values.assign(x2.size(), 0.0);
            cdf(x2.data(), x2.size(), cdf_values.data());
            for (std::size_t i = 0; i < pending.size(); ++i) p[pending[i]] = 1.0 - cdf_values[i];
        }
        bool found = false;
        std::size_t best = 0;
        for (std::size_t b = 0; b < pairs; ++b) {
            if (!(p[b] >= alpha) || forbidden.count(b)) continue;
            if (!found || p[b] > p[best]) {
                best = b;
                found = true;
            }
        }
        if (!found) break;
        trial = kept;
        trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(best));
        merge_counts(full, trial, trial_counts);
        const MathError err = woe_rows(trial_counts, total_bad, total_good, eps, rows);
        if (err != MathError::none) return err;
        woe_values(rows, w);
        if (is_monotone(w.data(), w.size())) {
            kept.swap(trial);
            std::set<std::size_t> shifted;
            for (std::size_t f : forbidden) shifted.insert(f > best ? f - 1 : f);
            forbidden.swap(shifted);
        } else {
            forbidden.insert(best);
        }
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
