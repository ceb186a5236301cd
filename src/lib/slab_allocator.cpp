#include "lib/slab_allocator.h"

#include <new>

namespace corvane::lib {

namespace {
constexpr std::size_t kSlabBytes = std::size_t{64} << 10;
// Every block starts with its slab's address, at the allocator's strictest alignment.
constexpr std::size_t kPrefix = alignof(std::max_align_t);
// Larger requests (a deque's map of blocks) go to the heap directly.
constexpr std::size_t kLargest = kSlabBytes / 8;

std::size_t rounded(std::size_t bytes) {
    return (bytes + kPrefix - 1) / kPrefix * kPrefix;
}
} // namespace

struct SlabPool::Slab {
    std::size_t live = 0;
};

SlabPool::~SlabPool() {
    // Every block is freed before the last container lets go of the pool; only an empty current
    // slab can remain.
    if (current_)
        ::operator delete(current_);
}

void* SlabPool::allocate(std::size_t bytes) {
    if (!pooled || bytes > kLargest)
        return ::operator new(bytes);
    const std::size_t need = kPrefix + rounded(bytes);
    if (!current_ || used_ + need > kSlabBytes) {
        if (current_ && current_->live == 0) {
            used_ = rounded(sizeof(Slab));
        } else {
            current_ = static_cast<Slab*>(::operator new(kSlabBytes));
            current_->live = 0;
            used_ = rounded(sizeof(Slab));
            ++slabs_;
        }
    }
    char* at = reinterpret_cast<char*>(current_) + used_;
    used_ += need;
    ++current_->live;
    *reinterpret_cast<Slab**>(at) = current_;
    return at + kPrefix;
}

void SlabPool::deallocate(void* block, std::size_t bytes) noexcept {
    if (!block)
        return;
    if (!pooled || bytes > kLargest) {
        ::operator delete(block);
        return;
    }
    char* at = static_cast<char*>(block) - kPrefix;
    Slab* slab = *reinterpret_cast<Slab**>(at);
    if (--slab->live > 0)
        return;
    if (slab == current_) {
        // Empty and current: filled again from its start.
        used_ = rounded(sizeof(Slab));
        return;
    }
    ::operator delete(slab);
    --slabs_;
}

} // namespace corvane::lib
