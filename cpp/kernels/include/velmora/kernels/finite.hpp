// Whether a column of doubles holds only finite values of a given size, in one
// pass: the reason a library that takes only such values refuses a column.
#pragma once
#include <cstddef>

namespace velmora::kernels {

enum class NonFinite {
    none,      // every value is a number no larger in size than the limit
    missing,   // a NaN (whatever else the column holds)
    too_large  // no NaN, but an infinity or a finite value larger in size than the limit
};

// What v[0..n) holds beyond finite values of size at most `limit` (the largest
// double for a library that reads doubles, the largest float for one that reads
// floats). A NaN is reported before an infinity, as the libraries report them.
NonFinite find_non_finite(const double* v, std::size_t n, double limit);

// Whether every value of v[0..n) that is a number is a whole number (NaN is skipped).
bool all_whole(const double* v, std::size_t n);

}  // namespace velmora::kernels
