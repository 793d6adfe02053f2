#include "velmora/kernels/codes.hpp"

namespace velmora::kernels {

void widen_codes(const std::int32_t* codes, std::size_t n, const std::int64_t* map, std::int64_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = map[static_cast<std::size_t>(codes[i])];
}

bool codes_ascending(const std::int32_t* codes, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
        if (codes[i] < codes[i - 1]) return false;
    return true;
}

}  // namespace velmora::kernels
