#include "lib/huge_vector.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::lib {
namespace {

// Every page faulted on this thread, as a caller without a pool would.
void prefault_serially(void* p, std::size_t bytes) {
    prefault(p, bytes, [](std::size_t n, auto&& body) { body(0, n); });
}

bool on_huge_page_boundary(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % huge_page_bytes == 0;
}

// Small blocks come from the heap, large ones are whole huge pages of their own; both zeroed.
TEST(HugeVector, ZeroedBlocksSmallAndLarge) {
    for (const std::size_t n : {std::size_t{10}, std::size_t{3} << 20}) {
        const UnwrittenVector<std::uint64_t> v = zeroed_vector<std::uint64_t>(n);
        ASSERT_EQ(v.size(), n);
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](std::uint64_t x) { return x == 0; }));
        EXPECT_EQ(on_huge_page_boundary(v.data()), n * sizeof(std::uint64_t) >= huge_page_bytes);
    }
}

// Pooled blocks give no zero promise, but large ones take whole huge pages all the same; a block
// freed and asked for again keeps working (the pool hands it on).
TEST(HugeVector, PooledBlocksLargeAndSmall) {
    for (int round = 0; round < 2; ++round)
        for (const std::size_t n : {std::size_t{10}, std::size_t{1} << 20}) {
            PooledVector<std::uint32_t> v(n, 7);
            EXPECT_EQ(on_huge_page_boundary(v.data()),
                      n * sizeof(std::uint32_t) >= huge_page_bytes);
            EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](std::uint32_t x) { return x == 7; }));
        }
}

TEST(HugeVector, CapacityFillsTheWholePages) {
    EXPECT_EQ(huge_capacity(1000, 8), 1000u); // on the heap: as asked
    // 1.5 MiB of 24-byte elements: one huge page holds 87381 of them.
    EXPECT_EQ(huge_capacity(65536, 24), huge_page_bytes / 24);
    EXPECT_EQ(huge_capacity(huge_page_bytes / 8 + 1, 8), 2 * huge_page_bytes / 8);
}

// Growing keeps the elements, takes whole pages on a huge page boundary, and asks `touch` for
// all the room the copy and the elements to come will write.
TEST(HugeVector, ReserveHugeGrowsIntoWholePages) {
    HugeVector<std::uint32_t> v{1, 2, 3};
    std::vector<std::pair<const char*, std::size_t>> touched;
    reserve_huge(v, 1'000'000, [&](void* p, std::size_t bytes) {
        touched.emplace_back(static_cast<const char*>(p), bytes);
        prefault_serially(p, bytes);
    });
    EXPECT_EQ(v, (HugeVector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(on_huge_page_boundary(v.data()));
    EXPECT_EQ(v.capacity(), huge_capacity(v.capacity(), sizeof(std::uint32_t)));
    EXPECT_GE(v.capacity(), 1'000'003u);
    // The ranges touched, end to end, are the new buffer's first 1'000'003 elements.
    std::sort(touched.begin(), touched.end());
    const char* end = reinterpret_cast<const char*>(v.data());
    for (const auto& [p, bytes] : touched) {
        EXPECT_EQ(p, end);
        end = p + bytes;
    }
    EXPECT_EQ(end, reinterpret_cast<const char*>(v.data() + 1'000'003));
    const std::size_t capacity = v.capacity();
    reserve_huge(v, capacity - v.size()); // fits: nothing moves
    EXPECT_EQ(v.capacity(), capacity);
}

bool resident(const void* page) {
    unsigned char in = 0;
    return mincore(const_cast<void*>(page), 4096, &in) == 0 && (in & 1) != 0;
}

// A large list is copied a few pages at a time, and the old pages the copy passed are gone
// before the next are faulted in: growing never holds the whole list twice.
TEST(HugeVector, ReserveHugeHandsBackTheOldPagesItCopied) {
    const std::size_t n = 10 * huge_page_bytes / sizeof(std::uint64_t);
    HugeVector<std::uint64_t> v;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(i * 7);
    const std::uint64_t* old = v.data();
    ASSERT_TRUE(on_huge_page_boundary(old));
    std::vector<bool> first_page_resident;
    reserve_huge(v, 1, [&](void* p, std::size_t bytes) {
        first_page_resident.push_back(resident(old));
        prefault_serially(p, bytes);
    });
    // The room, then the copy's windows: the first page is handed back once the first window
    // has passed it.
    ASSERT_GE(first_page_resident.size(), 3u);
    EXPECT_TRUE(first_page_resident[0]);
    EXPECT_TRUE(first_page_resident[1]);
    EXPECT_FALSE(first_page_resident.back());
    ASSERT_EQ(v.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(v[i], i * 7) << i;
}

} // namespace
} // namespace corvane::lib
