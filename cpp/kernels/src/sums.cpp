/*
 * Sums n doubles through numpy_sum with an identity mapping, passing block on unchanged.
 */
#include "velmora/kernels/sums.hpp"
#include "numeric.hpp"

namespace velmora::kernels {

double float64_sum(const double* a, std::int64_t n, std::int64_t block) {
    return numpy_sum(a, n, [](double v) { return v; }, block);
}

}  // namespace velmora::kernels
