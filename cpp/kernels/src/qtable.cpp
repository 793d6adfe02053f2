/*
 * Scales values by a factor and caps the products from above; NaN stays NaN.
 */
#include "velmora/kernels/qtable.hpp"

namespace velmora::kernels {

void scale_capped(const double* x, std::size_t n, double factor, double cap, double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double s = x[i] * factor;
        out[i] = s > cap ? cap : s;
    }
}

}  // namespace velmora::kernels
