// Mapping WOE onto rows: each row's bin by a search over sorted inner edges, the
// bin's WOE, and per-bin tallies for the mapping checks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// The bins of one variable: inner edges c[0] < ... < c[m-1] (the outer ends are
// minus and plus infinity), so m + 1 bins numbered 0..m from the lowest up.
// Right-closed bins (c[j-1], c[j]] take a value v into bin #{c < v}; left-closed
// bins [c[j-1], c[j]) into bin #{c <= v}. Infinite values land in the outermost
// bin on their side.
struct WoeBins {
    const double* inner_edges = nullptr;
    std::size_t n_inner = 0;
    bool right_closed = true;
    const double* bin_woe = nullptr;  // n_inner + 1 values, NaN for a bin without WOE
};

// How the value searched for is formed from a row's raw value.
struct WoeKey {
    bool round = true;       // round to `decimals` (>= 0) as numpy.round does (else use the value as it is)
    int decimals = 5;
    double fill = -999999;   // value searched for a missing (NaN) row
};

// Per-bin tallies, caller-owned arrays of n_inner + 1 entries, filled by the kernel:
// rows per bin, and the smallest and largest raw value (missing values skipped;
// NaN when the bin has no raw value).
struct WoeTally {
    std::int64_t* count = nullptr;
    double* raw_min = nullptr;
    double* raw_max = nullptr;
};

// One pass over n rows. `raw` holds the rows' values (NaN = missing); `key`, when
// not null, holds the values to search already formed (rounded and filled), and
// `how` is then not used. Writes each row's WOE into out_woe and, when out_bin is
// not null, its bin number into out_bin. Returns the number of bins that hold at
// least one raw value (0: every row is missing).
std::size_t map_woe_rows(const double* raw, const double* key, std::size_t n, const WoeKey& how, const WoeBins& bins,
                  double* out_woe, std::int64_t* out_bin, const WoeTally& tally);

// Whether a WOE trend runs one way: the values other than NaN, in order, never
// step down (b - a >= 0 for each step) or never step up (b - a <= 0); a step of
// NaN (inf - inf) is neither. Fewer than two values run one way.
bool trend_monotone(const double* values, std::size_t n);

}  // namespace velmora::kernels
