#include "lib/huge_vector.h"

#include <oneapi/tbb/scalable_allocator.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace corvane::lib {

namespace {

// Blocks from these sizes on take whole huge pages; below, the heap serves them.
constexpr std::size_t fresh_from = huge_page_bytes / 2;
constexpr std::size_t pooled_from = huge_page_bytes / 4;

bool is_large(std::size_t bytes, HugeSource source) {
    return bytes >= (source == HugeSource::fresh ? fresh_from : pooled_from);
}

std::size_t whole_pages(std::size_t bytes) {
    return (bytes + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
}

} // namespace

void* huge_allocate(std::size_t bytes, HugeSource source) {
    if (source == HugeSource::pooled) {
        const bool large = is_large(bytes, source);
        void* p = large ? scalable_aligned_malloc(whole_pages(bytes), huge_page_bytes)
                        : std::malloc(bytes == 0 ? 1 : bytes);
        if (p == nullptr)
            throw std::bad_alloc();
        if (large)
            madvise(p, whole_pages(bytes), MADV_HUGEPAGE); // advice only
        return p;
    }
    if (!is_large(bytes, source)) {
        // Fresh or not, calloc knows whether the memory is zero already.
        void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
        if (p == nullptr)
            throw std::bad_alloc();
        return p;
    }
    // A mapping one huge page longer than needed holds an aligned block; the rest goes back.
    const std::size_t size = whole_pages(bytes);
    void* m = mmap(nullptr, size + huge_page_bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t aligned = (start + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    if (aligned > start)
        munmap(m, aligned - start);
    if (const std::size_t tail = start + huge_page_bytes - aligned; tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    auto* data = reinterpret_cast<void*>(aligned);
    madvise(data, size, MADV_HUGEPAGE); // advice only
    return data;
}

void huge_deallocate(void* p, std::size_t bytes, HugeSource source) noexcept {
    if (!is_large(bytes, source))
        std::free(p);
    else if (source == HugeSource::pooled)
        scalable_aligned_free(p);
    else
        munmap(p, whole_pages(bytes));
}

void release_pages(void* p, std::size_t bytes, HugeSource source, std::size_t from,
                   std::size_t to) noexcept {
    if (source != HugeSource::fresh || !is_large(bytes, source))
        return;
    // The pages that end in (from, to]: the one `to` falls in still holds bytes after it.
    const std::size_t first = from & ~(huge_page_bytes - 1);
    const std::size_t last = to & ~(huge_page_bytes - 1);
    if (first < last)
        madvise(static_cast<char*>(p) + first, last - first, MADV_DONTNEED);
}

std::size_t huge_capacity(std::size_t n, std::size_t size) {
    if (!is_large(n * size, HugeSource::fresh))
        return n;
    return whole_pages(n * size) / size;
}

} // namespace corvane::lib
