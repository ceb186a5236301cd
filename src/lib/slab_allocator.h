#pragma once
// An allocator that serves small blocks from slabs of 64 KiB, for a container that is filled at
// one end and emptied from the other (a deque used as a queue). Each slab goes back to the heap
// as soon as its last block is freed, in one piece that later allocations of any size can use;
// small blocks freed one by one between blocks that stay leave holes only their own size fits.
// Blocks are taken from a slab in order and never reused inside it: a slab filled and emptied at
// random holds its memory until all its blocks are freed.
#include <cstddef>
#include <memory>
#include <type_traits>

// Under AddressSanitizer every block is a heap allocation of its own, for the sanitizer to check.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_SLABS_POOLED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_SLABS_POOLED 0
#endif
#endif
#ifndef CORVANE_SLABS_POOLED
#define CORVANE_SLABS_POOLED 1
#endif

namespace corvane::lib {

class SlabPool {
  public:
    static constexpr bool pooled = CORVANE_SLABS_POOLED;

    SlabPool() = default;
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;
    ~SlabPool();

    void* allocate(std::size_t bytes);
    void deallocate(void* block, std::size_t bytes) noexcept;

    // Slabs currently held (for tests).
    std::size_t slabs() const { return slabs_; }

  private:
    struct Slab;
    Slab* current_ = nullptr;
    std::size_t used_ = 0;
    std::size_t slabs_ = 0;
};

// Copies share one pool; the pool lives while any copy does.
template <class T> class SlabAllocator {
  public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    SlabAllocator() : pool_(std::make_shared<SlabPool>()) {}
    // No move: a moved-from container may still allocate, and must find its pool.
    SlabAllocator(const SlabAllocator&) noexcept = default;
    SlabAllocator& operator=(const SlabAllocator&) noexcept = default;
    template <class U> SlabAllocator(const SlabAllocator<U>& other) noexcept : pool_(other.pool_) {}

    T* allocate(std::size_t n) { return static_cast<T*>(pool_->allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { pool_->deallocate(p, n * sizeof(T)); }

    const SlabPool& pool() const { return *pool_; }

    template <class U> friend class SlabAllocator;
    template <class U> bool operator==(const SlabAllocator<U>& other) const noexcept {
        return pool_ == other.pool_;
    }

  private:
    std::shared_ptr<SlabPool> pool_;
};

} // namespace corvane::lib
