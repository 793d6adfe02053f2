// Memory for the arrays of one call that grow with the rows (sorted copies, flags,
// result columns), taken from the system in one piece per array and given back whole.
//
// A block of kLargeBlock bytes or more is mapped on its own, aligned to 2 MiB and
// advised to be backed by huge pages where the system allows it: then touching it
// costs one page fault per 2 MiB instead of one per 4 KiB. (The allocator's own large
// blocks start a few bytes past a page boundary and are returned to the system when
// freed, so each call that makes one pays its faults again, mostly in small pages.)
// Smaller blocks come from the ordinary heap.
#pragma once
#include <cstddef>
#include <utility>

namespace velmora::kernels {

constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

// At least `bytes` bytes aligned to 64; std::bad_alloc when none are left.
void* block_alloc(std::size_t bytes);
// Gives back a block of block_alloc(bytes); a null pointer is ignored.
void block_free(void* p, std::size_t bytes) noexcept;
// The bytes that block_alloc(bytes) takes from the system.
std::size_t block_footprint(std::size_t bytes);

// An array of n values of a plain type in one such block, its values undefined.
template <class T>
class BlockArray {
public:
    BlockArray() = default;
    explicit BlockArray(std::size_t n) : data_(static_cast<T*>(block_alloc(n * sizeof(T)))), size_(n) {}
    BlockArray(BlockArray&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    BlockArray& operator=(BlockArray&& o) noexcept {
        if (this != &o) {
            block_free(data_, size_ * sizeof(T));
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    BlockArray(const BlockArray&) = delete;
    BlockArray& operator=(const BlockArray&) = delete;
    ~BlockArray() { block_free(data_, size_ * sizeof(T)); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    // Hands the block over to the caller, who gives it back with block_free(p, size() * sizeof(T)).
    T* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace velmora::kernels
