#pragma once
// The vector for large flat arrays: state tables and arenas, transition lists, partitions and
// signature pools.
//
// Faulting a fresh 4 KiB page in costs far more than writing it (on virtual machines most of
// all), and tables touched at random make every look-up a TLB miss on small pages. So a large
// block takes whole 2 MiB pages on a 2 MiB boundary, advised as transparent huge pages before
// anything touches it; a smaller one comes from the heap. Where a large block comes from is the
// vector's choice:
// - `fresh` (HugeVector, UnwrittenVector): a mapping of its own, zeroed by the system and handed
//   back when freed, for tables that must start at zero and lists whose memory should not
//   outlive them (the search's);
// - `pooled` (PooledVector): oneTBB's scalable allocator, which keeps freed blocks for the next
//   request, for the arrays an algorithm makes afresh on every call (ltskit's): repeated
//   minimisations of 10^6 states take a third less time than when every call faults its pages
//   in anew.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::lib {

inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

enum class HugeSource : std::uint8_t { fresh, pooled };

// `bytes` of memory, on huge pages when large; zeroed when `fresh`. Freeing needs the size and
// source asked for.
void* huge_allocate(std::size_t bytes, HugeSource source);
void huge_deallocate(void* p, std::size_t bytes, HugeSource source) noexcept;

// `unwritten`: `resize` and the count constructor leave new elements unwritten, for lists whose
// new elements are all written afterwards, possibly on other threads, so that fresh pages fault
// in there and not where the list grows. Unwritten elements of a fresh buffer the vector never
// wrote read as zero.
template <typename T, HugeSource source = HugeSource::fresh, bool unwritten = false>
struct HugeAllocator {
    using value_type = T;
    static constexpr HugeSource huge_source = source;
    template <typename U> struct rebind { using other = HugeAllocator<U, source, unwritten>; };
    HugeAllocator() = default;
    template <typename U> HugeAllocator(const HugeAllocator<U, source, unwritten>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(huge_allocate(n * sizeof(T), source)); }
    void deallocate(T* p, std::size_t n) noexcept { huge_deallocate(p, n * sizeof(T), source); }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        if constexpr (unwritten && sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const HugeAllocator&, const HugeAllocator&) { return true; }
};
template <typename T> using HugeVector = std::vector<T, HugeAllocator<T>>;
template <typename T>
using UnwrittenVector = std::vector<T, HugeAllocator<T, HugeSource::fresh, true>>;
template <typename T> using PooledVector = std::vector<T, HugeAllocator<T, HugeSource::pooled>>;

// `n` zero elements in a buffer of their own, written by nobody yet: the pages fault in where the
// table is first used. For element types whose zero bytes are a valid value.
template <typename T> UnwrittenVector<T> zeroed_vector(std::size_t n) {
    UnwrittenVector<T> v;
    v.reserve(n);
    v.resize(n);
    return v;
}

// The capacity that the whole pages of a block of at least `n` elements of `size` bytes hold:
// what a large fresh block gets anyway, so growing into it costs no copy.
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

// Hands back to the system the huge pages that end within [p + from, p + to) of a block of
// `bytes` from `huge_allocate`, when the block is a mapping of its own: called with ranges that
// follow one another from the block's start, it hands back each page once all of it is passed.
// Their contents are lost.
void release_pages(void* p, std::size_t bytes, HugeSource source, std::size_t from,
                   std::size_t to) noexcept;

// Grows `v`, a vector of `HugeAllocator`, into a new buffer when `more` elements would not fit.
// Capacity that is never written costs no memory, while every grown buffer is written afresh by
// the copy: growing fourfold touches about a third more than the final size where doubling
// touches twice it. `touch` (a `prefault` runner) may fault the pages the copy and the next
// `more` elements will write, elsewhere. The copy goes a few pages at a time, each faulted in
// first and the old pages it passed handed back after, so that a list that grows near its end
// is not held twice.
template <typename T, typename A, typename Touch>
void reserve_huge(std::vector<T, A>& v, std::size_t more, Touch&& touch) {
    if (v.size() + more <= v.capacity())
        return;
    static_assert(std::is_trivially_copyable_v<T>, "old pages go back before their elements die");
    std::vector<T, A> grown;
    grown.reserve(huge_capacity(std::max({v.capacity() * 4, v.size() + more, std::size_t{1} << 16}),
                                sizeof(T)));
    touch(grown.data() + v.size(), more * sizeof(T));
    constexpr std::size_t window = 4 * huge_page_bytes / sizeof(T) + 1;
    for (std::size_t done = 0; done < v.size();) {
        const std::size_t next = std::min(v.size(), done + window);
        touch(grown.data() + done, (next - done) * sizeof(T));
        grown.insert(grown.end(), v.begin() + static_cast<std::ptrdiff_t>(done),
                     v.begin() + static_cast<std::ptrdiff_t>(next));
        release_pages(v.data(), v.capacity() * sizeof(T), A::huge_source, done * sizeof(T),
                      next * sizeof(T));
        done = next;
    }
    v.swap(grown);
}
template <typename T, typename A> void reserve_huge(std::vector<T, A>& v, std::size_t more) {
    reserve_huge(v, more, [](void*, std::size_t) {});
}

} // namespace corvane::lib
