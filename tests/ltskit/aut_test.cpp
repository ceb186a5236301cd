// The `.aut` writer (byte-exact) and the lenient reader.
#include "ltskit/aut.h"
#include "ltskit/detail/aut_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace corvane::ltskit {
namespace {

// Holds the text form of a FlatLts steady in both directions. The writer is compared with exact
// strings, and the reader runs over a table of texts, each paired with the record it must give or
// with no result. Two tests then look closer at the reader's bound on the state count and at the
// helper that picks numbers out of the header. Last, random records go through the writer and
// back, which ties the two halves together.
TEST(AutWriter, HeaderAndOneLinePerEdge) {
    const FlatLts lts{{{"a", 0, 1}, {"say \"hi\", then go", 1, 2}}, 0, 3};
    // Quotes and commas inside a label are written as they stand, without escapes. The reader
    // still recovers the label, as it splits at the first and last comma only.
    EXPECT_EQ(write_aut(lts), "des (0,2,3)\n(0,\"a\",1)\n(1,\"say \"hi\", then go\",2)\n");
    EXPECT_EQ(write_aut(FlatLts{}), "des (0,0,0)\n");
}

struct ReadCase {
    const char* name;
    std::string text;
    // No value means the whole text is refused, never that a partial record comes back.
    std::optional<FlatLts> expected;
};

TEST(AutReader, LenientCases) {
    const FlatLts two{{{"a", 0, 1}, {"b", 1, 0}}, 0, 2};
    // Quotes are stripped from both ends of a label as far as they run, not as one pair: ""say
    // "hi""" gives say "hi, losing the quote that closed the inner word too.
    const ReadCase cases[] = {
        {"plain", "des (0,2,2)\n(0,\"a\",1)\n(1,\"b\",0)\n", two},
        {"CRLF line ends", "des (0,2,2)\r\n(0,\"a\",1)\r\n(1,\"b\",0)\r\n", two},
        {"no final line feed", "des (0,2,2)\n(0,\"a\",1)\n(1,\"b\",0)", two},
        {"blank lines and spaces", "des (0, 2, 2)\n\n  (0, \"a\", 1)  \n\t\n(1,\"b\",0)\n\n", two},
        {"repeated des (", "des (des (0,2,2))\n(0,\"a\",1)\n(1,\"b\",0)\n", two},
        {"edge count not checked", "des (0,99,2)\n(0,\"a\",1)\n(1,\"b\",0)\n", two},
        {"labels unquoted", "des (0,2,2)\n(0,a,1)\n(1,b,0)\n", two},
        {"only the first and last comma separate", "des (0,1,2)\n(0,\"x, y, z\",1)\n",
         FlatLts{{{"x, y, z", 0, 1}}, 0, 2}},
        {"outer quotes stripped, inner kept", "des (0,1,2)\n(0,\"\"say \"hi\"\"\",1)\n",
         FlatLts{{{"say \"hi", 0, 1}}, 0, 2}},
        {"plus signs and leading zeros", "des (+0,2,+002)\n(+0,\"a\",01)\n(1,\"b\",0)\n", two},
        {"header pieces that are not numbers are skipped",
         "des (0,x,2,2)\n(0,\"a\",1)\n(1,\"b\",0)\n", two},
        {"ends beyond the state count are kept", "des (5,2,2)\n(2,\"a\",1)\n(0,\"b\",9)\n",
         FlatLts{{{"a", 2, 1}, {"b", 0, 9}}, 5, 2}},
        {"a header alone", "des (0,0,4)\n", FlatLts{{}, 0, 4}},
        {"non-ASCII white space trimmed", "des (0,1,2)\n\u00a0(0,\"\u00e9\",1)\u3000\n",
         FlatLts{{{"\u00e9", 0, 1}}, 0, 2}},
        {"largest 64-bit number", "des (0,1,2)\n(18446744073709551615,\"a\",0)\n",
         FlatLts{{{"a", UINT64_MAX, 0}}, 0, 2}},
        {"empty text", "", std::nullopt},
        {"header with two numbers", "des (0,2)\n", std::nullopt},
        {"one comma", "des (0,1,2)\n(0,1)\n", std::nullopt},
        {"negative number", "des (0,1,2)\n(-0,\"a\",1)\n", std::nullopt},
        {"bad target", "des (0,1,2)\n(0,\"a\",1x)\n", std::nullopt},
        {"number past 64 bits", "des (0,1,2)\n(18446744073709551616,\"a\",0)\n", std::nullopt},
        {"lone plus", "des (0,1,2)\n(+,\"a\",0)\n", std::nullopt},
        {"blanks and tabs after the header's parenthesis", "des (0,2,2) \t \n(0,a,1)\n(1,b,0)\n",
         two},
        {"other white space after the header's parenthesis", "des (0,1,2)\v\n", std::nullopt},
        {"text after the header's parenthesis", "des (0,1,2) x\n", std::nullopt},
        {"not UTF-8", "des (0,1,2)\n(0,\"\xff\",1)\n", std::nullopt},
        {"more states than the text can describe", "des (0,0,18446744073709551615)\n",
         std::nullopt},
    };
    // Two optionals are equal only if both are empty or both hold equal records, so a refused text
    // cannot pass for an empty system.
    for (const ReadCase& c : cases)
        EXPECT_EQ(read_aut(c.text), c.expected) << c.name;
}

TEST(AutReader, StateLimitFollowsTheTextSize) {
    const std::string at_limit = "des (0,0," + std::to_string(aut_state_limit(20)) + ")\n";
    // Must be fatal, since the next line dereferences a second read of the same text.
    ASSERT_TRUE(read_aut(at_limit));
    EXPECT_EQ(read_aut(at_limit)->num_states, std::uint64_t{1} << 20);
    // One state more, 1048577, is refused in a text of the same length.
    EXPECT_FALSE(read_aut("des (0,0," + std::to_string((1 << 20) + 1) + ")\n"));
    std::string big = "des (0,0,3000000)\n";
    // Blank lines count towards the text size though they describe nothing: padded to 3000000
    // bytes, a header of 3000000 states passes the limit that held for the short text.
    big.resize(3000000, '\n');
    EXPECT_TRUE(read_aut(big));
}

TEST(AutReader, HeaderNumbersSkipOtherPieces) {
    const std::string_view pieces[] = {" 1", "x", "", "+2", "3)"};
    // The cursor is shared by the calls below, each going on where the last one stopped.
    std::size_t next = 0;
    EXPECT_EQ(detail::aut_header_numbers(pieces, next), 1u);
    // Passes over "x" and the empty piece to reach "+2"; the "3)" left after it is no number, so
    // the next call runs out of pieces.
    EXPECT_EQ(detail::aut_header_numbers(pieces, next), 2u);
    EXPECT_EQ(detail::aut_header_numbers(pieces, next), std::nullopt);
}

TEST(AutRoundTrip, WriteThenRead) {
    std::mt19937_64 rng(7);
    const char* labels[] = {"tau", "p.ev", "a, b", "x\"y", "p.return", " lead"};
    for (int i = 0; i < 50; ++i) {
        FlatLts lts;
        // At least one state, so that the remainders taken below never divide by zero.
        lts.num_states = 1 + rng() % 40;
        lts.initial = rng() % lts.num_states;
        // Targets may lie up to one past the state count, which the reader must keep as they are.
        for (std::uint64_t k = rng() % 100; k > 0; --k)
            lts.transitions.push_back(
                {labels[rng() % 5], rng() % lts.num_states, rng() % (lts.num_states + 2)});
        const auto back = read_aut(write_aut(lts));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, lts);
        EXPECT_EQ(write_aut(*back), write_aut(lts));
    }
}

} // namespace
} // namespace corvane::ltskit
