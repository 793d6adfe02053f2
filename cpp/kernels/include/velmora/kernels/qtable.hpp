// Per-row transforms of the extended frame and series types.
#pragma once
#include <cstddef>

namespace velmora::kernels {

// out[i] = x[i] * factor, capped at `cap`: a product strictly greater than `cap`
// becomes `cap`. NaN stays NaN (it fails the comparison); nothing is floored.
void scale_capped(const double* x, std::size_t n, double factor, double cap, double* out);

// Start of the leftmost run of four decimal digits, a hyphen and two decimal digits
// ("2023-05") in chars[0, len), or -1 when there is none. `is_digit(c)` tells which
// code points are decimal digits, so the caller decides what counts as one.
template <class Char, class IsDigit>
std::ptrdiff_t find_year_month(const Char* chars, std::size_t len, IsDigit is_digit) {
    constexpr std::size_t kWidth = 7;  // dddd-dd
    if (len < kWidth) return -1;
    for (std::size_t i = 0; i + kWidth <= len; ++i) {
        const Char* c = chars + i;
        if (c[4] == Char('-') && is_digit(c[0]) && is_digit(c[1]) && is_digit(c[2]) && is_digit(c[3]) &&
            is_digit(c[5]) && is_digit(c[6]))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

}  // namespace velmora::kernels
