// Weight of evidence and information value from per-bin shares.
#pragma once
#include <cstddef>

namespace velmora::kernels {

// out[i] = ln(bad[i] / good[i]). A zero share gives -inf or +inf, 0/0 gives NaN.
void woe_from_shares(const double* bad, const double* good, std::size_t n, double* out);
// out[i] = (bad[i] - good[i]) * ln(bad[i] / good[i]).
void iv_from_shares(const double* bad, const double* good, std::size_t n, double* out);

}  // namespace velmora::kernels
