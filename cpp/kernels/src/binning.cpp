/*
 * Row-by-row loops that round doubles, cut them into interval codes, and turn codes into
 * positions, mirrored codes or pointers taken from a table. A negative code means a row without a
 * bin: cut_codes writes -1, mirror_codes passes it on, codes_to_positions counts it, and
 * place_outside_rows can then give such rows an end bin. The last functions check finished items
 * or texts against the bins they should come from. Templates hold the loops and the overloads fix
 * the integer width. The caller owns and sizes each array, and no state is kept between calls.
 */
#include "velmora/kernels/binning.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::kernels {

namespace {

// Negative codes are copied as they are and counted by adding the comparison, so the loop has no
// branch on the data: {2, -1, 0} gives the same three positions and returns 1.
template <class Code>
std::size_t widen(const Code* codes, std::size_t n, std::int64_t* pos) {
    std::size_t missing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t c = codes[i];
        pos[i] = c;
        missing += c < 0;
    }
    return missing;
}

// The loop of gather, for one table or both: which is fixed outside the loop over rows.
template <bool Both, class Bin>
std::size_t gather_rows(const Bin* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                        const void* const* table1, const void** out0, const void** out1, std::int64_t* uses) {
    std::size_t unwritten = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t b = bins[i];
        // A row whose bin is out of range keeps whatever out0 and out1 held before. The caller
        // learns only how many such rows there are, not which.
        if (b < 0 || b >= nbins) {
            ++unwritten;
            continue;
        }
        out0[i] = table0[b];
        // table1 is read only here, so it may be null when out1 is.
        if constexpr (Both) out1[i] = table1[b];
        ++uses[b];
    }
    return unwritten;
}

template <class Bin>
std::size_t gather(const Bin* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                   const void* const* table1, const void** out0, const void** out1, std::int64_t* uses) {
    // The counts start afresh on each call. uses needs nbins elements, and nbins must not be
    // negative, as it marks the end of the fill.
    std::fill(uses, uses + nbins, std::int64_t{0});
    return out1 ? gather_rows<true>(bins, n, nbins, table0, table1, out0, out1, uses)
                : gather_rows<false>(bins, n, nbins, table0, table1, out0, out1, uses);
}

}  // namespace

// n must not be negative, since below 9 it indexes the table directly. From 9 on the loop
// multiplies up from 1e9: n = 11 takes two steps and gives 1e11.
double power_of_ten(int n) {
    static const double p10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (n < 9) return p10[n];
    double ret = 1e9;
    while (n-- > 9) ret *= 10.;
    return ret;
}

double round_decimals(double x, int decimals) {
    // nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5
    // gives 4.
    if (decimals == 0) return std::nearbyint(x);
    if (decimals > 0) return round_scaled(x, power_of_ten(decimals), [](double y) { return std::nearbyint(y); });
    // Tens and more: only a value rounded up past the largest double overflows; it is kept.
    const double f = power_of_ten(-decimals);
    // With decimals = -2, f is 100: 1250 becomes 12.5, rounds to the even 12 and comes back as
    // 1200.
    const double r = std::nearbyint(x / f) * f;
    return std::isinf(r) ? x : r;
}

// The fill is written as given, not rounded. Each out[i] depends on x[i] alone, so out may be x
// itself.
void round_fill(const double* x, std::size_t n, int decimals, double fill, double* out) {
    const Rounder round(decimals);
    if (round.fast && decimals > 0) {
        // The common case in a loop of its own: a product, a rounding and a quotient per value.
        const double f = round.factor;
        for (std::size_t i = 0; i < n; ++i) out[i] = std::isnan(x[i]) ? fill : round_scaled(x[i], f, [](double y) { return rint_even(y); });
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = std::isnan(x[i]) ? fill : round(x[i]);
}

// Packs the rounded values at the front of out, while keep has one flag per row: {1.26, NaN, 3.14}
// at one decimal gives out {1.3, 3.1}, keep {true, false, true} and returns 2. Since kept never
// passes i, writing over x does not spoil values still to be read.
std::size_t round_dropna(const double* x, std::size_t n, int decimals, double* out, bool* keep) {
    const Rounder round(decimals);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool k = !std::isnan(x[i]);
        keep[i] = k;
        if (k) out[kept++] = round(x[i]);
    }
    return kept;
}

std::size_t codes_to_positions(const std::int8_t* codes, std::size_t n, std::int64_t* pos) { return widen(codes, n, pos); }
std::size_t codes_to_positions(const std::int16_t* codes, std::size_t n, std::int64_t* pos) { return widen(codes, n, pos); }
std::size_t codes_to_positions(const std::int32_t* codes, std::size_t n, std::int64_t* pos) { return widen(codes, n, pos); }
std::size_t codes_to_positions(const std::int64_t* codes, std::size_t n, std::int64_t* pos) { return widen(codes, n, pos); }

// Gives an end bin to rows whose position is negative and returns how many stay without one. With
// nbins = 4 and lowest_first false, a value at or below lowest_edge gets 3 and one above the edges
// gets 0.
std::size_t place_outside_rows(const double* values, std::size_t n, double lowest_edge, std::int64_t nbins,
                               bool lowest_first, std::int64_t* pos) {
    std::size_t left = 0;
    const std::int64_t lowest = lowest_first ? 0 : nbins - 1;
    const std::int64_t highest = lowest_first ? nbins - 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (pos[i] >= 0) continue;
        const double v = values[i];
        // NaN lies on neither side, and without bins there is no end to choose, so the position
        // stays negative.
        if (nbins <= 0 || std::isnan(v)) {
            ++left;
            continue;
        }
        // A value above lowest_edge is taken to lie past the top without a test, so negative
        // positions must come only from values outside the edges. The <= matters for right-closed
        // intervals, which leave out the lowest edge itself.
        pos[i] = v <= lowest_edge ? lowest : highest;
    }
    return left;
}

namespace {

// With k = 4, code 0 becomes 3, code 3 becomes 0 and -1 stays -1. k - 1 must fit in Code, so k is
// at most 128 for int8.
template <class Code>
void mirror(const Code* codes, std::size_t n, std::int64_t k, Code* out) {
    const Code last = static_cast<Code>(k - 1);
    for (std::size_t i = 0; i < n; ++i) out[i] = codes[i] < 0 ? codes[i] : static_cast<Code>(last - codes[i]);
}

}  // namespace

namespace {

// Positions as numpy's searchsorted gives them on sorted edges without NaN: side
// "left" (right-closed intervals) counts the edges < v, side "right" the edges <= v;
// NaN sorts after every edge. A few edges are counted one by one over a block of
// rows at a time: edge by edge, the block's counts are added up side by side without
// a branch on the data (as doubles, which the compiler adds several at once; a count
// of at most 32 is exact); more edges are searched by bisection.
template <class Code>
void cut_rows(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
              Code* out) {
    // Read before any row, so at least one edge is needed even when n is 0.
    const double first = e[0];
    const auto last = static_cast<std::int64_t>(m);
    // Turns a count of edges into an interval code. For right-closed edges {0, 10, 20}, v = 10 has
    // one edge below it and gets 0; v = 25 has all three below it and gets -1. A single edge makes
    // no interval, so each row gets -1.
    auto finish = [&](std::size_t i, std::int64_t pos) {
        const double v = x[i];
        if (std::isnan(v)) {
            out[i] = Code(-1);
            return;
        }
        // In right-closed intervals the lowest edge counts no edge below itself and would get -1;
        // a position of 1 puts it in the first interval.
        if (include_lowest && v == first) pos = 1;
        out[i] = (pos == 0 || pos == last) ? Code(-1) : static_cast<Code>(pos - 1);
    };
    if (m > 32) {
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x[i];
            // The distance from e is the count itself: lower_bound stops at the first edge not
            // below v, upper_bound at the first edge above it.
            finish(i, right ? std::lower_bound(e, e + m, v) - e : std::upper_bound(e, e + m, v) - e);
        }
        return;
    }
    constexpr std::size_t kBlock = 512;
    double pos[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t len = std::min(kBlock, n - start);
        const double* v = x + start;
        for (std::size_t i = 0; i < len; ++i) pos[i] = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double edge = e[j];
            // The side is chosen outside the loop over rows, so that loop only compares and adds.
            // For v = 10 and right-closed edges {0, 10, 20} the sums are 1 + 0 + 0.
            if (right)
                for (std::size_t i = 0; i < len; ++i) pos[i] += edge < v[i] ? 1.0 : 0.0;
            else
                for (std::size_t i = 0; i < len; ++i) pos[i] += edge <= v[i] ? 1.0 : 0.0;
        }
        for (std::size_t i = 0; i < len; ++i) finish(start + i, static_cast<std::int64_t>(pos[i]));
    }
}

}  // namespace

// The type of out sets the code width, and nothing checks that it is wide enough: the largest code
// is m - 2, so int8 serves up to 129 edges.
void cut_codes(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
               std::int8_t* out) {
    cut_rows(x, n, e, m, right, include_lowest, out);
}
void cut_codes(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
               std::int16_t* out) {
    cut_rows(x, n, e, m, right, include_lowest, out);
}
void cut_codes(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
               std::int32_t* out) {
    cut_rows(x, n, e, m, right, include_lowest, out);
}
void cut_codes(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
               std::int64_t* out) {
    cut_rows(x, n, e, m, right, include_lowest, out);
}

void mirror_codes(const std::int8_t* codes, std::size_t n, std::int64_t k, std::int8_t* out) { mirror(codes, n, k, out); }
void mirror_codes(const std::int16_t* codes, std::size_t n, std::int64_t k, std::int16_t* out) { mirror(codes, n, k, out); }
void mirror_codes(const std::int32_t* codes, std::size_t n, std::int64_t k, std::int32_t* out) { mirror(codes, n, k, out); }
void mirror_codes(const std::int64_t* codes, std::size_t n, std::int64_t k, std::int64_t* out) { mirror(codes, n, k, out); }

// A null out1 means that only table0 is gathered. For bins {0, 2, 0, -1} and nbins = 3, uses
// becomes {2, 0, 1} and the result is 1, the row left unwritten.
std::size_t pointers_by_bin(const std::int8_t* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                            const void* const* table1, const void** out0, const void** out1, std::int64_t* uses) {
    return gather(bins, n, nbins, table0, table1, out0, out1, uses);
}
std::size_t pointers_by_bin(const std::int16_t* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                            const void* const* table1, const void** out0, const void** out1, std::int64_t* uses) {
    return gather(bins, n, nbins, table0, table1, out0, out1, uses);
}
std::size_t pointers_by_bin(const std::int32_t* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                            const void* const* table1, const void** out0, const void** out1, std::int64_t* uses) {
    return gather(bins, n, nbins, table0, table1, out0, out1, uses);
}
std::size_t pointers_by_bin(const std::int64_t* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                            const void* const* table1, const void** out0, const void** out1, std::int64_t* uses) {
    return gather(bins, n, nbins, table0, table1, out0, out1, uses);
}

namespace {

// Widens [lo, hi] to hold v; a comparison with NaN is false, so NaN is left out.
inline void widen_range(double v, double& lo, double& hi) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

}  // namespace

ValueRange round_fill_range(const double* x, std::size_t n, int decimals, double fill, double* out) {
    const Rounder round(decimals);
    // The range starts inverted so that the first number sets both ends. If no number is written
    // it stays {inf, -inf}, which a caller can tell by lo > hi.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    if (round.fast && decimals > 0) {
        // The common case in a loop of its own, as in round_fill.
        const double f = round.factor;
        for (std::size_t i = 0; i < n; ++i) {
            // The range covers what is written, so a fill that is a number widens it too.
            const double v = std::isnan(x[i]) ? fill : round_scaled(x[i], f, [](double y) { return rint_even(y); });
            out[i] = v;
            widen_range(v, lo, hi);
        }
        return {lo, hi};
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double v = std::isnan(x[i]) ? fill : round(x[i]);
        out[i] = v;
        widen_range(v, lo, hi);
    }
    return {lo, hi};
}

ValueRange round_dropna_range(const double* x, std::size_t n, int decimals, double* out, bool* keep,
                              std::size_t& kept) {
    const Rounder round(decimals);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // kept is reset here, so its value on entry does not matter. Dropped rows do not touch the
    // range.
    kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool k = !std::isnan(x[i]);
        keep[i] = k;
        if (k) {
            const double v = round(x[i]);
            out[kept++] = v;
            widen_range(v, lo, hi);
        }
    }
    return {lo, hi};
}

namespace {

// Checks that each row's text equals its bin's label. offsets holds n + 1 entries and label_start
// nbins + 1, text i running from entry i up to entry i + 1.
template <class Offset, class Bin>
bool texts_by_offset(const unsigned char* offsets, const char* data, std::size_t data_size, const Bin* bins,
                     std::size_t n, std::int64_t nbins, const char* label_data, const std::int64_t* label_start) {
    auto start = [&](std::size_t i) {
        Offset v;
        // Copied byte by byte because offsets need not be aligned for Offset.
        std::memcpy(&v, offsets + i * sizeof(Offset), sizeof(Offset));
        return static_cast<std::int64_t>(v);
    };
    const auto limit = static_cast<std::int64_t>(data_size);
    // The first text may start past 0, as in a slice of a longer column. This entry is read even
    // when n is 0.
    std::int64_t a = start(0);
    if (a < 0 || a > limit) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t next = start(i + 1);
        // Offsets must not fall or pass the end of data; testing this first keeps the memcmp below
        // within data.
        if (next < a || next > limit) return false;
        const std::int64_t b = bins[i];
        if (b < 0 || b >= nbins) return false;
        const std::int64_t len = next - a, want = label_start[b];
        // Equal lengths are required before bytes are compared, so a label that merely begins with
        // the text is no match, and memcmp does not run past the label.
        if (label_start[b + 1] - want != len) return false;
        if (len > 0 && std::memcmp(data + a, label_data + want, static_cast<std::size_t>(len)) != 0) return false;
        a = next;
    }
    return true;
}

}  // namespace

// Compares pointers, not contents: an equal object at another address counts as unexpected, as
// does a bin out of range. Returns n when nothing differs; from lets a caller go on after a row it
// has dealt with.
template <class Bin>
std::size_t first_unexpected_item(const Bin* bins, std::size_t n, std::size_t from, std::int64_t nbins,
                                  const void* const* expected, const void* const* items) {
    for (std::size_t i = from; i < n; ++i) {
        const std::int64_t b = bins[i];
        if (b < 0 || b >= nbins || items[i] != expected[b]) return i;
    }
    return n;
}

template <class Bin>
bool texts_match_bins(const unsigned char* offsets, std::size_t width, const char* data, std::size_t data_size,
                      const Bin* bins, std::size_t n, std::int64_t nbins, const char* label_data,
                      const std::int64_t* label_start) {
    if (width == 4)
        return texts_by_offset<std::int32_t>(offsets, data, data_size, bins, n, nbins, label_data, label_start);
    if (width == 8)
        return texts_by_offset<std::int64_t>(offsets, data, data_size, bins, n, nbins, label_data, label_start);
    // Offsets of another width are not read at all, so false can also mean that nothing was
    // compared.
    return false;
}

// The widths of bin numbers the modules hand over (numpy's and pandas' integer codes).
using BinItems = const void* const*;
// The template bodies live in this source file, so a bin type used elsewhere needs its
// instantiation here to link.
template std::size_t first_unexpected_item(const std::int8_t*, std::size_t, std::size_t, std::int64_t, BinItems, BinItems);
template std::size_t first_unexpected_item(const std::int16_t*, std::size_t, std::size_t, std::int64_t, BinItems, BinItems);
template std::size_t first_unexpected_item(const std::int32_t*, std::size_t, std::size_t, std::int64_t, BinItems, BinItems);
template std::size_t first_unexpected_item(const std::int64_t*, std::size_t, std::size_t, std::int64_t, BinItems, BinItems);
using TextOffsets = const unsigned char*;
using LabelStarts = const std::int64_t*;
template bool texts_match_bins(TextOffsets, std::size_t, const char*, std::size_t, const std::int8_t*, std::size_t,
                               std::int64_t, const char*, LabelStarts);
template bool texts_match_bins(TextOffsets, std::size_t, const char*, std::size_t, const std::int16_t*, std::size_t,
                               std::int64_t, const char*, LabelStarts);
template bool texts_match_bins(TextOffsets, std::size_t, const char*, std::size_t, const std::int32_t*, std::size_t,
                               std::int64_t, const char*, LabelStarts);
template bool texts_match_bins(TextOffsets, std::size_t, const char*, std::size_t, const std::int64_t*, std::size_t,
                               std::int64_t, const char*, LabelStarts);

// True for an empty array; otherwise it stops at the first value that is not NaN.
bool all_missing(const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i])) return false;
    return true;
}

}  // namespace velmora::kernels
