#include "lib/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace corvane::lib {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a model's tree fits in a few dozen MB and the faults do not matter.
constexpr std::size_t kMinimum = std::size_t{32} << 20;
// glibc's largest heap-served block; larger ones are mapped one by one.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kDefaultTopPad = 128 * 1024;

bool reserved = false;

// Asks for transparent huge pages over the pages that hold [p, p + bytes); advice only, and
// nothing for blocks smaller than one huge page.
void advise_huge(void* p, std::size_t bytes) {
    // The advice takes whole pages: the small pages holding the block's ends are the block's
    // own or its neighbours', for which the advice is as harmless.
    constexpr std::uintptr_t small_page = 4096;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = at & ~(small_page - 1);
    const std::uintptr_t end = (at + bytes + small_page - 1) & ~(small_page - 1);
    if (bytes >= kHugePage)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

void reserve_heap(std::size_t bytes) {
    if (reserved || bytes < kMinimum || bytes > (std::size_t{1} << 40))
        return;
    reserved = true;
    // The pad is added to the next growth of the heap; the trim threshold keeps frees from
    // handing it back before it is used.
    if (mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(bytes, 1u << 30))) == 0 ||
        mallopt(M_TRIM_THRESHOLD, 1 << 30) == 0 || mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 0)
        return;
    // A block larger than the free space at the top forces that growth now.
    const std::size_t top_free = mallinfo2().keepcost;
    const std::size_t probe = top_free + 64 * 1024;
    char* const before = static_cast<char*>(sbrk(0));
    void* const block =
        probe < static_cast<std::size_t>(kMmapThreshold) ? std::malloc(probe) : nullptr;
    char* const after = static_cast<char*>(sbrk(0));
    std::free(block);
    mallopt(M_TOP_PAD, kDefaultTopPad);
    if (block == nullptr || before == reinterpret_cast<char*>(-1) || after <= before)
        return;
    advise_huge(before, static_cast<std::size_t>(after - before));
}

void share_heap_under_address_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
}

} // namespace corvane::lib
