#include "velmora/kernels/numvar_bins.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::kernels {

namespace {

// Number of edges that are <= v (edges ascending): the upper bound of v.
inline std::size_t upper_bound_pos(const double* edges, std::size_t n_edges, double v) {
    return static_cast<std::size_t>(std::upper_bound(edges, edges + n_edges, v) - edges);
}

// Upper bounds of many values on one set of ascending edges. A grid of equal cells
// tells, for the cell of v, which edges certainly lie below v and which certainly
// above; only the edges inside v's own cell are compared. The grid spans the middle
// nine tenths of the finite edges, so that a far-off edge (a fill value of -999999
// among edges near 0) does not crowd the others into one cell; values beyond it
// share the two end cells. The cell of a value is a non-decreasing function of the
// value, which keeps the answer exact.
class EdgeLocator {
public:
    EdgeLocator(const double* edges, std::size_t n_edges) : edges_(edges, edges + n_edges) {
        edges_.push_back(std::numeric_limits<double>::quiet_NaN());  // sentinel: no comparison holds
        small_ = n_edges <= 16;
        n_edges_ = n_edges;
        for (std::size_t j = 0; j < 16; ++j) pad_[j] = j < n_edges ? edges[j] : std::numeric_limits<double>::quiet_NaN();
        std::vector<double> finite;
        for (std::size_t i = 0; i < n_edges; ++i)
            if (std::isfinite(edges[i])) finite.push_back(edges[i]);
        if (finite.size() >= 2) {
            const double lo = finite[finite.size() / 20];
            const double hi = finite[finite.size() - 1 - finite.size() / 20];
            if (hi > lo) {
                cells_ = 64;
                while (cells_ < 8 * n_edges && cells_ < (std::size_t{1} << 16)) cells_ <<= 1;
                scale_ = static_cast<double>(cells_) / (hi - lo);
                lo_ = lo;
                if (!(std::isfinite(scale_) && scale_ > 0.0)) cells_ = 1;
            }
        }
        first_.assign(cells_ + 1, 0);
        // first_[c]: edges whose cell is below c; first_[c + 1]: edges whose cell is at most c.
        for (std::size_t i = 0; i < n_edges; ++i) ++first_[cell(edges[i]) + 1];
        for (std::size_t c = 0; c < cells_; ++c) first_[c + 1] += first_[c];
    }

    // Calls sink(i, upper bound of x[i]) for every i; NaN has upper bound 0, since no
    // comparison with it holds. The state is copied into locals first: the sink's
    // stores (often to 1-byte codes, which may alias anything) then cannot force the
    // edges to be read again from memory on every row.
    template <class Sink>
    void run(const double* x, std::size_t n, Sink sink) const {
        if (small_) {
            alignas(16) double pad[16];
            std::copy(pad_, pad_ + 16, pad);
            const int slots = n_edges_ <= 8 ? 8 : 16;
#if defined(__SSE2__)
            // Two comparisons at a time; a true comparison is an all-ones lane (-1).
            for (std::size_t i = 0; i < n; ++i) {
                const __m128d v = _mm_set1_pd(x[i]);
                __m128i acc = _mm_setzero_si128();
                for (int j = 0; j < slots; j += 2)
                    acc = _mm_sub_epi64(acc, _mm_castpd_si128(_mm_cmple_pd(_mm_load_pd(pad + j), v)));
                const auto count = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
                sink(i, static_cast<std::size_t>(count));
            }
#else
            for (std::size_t i = 0; i < n; ++i) {
                const double v = x[i];
                unsigned count = 0;
                for (int j = 0; j < slots; ++j) count += pad[j] <= v ? 1u : 0u;
                sink(i, count);
            }
#endif
            return;
        }
        const double* const e = edges_.data();
        const std::size_t* const first = first_.data();
        const std::size_t cells = cells_;
        const double lo = lo_, scale = scale_, top = static_cast<double>(cells_);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x[i];
            std::size_t c = 0;
            if (cells > 1) {
                const double t = (v - lo) * scale;
                c = !(t >= 0.0) ? 0 : (t >= top ? cells - 1 : static_cast<std::size_t>(t));
            }
            std::size_t b = first[c];
            std::size_t len = first[c + 1] - b;
            if (len > 4) {
                // Branch-free binary search among the edges of a crowded cell.
                while (len > 1) {
                    const std::size_t half = len / 2;
                    b += static_cast<std::size_t>(e[b + half - 1] <= v) * half;
                    len -= half;
                }
                b += static_cast<std::size_t>(e[b] <= v);
            } else {
                // Step over the cell's edges that are <= v. The edge after the cell's
                // last one is above v (or the NaN sentinel), so the steps stop there.
                b += static_cast<std::size_t>(e[b] <= v);
                b += static_cast<std::size_t>(e[b] <= v);
                while (e[b] <= v) ++b;
            }
            sink(i, b);
        }
    }

private:
    std::size_t cell(double v) const {
        if (cells_ == 1) return 0;
        const double t = (v - lo_) * scale_;
        if (!(t >= 0.0)) return 0;
        if (t >= static_cast<double>(cells_)) return cells_ - 1;
        return static_cast<std::size_t>(t);
    }
    std::vector<double> edges_;
    double pad_[16];
    bool small_ = false;
    std::size_t n_edges_ = 0;
    std::size_t cells_ = 1;
    double lo_ = 0.0, scale_ = 0.0;
    std::vector<std::size_t> first_;
};

// Bin of v on left-closed bins from its upper bound, or -1.
inline std::int64_t bin_from_upper_bound(std::size_t pos, std::size_t n_edges) {
    return (pos == 0 || pos >= n_edges) ? -1 : static_cast<std::int64_t>(pos) - 1;
}

// Bin of v on left-closed bins, or -1.
inline std::int64_t left_closed_bin(const double* edges, std::size_t n_edges, double v) {
    if (std::isnan(v)) return -1;
    return bin_from_upper_bound(upper_bound_pos(edges, n_edges, v), n_edges);
}

template <class Code>
void cut_impl(const double* x, std::size_t n, const double* edges, std::size_t n_edges, Code* codes) {
    const EdgeLocator loc(edges, n_edges);
    loc.run(x, n, [x, codes, n_edges](std::size_t i, std::size_t ub) {
        std::int64_t b = bin_from_upper_bound(ub, n_edges);
        // An infinite value is never left without a bin: it belongs to the outermost one.
        if (b < 0 && n_edges >= 2 && std::isinf(x[i])) b = x[i] > 0 ? static_cast<std::int64_t>(n_edges) - 2 : 0;
        codes[i] = static_cast<Code>(b);
    });
}

inline std::uint64_t bits_of(double v) {
    if (v == 0.0) v = 0.0;  // -0.0 and 0.0 are one value
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Selects the values at ranks[lo..hi) within work[first..last).
void select_value_ranks(double* work, std::size_t first, std::size_t last, const std::vector<std::size_t>& ranks,
                  std::size_t lo, std::size_t hi, double* out) {
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::size_t k = ranks[mid];
        std::nth_element(work + first, work + k, work + last);
        out[mid] = work[k];
        // Equal ranks share the value; the halves on each side narrow the range.
        std::size_t l = mid, h = mid + 1;
        while (l > lo && ranks[l - 1] == k) out[--l] = work[k];
        while (h < hi && ranks[h] == k) out[h++] = work[k];
        select_value_ranks(work, first, k, ranks, lo, l, out);
        first = k + 1;
        lo = h;
    }
}

}  // namespace

bool any_nan(const double* x, std::size_t n) {
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) found |= std::isnan(x[i]);
    return found;
}

bool min_max(const double* x, std::size_t n, double& lo, double& hi) {
    bool seen = false;
    double a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (std::isnan(v)) continue;
        if (!seen) {
            a = b = v;
            seen = true;
        } else {
            a = v < a ? v : a;
            b = v > b ? v : b;
        }
    }
    lo = a;
    hi = b;
    return seen;
}

std::size_t distinct_upto(const double* x, std::size_t n, std::size_t limit, std::vector<double>& out) {
    out.clear();
    // Open addressing on the bit pattern; the table stays below half full.
    std::size_t cap = 16;
    const std::size_t want = std::min(limit + 1, n);
    while (cap < 2 * want + 2) cap <<= 1;
    std::vector<std::uint64_t> keys(cap);
    std::vector<unsigned char> used(cap, 0);
    const std::size_t mask = cap - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t b = bits_of(x[i]);
        std::size_t h = static_cast<std::size_t>((b ^ (b >> 29)) * 0x9E3779B97F4A7C15ULL >> 17) & mask;
        while (used[h] && keys[h] != b) h = (h + 1) & mask;
        if (used[h]) continue;
        used[h] = 1;
        keys[h] = b;
        out.push_back(x[i]);
        if (out.size() > limit) break;
    }
    return out.size();
}

void order_statistics(const double* x, std::size_t n, const std::vector<std::size_t>& ranks, double* out) {
    if (ranks.empty() || n == 0) return;
    if (n < (std::size_t{1} << 16)) {
        std::vector<double> work(x, x + n);
        select_value_ranks(work.data(), 0, n, ranks, 0, ranks.size(), out);
        return;
    }
    // Buckets between splitters drawn from an evenly spaced sample; only the buckets
    // that hold a wanted rank are gathered and searched.
    const std::size_t n_sample = std::size_t{1} << 14;
    std::vector<double> sample(n_sample);
    for (std::size_t i = 0; i < n_sample; ++i) sample[i] = x[(i * (n / n_sample)) % n];
    std::sort(sample.begin(), sample.end());
    std::vector<double> splitters;
    for (std::size_t j = 1; j < 1024; ++j) {
        const double v = sample[j * n_sample / 1024];
        if (splitters.empty() || splitters.back() < v) splitters.push_back(v);
    }
    const EdgeLocator loc(splitters.data(), splitters.size());
    const std::size_t n_buckets = splitters.size() + 1;
    std::vector<std::uint16_t> bucket(n);
    std::vector<std::size_t> start(n_buckets + 1, 0);
    std::uint16_t* const ids = bucket.data();
    std::size_t* const sizes = start.data() + 1;
    loc.run(x, n, [ids, sizes](std::size_t i, std::size_t b) {
        ids[i] = static_cast<std::uint16_t>(b);
        ++sizes[b];
    });
    for (std::size_t b = 0; b < n_buckets; ++b) start[b + 1] += start[b];

    // The bucket of each rank, and where each wanted bucket goes in the gather buffer.
    std::vector<std::size_t> rank_bucket(ranks.size());
    std::vector<std::size_t> slot(n_buckets, static_cast<std::size_t>(-1));
    std::vector<std::size_t> wanted;
    std::size_t gathered = 0;
    for (std::size_t r = 0; r < ranks.size(); ++r) {
        const std::size_t b =
            static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), ranks[r]) - start.begin()) - 1;
        rank_bucket[r] = b;
        if (slot[b] == static_cast<std::size_t>(-1)) {
            slot[b] = gathered;
            gathered += start[b + 1] - start[b];
            wanted.push_back(b);
        }
    }
    std::vector<double> buf(gathered);
    std::vector<std::size_t> fill(slot);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t s = fill[bucket[i]];
        if (s != static_cast<std::size_t>(-1)) {
            buf[s] = x[i];
            ++fill[bucket[i]];
        }
    }
    // Ranks are ascending, so the ranks of one bucket are one run.
    std::size_t r = 0;
    while (r < ranks.size()) {
        const std::size_t b = rank_bucket[r];
        std::size_t e = r;
        std::vector<std::size_t> local;
        while (e < ranks.size() && rank_bucket[e] == b) local.push_back(ranks[e++] - start[b] + slot[b]);
        select_value_ranks(buf.data(), slot[b], slot[b] + (start[b + 1] - start[b]), local, 0, local.size(), out + r);
        r = e;
    }
}

void cut_left_closed(const double* x, std::size_t n, const double* edges, std::size_t n_edges, std::int8_t* codes) {
    cut_impl(x, n, edges, n_edges, codes);
}
void cut_left_closed(const double* x, std::size_t n, const double* edges, std::size_t n_edges, std::int16_t* codes) {
    cut_impl(x, n, edges, n_edges, codes);
}
void cut_left_closed(const double* x, std::size_t n, const double* edges, std::size_t n_edges, std::int32_t* codes) {
    cut_impl(x, n, edges, n_edges, codes);
}

void occupied_left_closed(const double* x, std::size_t n, const double* edges, std::size_t n_edges, double lo,
                          double hi, unsigned char* occupied) {
    if (n_edges < 2) return;
    const std::size_t n_bins = n_edges - 1;
    std::fill(occupied, occupied + n_bins, static_cast<unsigned char>(0));
    if (std::isnan(lo) || std::isnan(hi)) return;  // no value at all
    // Bins that may hold rows: those reaching over [lo, hi]. The bins of lo and hi
    // hold their rows for certain.
    std::size_t open = 0;
    std::vector<unsigned char> candidate(n_bins, 0);
    for (std::size_t b = 0; b < n_bins; ++b) {
        if (edges[b + 1] <= lo || edges[b] > hi) continue;
        const bool holds_lo = edges[b] <= lo && lo < edges[b + 1];
        const bool holds_hi = edges[b] <= hi && hi < edges[b + 1];
        if (holds_lo || holds_hi) {
            occupied[b] = 1;
        } else {
            candidate[b] = 1;
            ++open;
        }
    }
    if (open == 0) return;
    const EdgeLocator loc(edges, n_edges);
    const std::size_t block = 4096;
    for (std::size_t start = 0; start < n && open > 0; start += block) {
        const std::size_t len = std::min(block, n - start);
        loc.run(x + start, len, [&](std::size_t, std::size_t ub) {
            const std::int64_t b = bin_from_upper_bound(ub, n_edges);
            if (b >= 0 && candidate[b]) {
                candidate[b] = 0;
                occupied[b] = 1;
                --open;
            }
        });
    }
}

template <class Code>
std::int64_t bin_pointers(const Code* codes, const double* x, std::size_t n, const double* edges,
                          std::size_t n_edges, bool descending, const void* const* table0,
                          const void* const* table1, const void** out0, const void** out1, std::int64_t* uses) {
    const std::int64_t n_bins = n_edges > 1 ? static_cast<std::int64_t>(n_edges) - 1 : 0;
    const double top = std::numeric_limits<double>::infinity();
    std::fill(uses, uses + n_bins, std::int64_t{0});
    std::int64_t first_bad = -1;
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t b = static_cast<std::int64_t>(codes[i]);
        if (b < 0 || b >= n_bins) {
            b = (x[i] == top && n_bins > 0) ? n_bins - 1 : left_closed_bin(edges, n_edges, x[i]);
            if (b < 0) {
                if (first_bad < 0) first_bad = static_cast<std::int64_t>(i);
                continue;
            }
        }
        const std::int64_t p = descending ? n_bins - 1 - b : b;
        out0[i] = table0[p];
        out1[i] = table1[p];
        ++uses[p];
    }
    return first_bad;
}

#define VELMORA_BIN_POINTERS(Code)                                                                          \
    template std::int64_t bin_pointers<Code>(const Code*, const double*, std::size_t, const double*,         \
                                             std::size_t, bool, const void* const*, const void* const*,      \
                                             const void**, const void**, std::int64_t*);
VELMORA_BIN_POINTERS(std::int8_t)
VELMORA_BIN_POINTERS(std::int16_t)
VELMORA_BIN_POINTERS(std::int32_t)
VELMORA_BIN_POINTERS(std::int64_t)
#undef VELMORA_BIN_POINTERS

}  // namespace velmora::kernels
