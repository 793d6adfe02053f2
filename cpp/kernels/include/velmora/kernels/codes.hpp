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

}  // namespace velmora::kernels
