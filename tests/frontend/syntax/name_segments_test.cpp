#include "frontend/syntax/name_segments.h"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::frontend {
namespace {

std::vector<std::string> as_vector(const NameSegments& n) {
    return {n.begin(), n.end()};
}

// Parts longer than the short-string buffer, so that a lost or doubly freed part shows.
const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c');

TEST(NameSegments, GrowsFromEmptyThroughRegrowthAndReusesAfterClear) {
    NameSegments n;
    EXPECT_TRUE(n.empty());
    EXPECT_EQ(n.begin(), n.end());
    n.push_back(kA);
    n.emplace_back(n[0]); // refers to a part while the block moves
    n.push_back(kC);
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
    for (const std::vector<std::string>& parts :
         {std::vector<std::string>{}, {kA}, {kA, kB}, {"", kB, kC}}) {
        NameSegments n(parts);
        NameSegments copy = n;
        EXPECT_EQ(copy, n);
        EXPECT_EQ(as_vector(copy), parts);
        NameSegments moved = std::move(n);
        EXPECT_EQ(as_vector(moved), parts);
        n.push_back(kC); // a moved-from name is empty and usable
        EXPECT_EQ(as_vector(n), std::vector<std::string>{kC});
        copy = moved; // over an existing block
        copy = copy;
        EXPECT_EQ(as_vector(copy), parts);
        n = std::move(copy);
        EXPECT_EQ(n, moved);
    }
}

TEST(NameSegments, ComparesPartByPartAndViewsAsASpan) {
    const NameSegments ab{kA, kB};
    EXPECT_EQ(ab, (NameSegments{kA, kB}));
    EXPECT_NE(ab, (NameSegments{kA}));
    EXPECT_NE(ab, (NameSegments{kA, kC}));
    EXPECT_EQ(NameSegments{}, NameSegments(std::vector<std::string>{}));
    const std::span<const std::string> view(ab);
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.data(), ab.data());
    EXPECT_EQ(view.first(1)[0], kA);
    NameSegments assigned;
    assigned = {kC};
    assigned.assign(ab.begin(), ab.end());
    EXPECT_EQ(assigned, ab);
}

} // namespace
} // namespace corvane::frontend
