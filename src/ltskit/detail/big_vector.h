#pragma once
// Vectors for the large flat arrays of ltskit (graphs, partitions, signature pools, pair maps).
//
// First touches of fresh memory dominate the cost of these arrays on virtual machines with
// 4 KB pages; blocks of 512 KB and more are therefore aligned to 2 MB and offered to the kernel as
// transparent huge pages, which cuts those faults by a factor of 512.
#include <oneapi/tbb/scalable_allocator.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace corvane::ltskit::detail {

inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

template <class T> struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U> HugePageAllocator(const HugePageAllocator<U>&) {}

    static bool is_big(std::size_t n) { return n * sizeof(T) >= huge_page_bytes / 4; }
    static std::size_t rounded(std::size_t n) {
        return (n * sizeof(T) + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    }

    T* allocate(std::size_t n) {
        void* p = nullptr;
        if (is_big(n)) {
            // oneTBB's allocator keeps freed large blocks for reuse: no second first touch.
            p = scalable_aligned_malloc(rounded(n), huge_page_bytes);
            if (p)
                ::madvise(p, rounded(n), MADV_HUGEPAGE); // advice only
        } else {
            p = std::malloc(n == 0 ? 1 : n * sizeof(T));
        }
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (is_big(n))
            scalable_aligned_free(p);
        else
            std::free(p);
    }

    template <class U> bool operator==(const HugePageAllocator<U>&) const { return true; }
};

template <class T> using BigVector = std::vector<T, HugePageAllocator<T>>;

} // namespace corvane::ltskit::detail
