#include "velmora/kernels/binning.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::kernels {

namespace {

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

}  // namespace

double power_of_ten(int n) {
    static const double p10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (n < 9) return p10[n];
    double ret = 1e9;
    while (n-- > 9) ret *= 10.;
    return ret;
}

double round_decimals(double x, int decimals) {
    if (decimals == 0) return std::nearbyint(x);
    if (decimals > 0) {
        const double f = power_of_ten(decimals);
        return std::nearbyint(x * f) / f;
    }
    const double f = power_of_ten(-decimals);
    return std::nearbyint(x / f) * f;
}

void round_fill(const double* x, std::size_t n, int decimals, double fill, double* out) {
    if (decimals == 0) {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::isnan(x[i]) ? fill : std::nearbyint(x[i]);
    } else if (decimals > 0) {
        const double f = power_of_ten(decimals);
        for (std::size_t i = 0; i < n; ++i) out[i] = std::isnan(x[i]) ? fill : std::nearbyint(x[i] * f) / f;
    } else {
        const double f = power_of_ten(-decimals);
        for (std::size_t i = 0; i < n; ++i) out[i] = std::isnan(x[i]) ? fill : std::nearbyint(x[i] / f) * f;
    }
}

std::size_t round_dropna(const double* x, std::size_t n, int decimals, double* out, bool* keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool k = !std::isnan(x[i]);
        keep[i] = k;
        if (k) out[kept++] = round_decimals(x[i], decimals);
    }
    return kept;
}

std::size_t codes_to_positions(const std::int8_t* codes, std::size_t n, std::int64_t* pos) { return widen(codes, n, pos); }
std::size_t codes_to_positions(const std::int16_t* codes, std::size_t n, std::int64_t* pos) { return widen(codes, n, pos); }
std::size_t codes_to_positions(const std::int32_t* codes, std::size_t n, std::int64_t* pos) { return widen(codes, n, pos); }
std::size_t codes_to_positions(const std::int64_t* codes, std::size_t n, std::int64_t* pos) { return widen(codes, n, pos); }

std::size_t place_outside_rows(const double* values, std::size_t n, double lowest_edge, std::int64_t nbins,
                               bool lowest_first, std::int64_t* pos) {
    std::size_t left = 0;
    const std::int64_t lowest = lowest_first ? 0 : nbins - 1;
    const std::int64_t highest = lowest_first ? nbins - 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (pos[i] >= 0) continue;
        const double v = values[i];
        if (nbins <= 0 || std::isnan(v)) {
            ++left;
            continue;
        }
        pos[i] = v <= lowest_edge ? lowest : highest;
    }
    return left;
}

namespace {

template <class Code>
void mirror(const Code* codes, std::size_t n, std::int64_t k, Code* out) {
    const Code last = static_cast<Code>(k - 1);
    for (std::size_t i = 0; i < n; ++i) out[i] = codes[i] < 0 ? codes[i] : static_cast<Code>(last - codes[i]);
}

}  // namespace

void mirror_codes(const std::int8_t* codes, std::size_t n, std::int64_t k, std::int8_t* out) { mirror(codes, n, k, out); }
void mirror_codes(const std::int16_t* codes, std::size_t n, std::int64_t k, std::int16_t* out) { mirror(codes, n, k, out); }
void mirror_codes(const std::int32_t* codes, std::size_t n, std::int64_t k, std::int32_t* out) { mirror(codes, n, k, out); }
void mirror_codes(const std::int64_t* codes, std::size_t n, std::int64_t k, std::int64_t* out) { mirror(codes, n, k, out); }

void fill_from_items(const void* const* items, std::size_t k, const std::int64_t* pos, std::size_t n,
                     const void** out, std::int64_t* uses) {
    std::fill(uses, uses + k, std::int64_t{0});
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = static_cast<std::size_t>(pos[i]);
        out[i] = items[j];
        ++uses[j];
    }
}

}  // namespace velmora::kernels
