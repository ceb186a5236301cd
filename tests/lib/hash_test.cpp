// The fast hash keeps apart what its maps must keep apart: texts of every length (all word and
// tail sizes), texts split differently, and ids; the text maps are searched by string_view. The
// hash of word runs (packed states) reads every word at every length, on the short road and on
// the four-chain road of long runs alike.
#include "lib/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

TEST(FastHash, WordRunsHashEveryWord) {
    // Lengths around the start of the four chains (32 words) and their eight-word rounds.
    for (std::size_t n : {0u, 1u, 2u, 7u, 31u, 32u, 33u, 39u, 40u, 41u, 130u}) {
        std::vector<std::uint32_t> run(n, 0);
        std::set<std::uint64_t> seen{hash_word_run(run.data(), n)};
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint32_t v : {1u, 2u, 0xffffffffu}) {
                run[i] = v;
                seen.insert(hash_word_run(run.data(), n));
                run[i] = 0;
            }
        EXPECT_EQ(seen.size(), 3 * n + 1) << n << " words";
        // A trailing zero word is not the same run.
        run.push_back(0);
        EXPECT_FALSE(seen.contains(hash_word_run(run.data(), n + 1))) << n << " words";
    }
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
