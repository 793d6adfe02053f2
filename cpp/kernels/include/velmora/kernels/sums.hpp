// The order in which numpy adds up a contiguous float64 array. Releases differ:
// some add pairwise sums of blocks of 8192 values in turn, others take one
// pairwise sum of the whole array. The kernels that give numpy's sums take the
// order as a parameter; the glue finds out which one the installed numpy uses.
#pragma once
#include <cstdint>

namespace velmora::kernels {

// One pairwise sum of the whole array.
constexpr std::int64_t kWholeArray = 0;
// The block of numpy's buffered reductions.
constexpr std::int64_t kNumpyBlock = 8192;

// numpy's sum of a[0..n) in the order `block` gives: pairwise sums of blocks of
// `block` values added in turn, or one pairwise sum of all (kWholeArray).
double float64_sum(const double* a, std::int64_t n, std::int64_t block);

}  // namespace velmora::kernels
