// Codes of a column renumbered through a table.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// out[i] = map[codes[i]] for every row: narrow codes in [0, size of map) to
// wide ones, renumbered on the way.
void widen_codes(const std::int32_t* codes, std::size_t n, const std::int64_t* map, std::int64_t* out);

// Whether codes[0..n) never decrease (the rows come group after group).
bool codes_ascending(const std::int32_t* codes, std::size_t n);

// Whether the rows of each key hold one text: row i's text is the bytes
// data[offsets[i] .. offsets[i + 1]) and its key keys[i] (in [0, size of first)).
// first[k] is the row where key k's text was first seen (-1: not yet; kept from
// one call to the next, so that texts held in several pieces are checked piece
// by piece, `row0` numbering this piece's first row), and `seen` points at that
// text's bytes and length. False at the first row whose text differs from its
// key's, or whose offsets do not describe bytes of data[0 .. data_size).
bool texts_follow_keys(const char* data, std::size_t data_size, const std::int32_t* offsets, std::size_t n,
                       const std::int32_t* keys, std::int64_t row0, std::int64_t* first, const char** seen,
                       std::int64_t* seen_len);
bool texts_follow_keys(const char* data, std::size_t data_size, const std::int64_t* offsets, std::size_t n,
                       const std::int32_t* keys, std::int64_t row0, std::int64_t* first, const char** seen,
                       std::int64_t* seen_len);

}  // namespace velmora::kernels
