// The slab allocator under a queue's use: slabs given back as the front empties, copies and
// moved-from containers sharing one pool, large requests passed through. Under AddressSanitizer
// no slab is made, and only the containers' contents are checked.
#include "lib/slab_allocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace corvane::lib {
namespace {

using SlabQueue = std::deque<std::string, SlabAllocator<std::string>>;

TEST(SlabAllocator, SlabsGoBackAsTheFrontEmpties) {
    SlabQueue queue;
    for (int i = 0; i < 20000; ++i)
        queue.push_back(std::to_string(i));
    const std::size_t full = queue.get_allocator().pool().slabs();
    if (SlabPool::pooled) {
        EXPECT_GT(full, 4u);
    }
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(queue.front(), std::to_string(i));
        queue.pop_front();
    }
    const std::size_t half = queue.get_allocator().pool().slabs();
    if (SlabPool::pooled) {
        EXPECT_LT(half, full);
        EXPECT_GT(half, 0u);
    }
    while (!queue.empty())
        queue.pop_front();
    // Only the current slab (and none of the emptied ones) remains.
    EXPECT_LE(queue.get_allocator().pool().slabs(), 1u);
    // The empty current slab is filled again.
    for (int i = 0; i < 100; ++i)
        queue.push_back(std::to_string(i));
    EXPECT_LE(queue.get_allocator().pool().slabs(), 1u);
    EXPECT_EQ(queue.back(), "99");
}

TEST(SlabAllocator, CopiesAndMovedFromContainersShareThePool) {
    SlabQueue first;
    for (int i = 0; i < 3000; ++i)
        first.push_back(std::string(40, static_cast<char>('a' + i % 26)));
    SlabQueue copy = first;
    EXPECT_TRUE(copy.get_allocator() == first.get_allocator());
    EXPECT_EQ(copy, first);
    SlabQueue moved = std::move(first);
    // The moved-from queue still works, in the same pool.
    first.push_back("again");
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(moved.size(), 3000u);
    copy.resize(10);
    moved.erase(moved.begin() + 5);
    EXPECT_EQ(moved[5], std::string(40, 'g'));
    SlabQueue other;
    other = copy;
    EXPECT_EQ(other.size(), 10u);
}

TEST(SlabAllocator, LargeRequestsPassThrough) {
    std::vector<char, SlabAllocator<char>> big(std::size_t{1} << 20, 'x');
    EXPECT_EQ(big.get_allocator().pool().slabs(), 0u);
    EXPECT_EQ(big.back(), 'x');
    std::vector<char, SlabAllocator<char>> small(100, 'y');
    EXPECT_EQ(small.get_allocator().pool().slabs(), SlabPool::pooled ? 1u : 0u);
}

} // namespace
} // namespace corvane::lib
