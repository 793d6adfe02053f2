// Per-row work of the column binners: rounding and filling a column, turning
// category codes into bin positions, and each row's entries of per-bin tables.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// 10^n (n >= 0) as numpy computes it for its decimal rounding: an exact table up
// to 1e8, then repeated multiplication from 1e9.
double power_of_ten(int n);

// numpy's decimal rounding of a float64: x * 10^d, round half to even, / 10^d
// (for d < 0: x / 10^-d, round, * 10^-d). Matches numpy.round / Series.round,
// except where numpy's rounding overflows: a finite value that it makes infinite
// (x * 10^d beyond the largest double) has no decimals and is kept as it is.
double round_decimals(double x, int decimals);

// out[i] = round_decimals(x[i]), with missing values (NaN) replaced by `fill`.
void round_fill(const double* x, std::size_t n, int decimals, double fill, double* out);

// Rounds the non-missing values into out[0..kept) in row order and sets keep[i]
// to whether row i is kept. Returns the number kept.
std::size_t round_dropna(const double* x, std::size_t n, int decimals, double* out, bool* keep);

// Widens category codes (-1 for "no category") into bin positions. Returns the
// number of rows without a category.
std::size_t codes_to_positions(const std::int8_t* codes, std::size_t n, std::int64_t* pos);
std::size_t codes_to_positions(const std::int16_t* codes, std::size_t n, std::int64_t* pos);
std::size_t codes_to_positions(const std::int32_t* codes, std::size_t n, std::int64_t* pos);
std::size_t codes_to_positions(const std::int64_t* codes, std::size_t n, std::int64_t* pos);

// Gives every row without a position (pos[i] < 0) the outermost bin on its side of
// the cut: values at or below `lowest_edge` the lowest interval, others the
// highest one. Bins are numbered from the lowest interval up when
// `lowest_first`, else from the highest down; there are `nbins` of them.
// Rows whose value is missing, or any row when nbins is 0, keep -1. Returns the
// number of rows still without a position.
std::size_t place_outside_rows(const double* values, std::size_t n, double lowest_edge, std::int64_t nbins,
                               bool lowest_first, std::int64_t* pos);

// Category codes of the same categories in reverse order: out[i] = k - 1 - codes[i],
// with -1 ("no category") kept.
void mirror_codes(const std::int8_t* codes, std::size_t n, std::int64_t k, std::int8_t* out);
void mirror_codes(const std::int16_t* codes, std::size_t n, std::int64_t k, std::int16_t* out);
void mirror_codes(const std::int32_t* codes, std::size_t n, std::int64_t k, std::int32_t* out);
void mirror_codes(const std::int64_t* codes, std::size_t n, std::int64_t k, std::int64_t* out);

// Category codes of pandas' cut of float64 values on increasing float64 edges
// e[0..m) (m >= 2, no NaN among them), labelled by its own intervals: a row's
// position is the number of edges below its value (`right`: intervals closed on
// the right) or at or below it (closed on the left), as numpy's searchsorted
// counts them (a missing value counts every edge); with `include_lowest`, a
// value equal to e[0] takes position 1. Positions 0 and m (below or above every
// interval) and missing values get code -1, the others position - 1.
void cut_codes(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
               std::int8_t* out);
void cut_codes(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
               std::int16_t* out);
void cut_codes(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
               std::int32_t* out);
void cut_codes(const double* x, std::size_t n, const double* e, std::size_t m, bool right, bool include_lowest,
               std::int64_t* out);

// The entries of two per-bin tables for every row: out0[i] = table0[b] and
// out1[i] = table1[b] for the bin b = bins[i] in [0, nbins); uses[b] (zeroed here)
// counts the rows of bin b. A row with another bin is left unwritten. A null out1
// writes the first table only. Plain pointer
// copies: the caller owns whatever the pointers stand for. Returns the number of
// rows left unwritten.
std::size_t pointers_by_bin(const std::int8_t* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                            const void* const* table1, const void** out0, const void** out1, std::int64_t* uses);
std::size_t pointers_by_bin(const std::int16_t* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                            const void* const* table1, const void** out0, const void** out1, std::int64_t* uses);
std::size_t pointers_by_bin(const std::int32_t* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                            const void* const* table1, const void** out0, const void** out1, std::int64_t* uses);
std::size_t pointers_by_bin(const std::int64_t* bins, std::size_t n, std::int64_t nbins, const void* const* table0,
                            const void* const* table1, const void** out0, const void** out1, std::int64_t* uses);

// The first row, from `from` on, whose item is not the one expected for its bin:
// items[i] != expected[b] for b = bins[i], or a bin outside [0, nbins). Returns n
// when every row holds its bin's item. Plain pointer comparisons: no item is read.
template <class Bin>
std::size_t first_unexpected_item(const Bin* bins, std::size_t n, std::size_t from, std::int64_t nbins,
                                  const void* const* expected, const void* const* items);

// Whether every row holds the text of its bin, for texts held as one run of bytes:
// row i holds data[start(i), start(i + 1)), start(i) being the offset of `width`
// bytes (4 or 8) at offsets + i * width, and bin b's text is
// label_data[label_start[b], label_start[b + 1]). False for a bin outside
// [0, nbins) and for offsets out of order, negative or past `data_size` (nothing is
// read outside the buffers).
template <class Bin>
bool texts_match_bins(const unsigned char* offsets, std::size_t width, const char* data, std::size_t data_size,
                      const Bin* bins, std::size_t n, std::int64_t nbins, const char* label_data,
                      const std::int64_t* label_start);

// Whether every value is missing (NaN); true for no value.
bool all_missing(const double* x, std::size_t n);

// The smallest and the largest of the values a rounding kernel wrote, missing values
// (NaN) left out: +inf and -inf when it wrote none.
struct ValueRange {
    double lo;
    double hi;
};

// round_fill and round_dropna that also give the range of the values written, found
// in the same pass.
ValueRange round_fill_range(const double* x, std::size_t n, int decimals, double fill, double* out);
ValueRange round_dropna_range(const double* x, std::size_t n, int decimals, double* out, bool* keep,
                              std::size_t& kept);

}  // namespace velmora::kernels
