#include "lib/heap.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Resident memory of this process in bytes, from /proc/self/statm.
std::size_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    unsigned long size = 0, resident = 0;
    const int n = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * 4096 : 0;
}

// The reservation takes address space only: memory is used as the allocations touch it, and
// the heap keeps serving ordinary allocations and frees afterwards.
TEST(ReserveHeap, TakesAddressSpaceNotMemory) {
    const std::size_t before = resident_bytes();
    corvane::lib::reserve_heap(std::size_t{512} << 20);
    corvane::lib::reserve_heap(std::size_t{512} << 20); // a second call changes nothing
    EXPECT_LT(resident_bytes(), before + (std::size_t{64} << 20));

    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 100000; ++i) {
        blocks.emplace_back(new char[96]);
        blocks.back()[95] = static_cast<char>(i);
    }
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(blocks[static_cast<std::size_t>(i)][95], static_cast<char>(i));
    blocks.clear();
    EXPECT_LT(resident_bytes(), before + (std::size_t{128} << 20));
}

} // namespace
