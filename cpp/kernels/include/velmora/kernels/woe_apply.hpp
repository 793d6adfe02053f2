// Raw values to WOE over fitted bins: missing first, then special values, then
// the right-closed bin of the value (bin i holds e(i-1) < v <= e(i)).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::kernels {

struct WoeLookup {
    std::vector<double> edges;      // inner cut points in stored order
    std::vector<double> bin_woe;    // edges.size() + 1 entries: the WOE of each bin (a default where none)
    std::vector<double> sv_values;  // special values, ascending and distinct, none NaN
    std::vector<double> sv_woe;     // their WOE
    double missing_woe = 0.0;       // WOE of NaN

    // Sorts the special values (with their WOE) ascending.
    void finish();
};

// The number of cut points before which `x` would be inserted, left of equal
// ones: the binary search of bisect.bisect_left, midpoint for midpoint, so the
// answer is the same for cut points that are not in order.
std::size_t bisect_left(const double* a, std::size_t k, double x);

// True when edges[0..k) never decrease and hold no NaN.
bool edges_sorted(const double* edges, std::size_t k);

// out[i] = the WOE of x[i] in one pass: NaN takes missing_woe, a special value
// its own WOE, anything else the WOE of its bin (-inf the lowest, +inf the highest).
void apply_woe(const double* x, std::size_t n, const WoeLookup& t, double* out);

// out[i] = table[codes[i]], or missing for a negative code.
void take_woe(const std::int64_t* codes, std::size_t n, const double* table, double missing, double* out);

}  // namespace velmora::kernels
