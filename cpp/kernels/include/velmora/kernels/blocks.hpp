// Memory for the arrays of one call that grow with the rows (sorted copies, flags,
// result columns), taken from the system in one piece per array and given back whole.
//
// A block of kLargeBlock bytes or more is mapped on its own, aligned to 2 MiB and
// advised to be backed by huge pages where the system allows it: then touching it
// costs one page fault per 2 MiB instead of one per 4 KiB. (malloc's own large
// blocks start a few bytes past a page boundary and are returned to the system when
// freed, so each call that makes one pays its faults again, mostly in small pages.)
// Smaller blocks come from the ordinary heap.
#pragma once
#include <cstddef>

namespace velmora::kernels {

constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

// At least `bytes` bytes aligned to 64; std::bad_alloc when none are left.
void* block_alloc(std::size_t bytes);
// Gives back a block of block_alloc(bytes); a null pointer is ignored.
void block_free(void* p, std::size_t bytes) noexcept;
// The bytes that block_alloc(bytes) takes from the system.
std::size_t block_footprint(std::size_t bytes);

}  // namespace velmora::kernels
