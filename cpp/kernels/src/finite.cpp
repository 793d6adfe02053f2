/*
 * Screens arrays of doubles in single passes that can stop early.
 */
#include "velmora/kernels/finite.hpp"

#include <cmath>

namespace velmora::kernels {

NonFinite find_non_finite(const double* v, std::size_t n, double limit) {
    bool too_large = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[i];
        if (std::isnan(x)) return NonFinite::missing;
        // The scan goes on because a later NaN takes precedence over a value beyond the limit.
        if (std::fabs(x) > limit) too_large = true;
    }
    return too_large ? NonFinite::too_large : NonFinite::none;
}

// NaN is skipped, and infinities pass because floor leaves them unchanged.
bool all_whole(const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(v[i]) && v[i] != std::floor(v[i])) return false;
    return true;
}

}  // namespace velmora::kernels
