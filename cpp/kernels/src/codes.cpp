/*
 * Works on columns of int32 codes: widens them through a lookup table, tests their order, and
 * checks that rows with the same key hold the same text. The text check keeps what it has learned
 * in the caller's first, seen and seen_len, so successive calls can check a column piece by piece.
 */
#include "velmora/kernels/codes.hpp"

#include <cstring>

namespace velmora::kernels {

void widen_codes(const std::int32_t* codes, std::size_t n, const std::int64_t* map, std::int64_t* out) {
    // Each code must be a valid index into map; the cast would turn a negative one into a huge
    // index.
    for (std::size_t i = 0; i < n; ++i) out[i] = map[static_cast<std::size_t>(codes[i])];
}

bool codes_ascending(const std::int32_t* codes, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
        if (codes[i] < codes[i - 1]) return false;
    return true;
}

namespace {

// The first row of a key stores its text, and later rows are compared with it. A negative first[k]
// marks key k as unseen, so first must start out negative. Because seen holds pointers into data,
// earlier buffers must outlive later calls.
template <class Offset>
bool follow(const char* data, std::size_t data_size, const Offset* offsets, std::size_t n, const std::int32_t* keys,
            std::int64_t row0, std::int64_t* first, const char** seen, std::int64_t* seen_len) {
    if (n > 0 && offsets[0] < 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
        // Checked before the text is read: offsets 0, 3, 2 fail at the second row because 2 < 3.
        if (offsets[i + 1] < offsets[i] || static_cast<std::uint64_t>(offsets[i + 1]) > data_size) return false;
        const char* text = data + offsets[i];
        const auto len = static_cast<std::int64_t>(offsets[i + 1] - offsets[i]);
        const std::int32_t k = keys[i];
        if (first[k] < 0) {
            first[k] = row0 + static_cast<std::int64_t>(i);
            seen[k] = text;
            seen_len[k] = len;
        } else if (seen_len[k] != len || (len > 0 && std::memcmp(seen[k], text, static_cast<std::size_t>(len)) != 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool texts_follow_keys(const char* data, std::size_t data_size, const std::int32_t* offsets, std::size_t n,
                       const std::int32_t* keys, std::int64_t row0, std::int64_t* first, const char** seen,
                       std::int64_t* seen_len) {
    return follow(data, data_size, offsets, n, keys, row0, first, seen, seen_len);
}
bool texts_follow_keys(const char* data, std::size_t data_size, const std::int64_t* offsets, std::size_t n,
                       const std::int32_t* keys, std::int64_t row0, std::int64_t* first, const char** seen,
                       std::int64_t* seen_len) {
    return follow(data, data_size, offsets, n, keys, row0, first, seen, seen_len);
}

}  // namespace velmora::kernels
