/*
 * Finds the first value of an array that is neither 0, 1 nor NaN, for each supported number type.
 * The overloads all pass to one template, which tests a block at a time and walks through a block
 * only once it is known to hold such a value.
 */
#include "velmora/kernels/binary_target.hpp"

#include <cmath>
#include <type_traits>

namespace velmora::kernels {

namespace {

// Blocks of values are tested without a branch per value, so that the loop
// vectorises; the block that holds a stray value is then walked for its position.
template <class T>
std::size_t first_stray(const T* v, std::size_t n) {
    // The last block may be shorter. With the first stray at index 300, block 0..255 passes and
    // the walk starts at 256.
    constexpr std::size_t kBlock = 256;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t stop = start + kBlock < n ? start + kBlock : n;
        bool stray = false;
        for (std::size_t i = start; i < stop; ++i) {
            const T x = v[i];
            if constexpr (std::is_floating_point_v<T>)
                stray |= !(x == T(0) || x == T(1) || x != x);  // x != x: NaN
            else
                stray |= static_cast<std::make_unsigned_t<T>>(x) > 1u;  // negatives wrap above 1
        }
        if (!stray) continue;
        // Repeats the block's test value by value, so a flagged block always returns here, with
        // the lowest position.
        for (std::size_t i = start; i < stop; ++i) {
            const T x = v[i];
            if constexpr (std::is_floating_point_v<T>) {
                if (!(x == T(0) || x == T(1) || std::isnan(x))) return i;
            } else if (static_cast<std::make_unsigned_t<T>>(x) > 1u) {
                return i;
            }
        }
    }
    // n means that every value passed, which includes an empty array.
    return n;
}

}  // namespace

// Floating-point types accept NaN as missing, while infinities count as stray; integer types have
// only 0 and 1 to accept.
std::size_t first_not_binary(const double* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const float* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const std::int64_t* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const std::int32_t* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const std::int16_t* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const std::int8_t* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const std::uint64_t* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const std::uint32_t* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const std::uint16_t* v, std::size_t n) { return first_stray(v, n); }
std::size_t first_not_binary(const std::uint8_t* v, std::size_t n) { return first_stray(v, n); }

}  // namespace velmora::kernels
