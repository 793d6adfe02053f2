// The order in which the installed numpy adds up a float64 array, for the
// kernels that give numpy's sums (velmora/kernels/sums.hpp).
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstdint>

namespace vpy {

// numpy's sum matches neither order the kernels know: the sums are left to numpy.
constexpr std::int64_t kNumpyOwnSum = -1;

// kernels::kNumpyBlock or kernels::kWholeArray as the installed numpy sums a
// contiguous float64 array, or kNumpyOwnSum; found once, at the first call, by
// summing a probe array whose two orders give different sums. Needs the GIL.
std::int64_t numpy_sum_order();

// numpy's own sum of a copy of a[0..n) (the fallback for kNumpyOwnSum). Needs the GIL.
double numpy_own_sum(const double* a, std::int64_t n);

}  // namespace vpy
