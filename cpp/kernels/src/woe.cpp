/*
 * Computes elementwise WOE and IV from share arrays; shares 0.2 and 0.1 give ln 2, about 0.693,
 * and an IV of 0.0693.
 */
#include "velmora/kernels/woe.hpp"

#include <cmath>

namespace velmora::kernels {

void woe_from_shares(const double* bad, const double* good, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::log(bad[i] / good[i]);
}

void iv_from_shares(const double* bad, const double* good, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = (bad[i] - good[i]) * std::log(bad[i] / good[i]);
}

}  // namespace velmora::kernels
