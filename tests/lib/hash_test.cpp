// The fast hash keeps apart what its maps must keep apart: texts of every length (all word and
// tail sizes), texts split differently, and ids; the text maps are searched by string_view.
#include "lib/hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace corvane::lib {
namespace {

TEST(FastHash, KeepsTextsAndSplitsApart) {
    std::set<std::size_t> seen;
    for (std::size_t n = 0; n <= 40; ++n)
        seen.insert(FastTextHash{}(std::string(n, 'a')));
    EXPECT_EQ(seen.size(), 41u);

    auto pair = [](std::string_view a, std::string_view b) {
        FastHasher h;
        h.add_text(a);
        h.add_text(b);
        return h.finish();
    };
    EXPECT_NE(pair("ab", "c"), pair("a", "bc"));
    EXPECT_NE(pair("", "abc"), pair("abc", ""));
    EXPECT_NE(FastTextHash{}("ab"), FastTextHash{}("ba"));
    EXPECT_NE(FastIdHash{}(1), FastIdHash{}(2));
}

TEST(FastHash, TextMapsAreSearchedWithoutCopies) {
    TextMap<int> map{{"alpha", 1}, {"beta", 2}};
    const std::string_view key = "beta";
    ASSERT_NE(map.find(key), map.end());
    EXPECT_EQ(map.find(key)->second, 2);
    EXPECT_EQ(map.find(std::string_view("gamma")), map.end());
    TextSet set{"x.y"};
    EXPECT_TRUE(set.contains(std::string_view("x.y")));
}

} // namespace
} // namespace corvane::lib
