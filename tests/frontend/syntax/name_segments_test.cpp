/*
 * Exercises a list of name parts whose copies share one block of strings until one of them is
 * changed. The tests read a name back as a plain vector and compare it with the expected parts, so
 * content is checked apart from the type's own equality. Sharing is checked separately, through
 * shares_with and the address from data(). The cases go from growth and reuse, through copy, move
 * and comparison, to changes on shared blocks and finally to copies made and dropped on four
 * threads at once.
 */
#include "frontend/syntax/name_segments.h"

#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::frontend {
namespace {

std::vector<std::string> as_vector(const syntax::NameSegments& n) {
    return {n.begin(), n.end()};
}

// Parts longer than the short-string buffer, so that a lost or doubly freed part shows.
const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c');

TEST(NameSegments, GrowsFromEmptyThroughRegrowthAndReusesAfterClear) {
    syntax::NameSegments n;
    EXPECT_TRUE(n.empty());
    EXPECT_EQ(n.begin(), n.end());
    n.push_back(kA);
    n.emplace_back(n[0]); // refers to a part while the block moves
    n.push_back(kC);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(as_vector(n), (std::vector<std::string>{kA, kA, kC}));
    EXPECT_EQ(n.front(), kA);
    EXPECT_EQ(n.back(), kC);
    n.clear();
    EXPECT_TRUE(n.empty());
    n.reserve(2);
    n.emplace_back(kB);
    EXPECT_EQ(as_vector(n), std::vector<std::string>{kB});
}

TEST(NameSegments, CopiesAndMovesKeepPartsAndLeaveAReusableSource) {
    // Covers no parts, one, two, and three with an empty string first, which must still count as a
    // part.
    for (const std::vector<std::string>& parts :
         {std::vector<std::string>{}, {kA}, {kA, kB}, {"", kB, kC}}) {
        syntax::NameSegments n(parts);
        syntax::NameSegments copy = n;
        EXPECT_EQ(copy, n);
        EXPECT_EQ(as_vector(copy), parts);
        syntax::NameSegments moved = std::move(n);
        EXPECT_EQ(as_vector(moved), parts);
        n.push_back(kC); // a moved-from name is empty and usable
        EXPECT_EQ(as_vector(n), std::vector<std::string>{kC});
        copy = moved; // over an existing block
        const syntax::NameSegments& itself =
            copy; // self-assignment, written so no compiler flags it
        copy = itself;
        EXPECT_EQ(as_vector(copy), parts);
        // Here the target already holds kC, so the move has to replace parts and not just fill an
        // empty name.
        n = std::move(copy);
        EXPECT_EQ(n, moved);
    }
}

TEST(NameSegments, ComparesPartByPartAndViewsAsASpan) {
    const syntax::NameSegments ab{kA, kB};
    EXPECT_EQ(ab, (syntax::NameSegments{kA, kB}));
    // One name is a prefix of the other here; the next pair has equal length and differs only in
    // the last part.
    EXPECT_NE(ab, (syntax::NameSegments{kA}));
    EXPECT_NE(ab, (syntax::NameSegments{kA, kC}));
    EXPECT_EQ(syntax::NameSegments{}, syntax::NameSegments(std::vector<std::string>{}));
    const std::span<const std::string> view(ab);
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.data(), ab.data());
    EXPECT_EQ(view.first(1)[0], kA);
    syntax::NameSegments assigned;
    assigned = {kC};
    assigned.assign(ab.begin(), ab.end());
    EXPECT_EQ(assigned, ab);
}

TEST(NameSegments, CopiesShareOneBlockAndAChangeReachesOnlyItsOwnName) {
    const syntax::NameSegments original{kA, kB};
    syntax::NameSegments changed = original;
    EXPECT_TRUE(changed.shares_with(original));
    EXPECT_EQ(changed.data(), original.data());
    changed.set(1, kC);
    EXPECT_FALSE(changed.shares_with(original));
    EXPECT_EQ(as_vector(changed), (std::vector<std::string>{kA, kC}));
    EXPECT_EQ(as_vector(original), (std::vector<std::string>{kA, kB}));

    syntax::NameSegments grown = original;
    grown.reserve(8); // room kept in a shared block would be written by both
    grown.emplace_back(grown[0]);
    syntax::NameSegments cleared = original;
    // Clearing and reassigning start from a block that original still holds, so neither may end or
    // overwrite its strings.
    cleared.clear();
    syntax::NameSegments reassigned = original;
    reassigned.assign(changed.begin(), changed.end());
    EXPECT_EQ(as_vector(grown), (std::vector<std::string>{kA, kB, kA}));
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(reassigned, changed);
    EXPECT_EQ(as_vector(original), (std::vector<std::string>{kA, kB}));

    // A name alone with its block changes it in place.
    syntax::NameSegments alone{kA};
    // Kept only to compare addresses after the change; it is not read through.
    const std::string* block = alone.data();
    alone.set(0, kB);
    EXPECT_EQ(alone.data(), block);
}

TEST(NameSegments, SharedBlocksAreCopiedAndDroppedOnManyThreads) {
    // Captured by reference in each thread, so the joins must come before this name goes out of
    // scope.
    const syntax::NameSegments shared{kA, kB, kC};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10000; ++i) {
                syntax::NameSegments copy = shared;
                syntax::NameSegments other = copy;
                // True for i = 0, 100, up to 9900: 100 changes per thread, each made while shared
                // and copy also hold the parts.
                if (i % 100 == 0)
                    other.set(0, kC);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(as_vector(shared), (std::vector<std::string>{kA, kB, kC}));
    syntax::NameSegments last = shared;
    EXPECT_TRUE(last.shares_with(shared));
}

} // namespace
} // namespace corvane::frontend
