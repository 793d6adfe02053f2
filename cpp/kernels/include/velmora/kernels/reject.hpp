// Row arithmetic of reject inference and covariate-shift weights: score cutoff
// labels, fuzzy weights and targets, parcel-rate lookup, and the clipped,
// mean-normalised sample weights.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// labels[i] = 1 when score[i] < cutoff, else 0 (a missing score compares false).
void cutoff_labels(const double* score, std::size_t n, double cutoff, std::int64_t* labels);

// Weight of an approved row: (p * y + (1 - p) * (1 - y)) * factor, in that order
// of operations; a missing score or target gives a missing weight.
void fuzzy_weights(const double* p, const double* y, std::size_t n, double factor, double* weights);

// Inferred target of a rejected row: 1 - p.
void complement(const double* p, std::size_t n, double* out);

// Rate of each rejected row's band: out[i] = rate of the parcel whose number
// equals band[i]; a missing band, a band that no parcel has, or a missing rate
// gives `fill`. `parcel_no` holds the parcel numbers (whole, non-negative) and
// `parcel_rate` their rates, `n_parcels` of each.
void parcel_rates_by_band(const double* band, std::size_t n, const double* parcel_no, const double* parcel_rate,
                          std::size_t n_parcels, double fill, double* out);

// w[i] = exp(log_num[i] - log_den[i]), clipped to [lo, hi], then divided by
// the mean of the clipped values.
void density_ratio_weights(const double* log_num, const double* log_den, std::size_t n, double lo, double hi,
                           double* w);

// w[i] = p[i] / (1 - p[i] + eps), clipped to [lo, hi], then divided by the mean
// of the clipped values.
void odds_weights(const double* p, std::size_t n, double eps, double lo, double hi, double* w);

// out[i] = (a[i] + b[i]) / 2.
void mean_of_two(const double* a, const double* b, std::size_t n, double* out);

}  // namespace velmora::kernels
