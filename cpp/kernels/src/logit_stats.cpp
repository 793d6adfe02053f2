/*
 * Sums the Bernoulli log-likelihood of outcomes under given probabilities, and separately builds
 * the logit information matrix, the sum of p(1-p)zz' over rows, with an intercept put before the m
 * predictors.
 */
#include "velmora/kernels/logit_stats.hpp"

#include <cmath>
#include <vector>

namespace velmora::kernels {

namespace {

// numpy.clip's result: NaN stays NaN.
inline double clip_prob(double p) {
    if (p < kProbFloor) return kProbFloor;
    if (p > kProbCeil) return kProbCeil;
    return p;
}

}  // namespace

double bernoulli_log_likelihood(const double* y, const double* p, std::size_t n) {
    // Four partial sums keep the rounding error of long samples small.
    double acc[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::size_t j = 0; j < 4; ++j) {
            // Without the clip, y = 0 with p = 0 would give 0 * -inf, a NaN that spoils the whole
            // sum.
            const double q = clip_prob(p[i + j]);
            acc[j] += y[i + j] * std::log(q) + (1.0 - y[i + j]) * std::log(1.0 - q);
        }
    // The last n % 4 rows go to acc[0]: with n = 6, rows 4 and 5.
    for (; i < n; ++i) {
        const double q = clip_prob(p[i]);
        acc[0] += y[i] * std::log(q) + (1.0 - y[i]) * std::log(1.0 - q);
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// x is row-major with m values per row; out must have room for (m + 1) * (m + 1) doubles.
void logit_information(const double* x, const double* p, std::size_t n, std::size_t m, double* out) {
    const std::size_t k = m + 1;
    for (std::size_t i = 0; i < k * k; ++i) out[i] = 0.0;
    std::vector<double> z(k);
    // Set once, since the row loop overwrites only z[1] onwards.
    z[0] = 1.0;
    for (std::size_t r = 0; r < n; ++r) {
        const double w = p[r] * (1.0 - p[r]);
        const double* row = x + r * m;
        for (std::size_t c = 0; c < m; ++c) z[c + 1] = row[c];
        // Upper triangle only; mirrored below.
        for (std::size_t a = 0; a < k; ++a) {
            const double wa = w * z[a];
            double* dst = out + a * k;
            for (std::size_t b = a; b < k; ++b) dst[b] += wa * z[b];
        }
    }
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = a + 1; b < k; ++b) out[b * k + a] = out[a * k + b];
}

}  // namespace velmora::kernels
