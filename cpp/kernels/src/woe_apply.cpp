/*
 * Replaces raw values or bin codes with WOE taken from lookup tables. apply_woe inspects the table
 * once, picks one of four loop variants, and then resolves each row as missing, special value or
 * ordinary bin, in that order. WoeLookup::finish has to run after the special values are filled in
 * and before apply_woe, whose search of longer lists relies on their order. take_woe needs only
 * codes and a plain table.
 */
#include "velmora/kernels/woe_apply.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmora::kernels {

void WoeLookup::finish() {
    std::vector<std::size_t> order(sv_values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indices lets values and their WOE be rearranged together, so the pairs stay aligned.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sv_values[a] < sv_values[b]; });
    std::vector<double> v(order.size()), w(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        v[i] = sv_values[order[i]];
        w[i] = sv_woe[order[i]];
    }
    sv_values.swap(v);
    sv_woe.swap(w);
}

std::size_t bisect_left(const double* a, std::size_t k, double x) {
    std::size_t lo = 0, hi = k;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        // The strict comparison puts a value equal to an edge in the bin on its left: edges 1, 3,
        // 3, 5 with x = 3 give 1.
        if (a[mid] < x) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

bool edges_sorted(const double* edges, std::size_t k) {
    for (std::size_t i = 0; i < k; ++i) {
        if (std::isnan(edges[i])) return false;
        // Equal neighbours are accepted; a NaN or a descending step sends apply_woe to bisect_left
        // instead.
        if (i > 0 && edges[i] < edges[i - 1]) return false;
    }
    return true;
}

namespace {

// Number of sorted cut points strictly below x (x not NaN): branch-free.
inline std::size_t count_below(const double* e, std::size_t k, double x) {
    if (k == 0) return 0;
    const double* base = e;
    std::size_t len = k;
    while (len > 1) {
        const std::size_t half = len / 2;
        // Edges 1, 3, 5 with x = 4: base moves to 3, stays there because 5 is not below 4, and the
        // final test adds 1, giving 2.
        base = (base[half] < x) ? base + half : base;
        len -= half;
    }
    return static_cast<std::size_t>(base - e) + (*base < x ? 1 : 0);
}

// Position of x among the special values, or -1.
inline std::ptrdiff_t find_special(const double* sv, std::size_t m, double x) {
    // A short list is scanned and works in any order; beyond 8 entries the binary search needs
    // ascending values.
    if (m <= 8) {
        for (std::size_t j = 0; j < m; ++j)
            if (sv[j] == x) return static_cast<std::ptrdiff_t>(j);
        return -1;
    }
    const double* p = std::lower_bound(sv, sv + m, x);
    return (p != sv + m && *p == x) ? p - sv : -1;
}

template <bool Sorted, bool HasSpecial>
void apply_loop(const double* x, std::size_t n, const WoeLookup& t, double* out) {
    const double* e = t.edges.data();
    const std::size_t k = t.edges.size();
    const double* bw = t.bin_woe.data();
    const double* sv = t.sv_values.data();
    const double* sw = t.sv_woe.data();
    const std::size_t m = t.sv_values.size();
    const double miss = t.missing_woe;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        // Must come first, since NaN compares false everywhere and would otherwise be given an
        // ordinary bin.
        if (std::isnan(v)) {
            out[i] = miss;
            continue;
        }
        if constexpr (HasSpecial) {
            const std::ptrdiff_t j = find_special(sv, m, v);
            if (j >= 0) {
                out[i] = sw[j];
                continue;
            }
        }
        // The index runs from 0 to k, so bin_woe needs one entry more than there are edges.
        out[i] = bw[Sorted ? count_below(e, k, v) : bisect_left(e, k, v)];
    }
}

}  // namespace

void apply_woe(const double* x, std::size_t n, const WoeLookup& t, double* out) {
    const bool sorted = edges_sorted(t.edges.data(), t.edges.size());
    const bool special = !t.sv_values.empty();
    if (sorted && special) apply_loop<true, true>(x, n, t, out);
    else if (sorted) apply_loop<true, false>(x, n, t, out);
    else if (special) apply_loop<false, true>(x, n, t, out);
    else apply_loop<false, false>(x, n, t, out);
}

void take_woe(const std::int64_t* codes, std::size_t n, const double* table, double missing, double* out) {
    // Any negative code means missing; other codes must be below the table's length.
    for (std::size_t i = 0; i < n; ++i) out[i] = codes[i] < 0 ? missing : table[codes[i]];
}

}  // namespace velmora::kernels
