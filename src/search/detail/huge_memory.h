#pragma once
// Memory for the search's large tables and lists.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "lib/heap.h"

namespace corvane::lts::detail {

// Zeroed memory for large tables, on huge pages where the system grants them: the index and the
// arena are touched at random, and small pages would make every look-up a TLB miss. Above all,
// faulting a fresh small page in costs far more than zeroing it (on virtual machines most of
// all), so large blocks are mapped on 2 MiB boundaries, advised before anything touches them.
struct HugeFree {
    std::size_t mapped = 0; // the bytes `huge_alloc` mapped, or 0 for the allocator's memory
    void operator()(void* p) const;
};
template <typename T> using HugeArray = std::unique_ptr<T[], HugeFree>;
struct HugeBlock {
    void* data = nullptr;
    std::size_t mapped = 0;
};
HugeBlock huge_alloc(std::size_t bytes);
template <typename T> HugeArray<T> make_huge_array(std::size_t n) {
    const HugeBlock block = huge_alloc(n * sizeof(T));
    return HugeArray<T>(static_cast<T*>(block.data), HugeFree{block.mapped});
}

// Memory for a vector that may grow large: served by the allocator while small, from its own
// mapping on huge pages once large (`huge_allocate` keeps no header, so freeing needs the size).
void* huge_allocate(std::size_t bytes);
void huge_deallocate(void* p, std::size_t bytes);
template <typename T> struct HugeAllocator {
    using value_type = T;
    HugeAllocator() = default;
    template <typename U> HugeAllocator(const HugeAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(huge_allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { huge_deallocate(p, n * sizeof(T)); }
    friend bool operator==(const HugeAllocator&, const HugeAllocator&) { return true; }
};
template <typename T> using HugeVector = std::vector<T, HugeAllocator<T>>;

// `HugeAllocator`, except that `resize` leaves the new elements unwritten: for lists whose new
// elements are all written afterwards, possibly on other threads, so that fresh pages fault in
// there and not where the list grows.
template <typename T> struct UnwrittenAllocator : HugeAllocator<T> {
    template <typename U> struct rebind { using other = UnwrittenAllocator<U>; };
    UnwrittenAllocator() = default;
    template <typename U> UnwrittenAllocator(const UnwrittenAllocator<U>&) {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T> using UnwrittenVector = std::vector<T, UnwrittenAllocator<T>>;

// A capacity of at least `n` elements of `size` bytes that the allocator serves, when large, from
// a mapping of whole 2 MiB pages, which the system places on a 2 MiB boundary: all of it can
// then be huge pages, not just the 2 MiB pages that happen to lie inside.
std::size_t huge_capacity(std::size_t n, std::size_t size);

// Writes a zero into every page of [p, p + bytes), so that the page faults (and the zeroing the
// system does for fresh pages) happen here; `parallel` runs a loop body over a range of page
// indices, so that callers with a pool can spread them.
template <typename ParallelFor> void prefault(void* p, std::size_t bytes, ParallelFor&& parallel) {
    constexpr std::size_t page = 4096;
    auto* base = static_cast<volatile char*>(p);
    const std::size_t pages = (bytes + page - 1) / page;
    parallel(pages, [base](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            base[k * page] = 0;
    });
}
inline void prefault_here(void* p, std::size_t bytes) {
    prefault(p, bytes, [](std::size_t n, auto&& body) { body(0, n); });
}

// Grows `v` (when `more` elements would not fit) into a new buffer advised to use huge pages
// before anything touches it. Capacity that is never written costs no memory, while every
// grown buffer is written afresh by the copy: growing fourfold touches about a third more than
// the final size where doubling touches twice it. `touch` (a `prefault` runner) may fault the
// pages the copy and the next `more` elements will write, elsewhere. The grown buffer holds at
// least `least` elements.
template <typename T, typename A, typename Touch>
void reserve_huge(std::vector<T, A>& v, std::size_t more, Touch&& touch, std::size_t least = 0) {
    if (v.size() + more <= v.capacity())
        return;
    std::vector<T, A> grown;
    grown.reserve(huge_capacity(
        std::max({v.capacity() * 4, v.size() + more, std::size_t{1} << 16, least}), sizeof(T)));
    lib::advise_huge(grown.data(), grown.capacity() * sizeof(T));
    touch(grown.data(), (v.size() + more) * sizeof(T));
    grown.insert(grown.end(), v.begin(), v.end());
    v.swap(grown);
}
template <typename T, typename A> void reserve_huge(std::vector<T, A>& v, std::size_t more) {
    reserve_huge(v, more, [](void*, std::size_t) {});
}

} // namespace corvane::lts::detail
