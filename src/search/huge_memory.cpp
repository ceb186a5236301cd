#include "search/detail/huge_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace corvane::lts::detail {

namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;

std::uintptr_t round_down(std::uintptr_t x, std::size_t to) {
    return x & ~std::uintptr_t{to - 1};
}
std::uintptr_t round_up(std::uintptr_t x, std::size_t to) {
    return round_down(x + to - 1, to);
}

} // namespace

void HugeFree::operator()(void* p) const {
    if (mapped == 0)
        std::free(p);
    else
        munmap(p, mapped);
}

namespace {

// Whole huge pages for `size` bytes (a multiple of the huge page), on a huge page boundary,
// advised before anything touches them; fresh mappings read as zero.
void* map_huge(std::size_t size) {
    // A mapping one huge page longer than needed holds an aligned block; the rest goes back.
    void* m =
        mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t aligned = round_up(start, huge_page);
    if (aligned > start)
        munmap(m, aligned - start);
    if (const std::size_t tail = start + size + huge_page - (aligned + size); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    auto* data = reinterpret_cast<void*>(aligned);
    madvise(data, size, MADV_HUGEPAGE);
    return data;
}

} // namespace

HugeBlock huge_alloc(std::size_t bytes) {
    if (bytes < huge_page / 2) {
        // Fresh or not, calloc knows whether the memory is zero already.
        void* p = std::calloc(1, bytes);
        if (!p)
            throw std::bad_alloc();
        return {p, 0};
    }
    const std::size_t size = round_up(bytes, huge_page);
    return {map_huge(size), size};
}

void* huge_allocate(std::size_t bytes) {
    if (bytes < huge_page / 2)
        return ::operator new(bytes);
    return map_huge(round_up(bytes, huge_page));
}

void huge_deallocate(void* p, std::size_t bytes) {
    if (bytes < huge_page / 2)
        ::operator delete(p);
    else
        munmap(p, round_up(bytes, huge_page));
}

std::size_t huge_capacity(std::size_t n, std::size_t size) {
    // The allocator maps a large block with a header of 16 bytes in front, rounded up to small
    // pages: asking for a little less than whole huge pages makes the mapping exactly those.
    constexpr std::size_t slack = 64;
    if (n * size < huge_page / 2)
        return n;
    const std::size_t pages = (n * size + slack + huge_page - 1) / huge_page;
    return (pages * huge_page - slack) / size;
}

} // namespace corvane::lts::detail
