/*
 * Hands out aligned memory blocks, small ones from the heap and those from kLargeBlock bytes up
 * aligned to huge pages, mapped directly on Linux. Both sides choose the route from the byte count
 * alone, so block_free must get the same count as block_alloc. block_footprint gives the rounded
 * size.
 */
#include "velmora/kernels/blocks.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora::kernels {

namespace {

constexpr std::size_t kBlockAlign = 64;
constexpr std::size_t kBlockHugePage = std::size_t(2) << 20;

// Rounds up to a multiple of to: 130 with 64 gives 192.
std::size_t block_round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

std::size_t block_footprint(std::size_t bytes) {
    return bytes < kLargeBlock ? block_round_up(bytes == 0 ? 1 : bytes, kBlockAlign) : block_round_up(bytes, kBlockHugePage);
}

#if defined(__linux__)

void* block_alloc(std::size_t bytes) {
    if (bytes < kLargeBlock) {
        // aligned_alloc wants a size that is a multiple of the alignment; zero bytes still take
        // one unit.
        void* p = std::aligned_alloc(kBlockAlign, block_round_up(bytes == 0 ? 1 : bytes, kBlockAlign));
        if (!p) throw std::bad_alloc();
        return p;
    }
    const std::size_t len = block_round_up(bytes, kBlockHugePage);
    // Map one huge page more than needed and give back what lies outside the aligned span.
    void* raw = mmap(nullptr, len + kBlockHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // For 4 MiB mapped at 5 MiB, the block starts at 6 MiB, and 1 MiB is given back on each side.
    const std::uintptr_t aligned = block_round_up(start, kBlockHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + len, end = start + len + kBlockHugePage;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    void* p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(p, len, MADV_HUGEPAGE);  // advice only: without huge pages the block works as well
#endif
    return p;
}

void block_free(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kLargeBlock)
        std::free(p);
    else
        munmap(p, block_round_up(bytes, kBlockHugePage));
}

#else

void* block_alloc(std::size_t bytes) {
    const std::size_t align = bytes < kLargeBlock ? kBlockAlign : kBlockHugePage;
    return ::operator new(block_round_up(bytes == 0 ? 1 : bytes, align), std::align_val_t(align));
}

void block_free(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    ::operator delete(p, std::align_val_t(bytes < kLargeBlock ? kBlockAlign : kBlockHugePage));
}

#endif

}  // namespace velmora::kernels
