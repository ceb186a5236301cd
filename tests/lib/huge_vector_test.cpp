#include "lib/huge_vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace corvane::lib {
namespace {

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
// the room the copy and the elements to come will write.
TEST(HugeVector, ReserveHugeGrowsIntoWholePages) {
    HugeVector<std::uint32_t> v{1, 2, 3};
    std::size_t touched = 0;
    reserve_huge(v, 1'000'000, [&](void* p, std::size_t bytes) {
        EXPECT_TRUE(on_huge_page_boundary(p));
        touched = bytes;
        prefault_here(p, bytes);
    });
    EXPECT_EQ(v, (HugeVector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(v.capacity(), huge_capacity(v.capacity(), sizeof(std::uint32_t)));
    EXPECT_GE(v.capacity(), 1'000'003u);
    EXPECT_EQ(touched, 1'000'003u * sizeof(std::uint32_t));
    const std::size_t capacity = v.capacity();
    reserve_huge(v, capacity - v.size()); // fits: nothing moves
    EXPECT_EQ(v.capacity(), capacity);
}

} // namespace
} // namespace corvane::lib
