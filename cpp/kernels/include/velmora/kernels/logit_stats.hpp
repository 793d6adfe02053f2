// Likelihood statistics of a fitted two-class logistic model on a sample.
#pragma once
#include <cstddef>

namespace velmora::kernels {

// Probabilities are clipped into [1e-15, 1 - 1e-15] before their logarithms are taken,
// so a model that is certain and wrong costs ln(1e-15) per row instead of -inf.
inline constexpr double kProbFloor = 1e-15;
inline constexpr double kProbCeil = 1.0 - 1e-15;

// Bernoulli log-likelihood: sum of y*ln(p) + (1-y)*ln(1-p) over the n rows, natural
// logarithms, p clipped as above. A NaN in y or p gives NaN.
double bernoulli_log_likelihood(const double* y, const double* p, std::size_t n);

// Information matrix of the logistic model at the probabilities p: X' diag(w) X with
// w = p*(1-p) and X the design matrix [1, x] (a column of ones, then the m columns of x).
// `x` is n rows by m columns, row-major. `out` receives (m+1)*(m+1) doubles, row-major
// and symmetric. The rows of X are weighted directly; no n-by-n matrix is formed.
void logit_information(const double* x, const double* p, std::size_t n, std::size_t m, double* out);

}  // namespace velmora::kernels
