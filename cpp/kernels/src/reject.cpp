/*
 * Row-by-row arithmetic that turns scores and probabilities into labels, weights and rates. The
 * two ratio weightings clip first and divide by the mean afterwards, so finished weights can lie
 * outside lo and hi.
 */
#include "velmora/kernels/reject.hpp"
#include "numeric.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace velmora::kernels {

namespace {

// Clipping that leaves a missing value missing, as numpy's clip does.
inline double clip(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Divides every value by the arithmetic mean of all of them.
void divide_by_mean(double* w, std::size_t n) {
    // One NaN weight makes the mean, and with it every weight, NaN.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += w[i];
    const double mean = sum / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) w[i] /= mean;
}

}  // namespace

// A score equal to the cutoff, or NaN, gets 0.
void cutoff_labels(const double* score, std::size_t n, double cutoff, std::int64_t* labels) {
    for (std::size_t i = 0; i < n; ++i) labels[i] = score[i] < cutoff ? 1 : 0;
}

// For y = 1 the weight is p * factor, for y = 0 it is (1 - p) * factor: p = 0.3, y = 0, factor 2
// give 1.4.
void fuzzy_weights(const double* p, const double* y, std::size_t n, double factor, double* weights) {
    for (std::size_t i = 0; i < n; ++i) weights[i] = (p[i] * y[i] + (1.0 - p[i]) * (1.0 - y[i])) * factor;
}

void complement(const double* p, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 1.0 - p[i];
}

void parcel_rates_by_band(const double* band, std::size_t n, const double* parcel_no, const double* parcel_rate,
                          std::size_t n_parcels, double fill, double* out) {
    // Parcel numbers are small whole numbers: a direct table by number.
    std::vector<double> table;
    for (std::size_t k = 0; k < n_parcels; ++k) {
        const double no = parcel_no[k];
        // The negated test also drops NaN, and the upper limit bounds the table's size.
        if (!(no >= 0.0) || no != std::floor(no) || no > 1e9) continue;
        const std::size_t j = static_cast<std::size_t>(no);
        // Numbers skipped over hold NaN and so end up as `fill`; of duplicate numbers the last
        // rate stays.
        if (j >= table.size()) table.resize(j + 1, kNaN);
        table[j] = parcel_rate[k];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double b = band[i];
        double r = kNaN;
        if (b >= 0.0 && b == std::floor(b) && b < static_cast<double>(table.size()))
            r = table[static_cast<std::size_t>(b)];
        out[i] = std::isnan(r) ? fill : r;
    }
}

void density_ratio_weights(const double* log_num, const double* log_den, std::size_t n, double lo, double hi,
                           double* w) {
    // Subtracting the logs before exp keeps ratios of tiny densities: -1000 and -1001 give e,
    // though exp(-1000) alone underflows to 0.
    for (std::size_t i = 0; i < n; ++i) w[i] = clip(std::exp(log_num[i] - log_den[i]), lo, hi);
    divide_by_mean(w, n);
}

void odds_weights(const double* p, std::size_t n, double eps, double lo, double hi, double* w) {
    // At p = 1 the denominator is just eps.
    for (std::size_t i = 0; i < n; ++i) w[i] = clip(p[i] / (1.0 - p[i] + eps), lo, hi);
    divide_by_mean(w, n);
}

void mean_of_two(const double* a, const double* b, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = (a[i] + b[i]) / 2.0;
}

}  // namespace velmora::kernels
