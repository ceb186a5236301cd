#include "lib/huge_vector.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace corvane::lib {

namespace {

// Blocks from here on are mapped on their own; below, the heap serves them.
constexpr std::size_t mapped_from = huge_page_bytes / 2;

std::size_t whole_pages(std::size_t bytes) {
    return (bytes + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
}

} // namespace

void* huge_allocate(std::size_t bytes) {
    if (bytes < mapped_from) {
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

void huge_deallocate(void* p, std::size_t bytes) noexcept {
    if (bytes < mapped_from)
        std::free(p);
    else
        munmap(p, whole_pages(bytes));
}

std::size_t huge_capacity(std::size_t n, std::size_t size) {
    if (n * size < mapped_from)
        return n;
    return whole_pages(n * size) / size;
}

} // namespace corvane::lib
