#include "velmora/kernels/group_stats.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora::kernels {

namespace {

// Puts the order statistics k[0] < k[1] < ... (positions in [lo, hi)) in place,
// halving the list of positions at each step.
void multiselect(double* base, std::int64_t lo, std::int64_t hi, const std::int64_t* k, std::int64_t nk) {
    while (nk > 0 && hi - lo > 1) {
        const std::int64_t mid = nk / 2;
        const std::int64_t kk = k[mid];
        std::nth_element(base + lo, base + kk, base + hi);
        multiselect(base, lo, kk, k, mid);
        lo = kk + 1;
        k += mid + 1;
        nk -= mid + 1;
    }
}

// The statistics of one pool of values x[0..n) in row order (NaN: missing).
// x is reordered.
void describe_values(double* x, std::int64_t n, const double* probs, std::int64_t n_probs, double* row,
                     std::int64_t* select, std::int64_t block) {
    // Mean and variance as pandas' nanops compute them: missing values read as 0
    // in numpy's sums, the squared deviations of missing values as 0.
    const double sum = numpy_sum(x, n, [](double v) { return v == v ? v : 0.0; }, block);
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < n; ++i) count += x[i] == x[i];
    const double cnt = static_cast<double>(count);
    row[0] = cnt;
    row[1] = count > 0 ? sum / cnt : kNaN;
    if (count > 1) {
        const double avg = sum / cnt;
        const double sq = numpy_sum(x, n, [avg](double v) {
            if (v != v) return 0.0;
            const double d = avg - v;
            return d * d;
        }, block);
        row[2] = std::sqrt(sq / (cnt - 1.0));
    } else {
        row[2] = kNaN;
    }
    // Finite values whose sum or squared deviations overflow (beyond the largest double
    // in all): the same computation on the values scaled by a power of two, an exact
    // scaling, and its result scaled back. The mean takes 2^-64, as the gains tables'
    // mean scores do; the deviations 2^-560, under which no square of the difference of
    // two finite values overflows, and whose squares' factor 2^-1120 has the exact
    // square root 2^-560.
    if (count > 0 && (!std::isfinite(row[1]) || (count > 1 && !std::isfinite(row[2])))) {
        bool finite = true;
        for (std::int64_t i = 0; i < n; ++i) finite = finite && !std::isinf(x[i]);
        if (finite && !std::isfinite(row[1])) {
            const double scaled = numpy_sum(x, n, [](double v) { return v == v ? std::ldexp(v, -64) : 0.0; }, block);
            row[1] = std::ldexp(scaled / cnt, 64);
        }
        if (finite && count > 1 && !std::isfinite(row[2])) {
            const double avg = numpy_sum(x, n, [](double v) { return v == v ? std::ldexp(v, -560) : 0.0; }, block) / cnt;
            const double sq = numpy_sum(x, n, [avg](double v) {
                if (v != v) return 0.0;
                const double d = avg - std::ldexp(v, -560);
                return d * d;
            }, block);
            row[2] = std::ldexp(std::sqrt(sq / (cnt - 1.0)), 560);
        }
    }
    double* q = row + 4;
    double& max_out = row[4 + n_probs];
    if (count == 0) {
        row[3] = kNaN;
        for (std::int64_t j = 0; j < n_probs; ++j) q[j] = kNaN;
        max_out = kNaN;
        return;
    }
    // The non-missing values, in place.
    std::int64_t m = 0;
    for (std::int64_t i = 0; i < n; ++i)
        if (x[i] == x[i]) x[m++] = x[i];
    double lo = x[0], hi = x[0];
    for (std::int64_t i = 1; i < m; ++i) {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    row[3] = lo;
    max_out = hi;

    // numpy's linear percentiles: virtual index (n - 1) * p between the order
    // statistics floor and floor + 1; at or past the last index both are the
    // last value (and the weight is reckoned from index -1, as numpy does).
    std::int64_t n_sel = 0;
    for (std::int64_t j = 0; j < n_probs; ++j) {
        const double vi = static_cast<double>(m - 1) * probs[j];
        if (vi >= static_cast<double>(m - 1)) {
            select[n_sel++] = m - 1;
        } else if (vi < 0) {
            select[n_sel++] = 0;
        } else {
            const auto prev = static_cast<std::int64_t>(std::floor(vi));
            select[n_sel++] = prev;
            select[n_sel++] = prev + 1;
        }
    }
    std::sort(select, select + n_sel);
    n_sel = std::unique(select, select + n_sel) - select;
    multiselect(x, 0, m, select, n_sel);
    for (std::int64_t j = 0; j < n_probs; ++j) {
        const double vi = static_cast<double>(m - 1) * probs[j];
        std::int64_t prev, next;
        double gamma;
        if (vi >= static_cast<double>(m - 1)) {
            prev = next = m - 1;
            gamma = vi - (-1.0);
        } else if (vi < 0) {
            prev = next = 0;
            gamma = vi;
        } else {
            prev = static_cast<std::int64_t>(std::floor(vi));
            next = prev + 1;
            gamma = vi - static_cast<double>(prev);
        }
        const double a = x[prev], b = x[next];
        const double diff = b - a;
        q[j] = gamma >= 0.5 ? b - diff * (1 - gamma) : a + diff * gamma;
    }
}

}  // namespace

namespace {

template <class Code>
void rows_by_code(const Code* codes, std::int64_t n_rows, std::int64_t n_groups, std::int64_t* offsets,
                  std::int64_t* order) {
    std::fill(offsets, offsets + n_groups + 1, 0);
    if (codes == nullptr) {
        if (n_groups < 1) return;
        for (std::int64_t i = 0; i < n_rows; ++i) order[i] = i;
        for (std::int64_t g = 1; g <= n_groups; ++g) offsets[g] = n_rows;
        return;
    }
    for (std::int64_t i = 0; i < n_rows; ++i) {
        const std::int64_t c = static_cast<std::int64_t>(codes[i]);
        if (c >= 0 && c < n_groups) ++offsets[c + 1];
    }
    for (std::int64_t g = 0; g < n_groups; ++g) offsets[g + 1] += offsets[g];
    std::vector<std::int64_t> next(offsets, offsets + n_groups);
    for (std::int64_t i = 0; i < n_rows; ++i) {
        const std::int64_t c = static_cast<std::int64_t>(codes[i]);
        if (c >= 0 && c < n_groups) order[next[c]++] = i;
    }
}

}  // namespace

void group_row_order(const std::int64_t* codes, std::int64_t n_rows, std::int64_t n_groups, std::int64_t* offsets,
                     std::int64_t* order) {
    rows_by_code(codes, n_rows, n_groups, offsets, order);
}

void group_row_order(const std::int32_t* codes, std::int64_t n_rows, std::int64_t n_groups, std::int64_t* offsets,
                     std::int64_t* order) {
    rows_by_code(codes, n_rows, n_groups, offsets, order);
}

void describe_pools(const PoolDescribeInput& in, double* out, double* scratch, std::int64_t* select) {
    const std::int64_t width = describe_width(in.n_probs);
    std::vector<std::vector<std::int64_t>> members(static_cast<std::size_t>(in.n_pools));
    for (std::int64_t c = 0; c < in.n_columns; ++c) members[static_cast<std::size_t>(in.pool_of[c])].push_back(c);
    for (std::int64_t a = 0; a < in.n_pools; ++a) {
        const auto& cols = members[static_cast<std::size_t>(a)];
        for (std::int64_t g = 0; g < in.n_groups; ++g) {
            const std::int64_t* rows = in.order + in.offsets[g];
            const std::int64_t m = in.offsets[g + 1] - in.offsets[g];
            std::int64_t len = 0;
            for (std::int64_t c : cols) {
                const double* col = in.columns[c];
                for (std::int64_t i = 0; i < m; ++i) scratch[len++] = col[rows[i]];
            }
            describe_values(scratch, len, in.probs, in.n_probs, out + (g * in.n_pools + a) * width, select,
                            in.sum_block);
        }
    }
}

}  // namespace velmora::kernels
