// The values of a 0/1 target (1 = bad, 0 = good): one pass over a column in its
// own type, to find a value that is neither 0 nor 1. A missing value (NaN) is
// not looked at here: each reader of a target has its own rule for it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// The position of the first value of v[0..n) other than 0, 1 and NaN (n when
// every value is one of them). An infinity is such a value.
std::size_t first_not_binary(const double* v, std::size_t n);
std::size_t first_not_binary(const float* v, std::size_t n);
std::size_t first_not_binary(const std::int64_t* v, std::size_t n);
std::size_t first_not_binary(const std::int32_t* v, std::size_t n);
std::size_t first_not_binary(const std::int16_t* v, std::size_t n);
std::size_t first_not_binary(const std::int8_t* v, std::size_t n);
std::size_t first_not_binary(const std::uint64_t* v, std::size_t n);
std::size_t first_not_binary(const std::uint32_t* v, std::size_t n);
std::size_t first_not_binary(const std::uint16_t* v, std::size_t n);
std::size_t first_not_binary(const std::uint8_t* v, std::size_t n);

}  // namespace velmora::kernels
