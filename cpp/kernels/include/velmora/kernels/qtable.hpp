// Per-row transforms of the extended frame and series types.
#pragma once
#include <cstddef>

namespace velmora::kernels {

// out[i] = x[i] * factor, capped at `cap`: a product strictly greater than `cap`
// becomes `cap`. NaN stays NaN (it fails the comparison); nothing is floored.
void scale_capped(const double* x, std::size_t n, double factor, double cap, double* out);

}  // namespace velmora::kernels
