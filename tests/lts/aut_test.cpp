// The `.aut` writer (byte-exact, as `lts` writes it and verbatim) and the lenient reader.
#include "lts/aut.h"
#include "lts/detail/aut_text.h"

#include "lib/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace corvane::lts {
namespace {

Transition tr(std::uint64_t s, std::string_view label, std::uint64_t t) {
    return new_transition(s, label, t);
}

// The state count is taken as given and not checked against the edges, so a case can hold an edge
// to state 9 in a graph of 2 states.
Lts lts_of(std::uint64_t initial, std::uint64_t states, std::vector<Transition> ts) {
    Lts out{{}, initial, states};
    out.transitions.assign(ts.begin(), ts.end());
    return out;
}

std::string as_generated(const Lts& lts) {
    return aut_text(lts, AutLabels::as_generated);
}

// The header gives the initial state, the number of edges written and the number of states, in
// that order. These labels need no rewriting, so both label modes must give the same text.
TEST(AutText, HeaderAndEdges) {
    EXPECT_EQ(as_generated(lts_of(0, 1, {})), "des (0,0,1)\n");
    const Lts lts = lts_of(0, 2, {tr(0, "p.a", 1), tr(1, "tau", 0)});
    EXPECT_EQ(as_generated(lts), "des (0,2,2)\n(0,\"p.a\",1)\n(1,\"tau\",0)\n");
    EXPECT_EQ(aut_text(lts, AutLabels::verbatim), as_generated(lts));
    EXPECT_EQ(aut_text(Lts{}, AutLabels::verbatim), "des (0,0,0)\n");
}

TEST(AutText, LabelsOnTheWayOut) {
    struct Case {
        std::string_view label;
        // Empty when the edge is left out of the generated text altogether.
        std::optional<std::string_view> written;
    };
    // The handler-entry and queue-dispatch labels are matched by how they begin, so extra text
    // after the name still gives tau, while "<queue-dispatc", one letter short, is kept. Quotes
    // and commas inside a label are written without escaping.
    const std::vector<Case> cases{
        {"<non-compliance-refusal>", {}},
        {"<non-compliance-inevitable>", {}},
        {"<non-compliance-crossport>", "<non-compliance>"},
        {"<explicit-illegal>", "<declarative-illegal>"},
        {"<declarative-illegal>", "<declarative-illegal>"},
        {"<handler-entry>", "tau"},
        {"<handler-entry:p.e>", "tau"},
        {"<queue-dispatch>", "tau"},
        {"<queue-dispatch p.e>", "tau"},
        {"<queue-dispatc", "<queue-dispatc"},
        {"p.\"a,b\"", "p.\"a,b\""},
    };
    for (const Case& c : cases) {
        const Lts lts = lts_of(0, 9, {tr(3, c.label, 4)});
        // Dropping the edge must also lower the edge count in the header, from 1 to 0, while the
        // state count stays at 9.
        if (c.written)
            EXPECT_EQ(as_generated(lts), fmt::format("des (0,1,9)\n(3,\"{}\",4)\n", *c.written))
                << c.label;
        else
            EXPECT_EQ(as_generated(lts), "des (0,0,9)\n") << c.label;
        // Verbatim, every label is written as it is.
        EXPECT_EQ(aut_text(lts, AutLabels::verbatim),
                  fmt::format("des (0,1,9)\n(3,\"{}\",4)\n", c.label))
            << c.label;
    }
}

// The writer formats pieces of edges into room sized for the longest edge possible: whole pieces
// of edges that all take that room (the largest ids, the longest label), several of them;
// shorter and omitted edges only in the last piece.
TEST(AutText, EdgesAtTheirLongestOverManyPieces) {
    const std::string longest = "p." + std::string(100, 'x');
    const std::string_view labels[] = {longest, "p.a", "<non-compliance-refusal>"};
    // Ids near the top of the range have 20 digits. Going down by at most 2 * i, under 300000
    // here, never shortens them.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    Lts lts{{}, 0, 3};
    std::string want_edges;
    std::uint64_t written = 0;
    const std::uint64_t full = 9 * 16384;
    for (std::uint64_t i = 0; i < full + 30; ++i) {
        // The first 147456 edges all take the longest label. The last 30 go round the three
        // labels, ten of each, so 20 of them are written and the header must say 147476.
        const std::string_view label = labels[i < full ? 0 : i % 3];
        lts.transitions.push_back(tr(top - i, label, top - 2 * i));
        // A dropped edge adds neither text nor count. The count has to be known before the edges
        // follow, since the header comes first.
        if (label != labels[2]) {
            want_edges += fmt::format("({},\"{}\",{})\n", top - i, label, top - 2 * i);
            ++written;
        }
    }
    // Compared inside EXPECT_TRUE, a mismatch does not print two texts of about 22 MB each.
    EXPECT_TRUE(as_generated(lts) == fmt::format("des (0,{},3)\n{}", written, want_edges));
}

TEST(AutWriter, WritesToAStreamAndReportsAFailedWrite) {
    corvane::test::TempDir dir;
    const std::string path = dir.file("out.aut");
    // A chain of 20000 edges through 20001 states. Edges from even states carry a dropped label,
    // so 10000 remain and the first one written leaves state 1.
    Lts lts{{}, 0, 20001};
    for (std::uint64_t i = 0; i < 20000; ++i)
        lts.transitions.push_back(tr(i, i % 2 ? "p.a" : "<non-compliance-refusal>", i + 1));
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    // The stream stays the caller's to close, and it is closed before the file is read back so
    // that no text is left in its buffer.
    EXPECT_TRUE(write_aut(lts, AutLabels::as_generated, f).ok());
    std::fclose(f);
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), as_generated(lts));
    EXPECT_TRUE(got.str().starts_with("des (0,10000,20001)\n(1,\"p.a\",2)\n"));

    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail with "No space left on device", but stdio notices only when its
    // buffer is passed on. The error must be in the result before fclose runs. The last argument
    // is the name the message gives to the stream.
    lib::Result<void> failed = write_aut(lts, AutLabels::as_generated, full, "/dev/full");
    std::fclose(full);
    ASSERT_FALSE(failed.ok());
    // (Standard output's failure reads as every command says it: ExitTest in tests/lib.)
    EXPECT_EQ(failed.error().message, "failed printing to /dev/full: No space left on device");
}

// One text with the graph it must read as, or nullopt where the whole text must be refused; a
// single bad edge is enough for that.
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<Lts> expected;
};

TEST(AutReader, LenientCases) {
    const Lts two = lts_of(0, 2, {tr(0, "a", 1), tr(1, "b", 0)});
    // Quotes are stripped from both ends of a label for as long as they last: ""say "hi""" loses
    // two in front and three behind, which leaves say "hi. A sign is allowed only as a plus before
    // digits, so -0 is refused although its value would fit. In the header "0,x,2,2" the x is
    // passed over and 0, 2, 2 are used.
    const ReadCase cases[] = {
        {"plain", "des (0,2,2)\n(0,\"a\",1)\n(1,\"b\",0)\n", two},
        {"CRLF line ends", "des (0,2,2)\r\n(0,\"a\",1)\r\n(1,\"b\",0)\r\n", two},
        {"no final line feed", "des (0,2,2)\n(0,\"a\",1)\n(1,\"b\",0)", two},
        {"blank lines and spaces", "des (0, 2, 2)\n\n  (0, \"a\", 1)  \n\t\n(1,\"b\",0)\n\n", two},
        {"repeated des (", "des (des (0,2,2))\n(0,\"a\",1)\n(1,\"b\",0)\n", two},
        {"edge count not checked", "des (0,99,2)\n(0,\"a\",1)\n(1,\"b\",0)\n", two},
        {"labels unquoted", "des (0,2,2)\n(0,a,1)\n(1,b,0)\n", two},
        {"only the first and last comma separate", "des (0,1,2)\n(0,\"x, y, z\",1)\n",
         lts_of(0, 2, {tr(0, "x, y, z", 1)})},
        {"outer quotes stripped, inner kept", "des (0,1,2)\n(0,\"\"say \"hi\"\"\",1)\n",
         lts_of(0, 2, {tr(0, "say \"hi", 1)})},
        {"plus signs and leading zeros", "des (+0,2,+002)\n(+0,\"a\",01)\n(1,\"b\",0)\n", two},
        {"header pieces that are not numbers are skipped",
         "des (0,x,2,2)\n(0,\"a\",1)\n(1,\"b\",0)\n", two},
        {"ends beyond the state count are kept", "des (5,2,2)\n(2,\"a\",1)\n(0,\"b\",9)\n",
         lts_of(5, 2, {tr(2, "a", 1), tr(0, "b", 9)})},
        {"a header alone", "des (0,0,4)\n", lts_of(0, 4, {})},
        {"non-ASCII white space trimmed", "des (0,1,2)\n\u00a0(0,\"\u00e9\",1)\u3000\n",
         lts_of(0, 2, {tr(0, "\u00e9", 1)})},
        {"largest 64-bit number", "des (0,1,2)\n(18446744073709551615,\"a\",0)\n",
         lts_of(0, 2, {tr(UINT64_MAX, "a", 0)})},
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
    for (const ReadCase& c : cases)
        EXPECT_EQ(read_aut(c.text), c.expected) << c.name;
}

TEST(AutReader, StateLimitFollowsTheTextSize) {
    // This text and the refused one below are 18 bytes long, and they differ by one state: 1048576
    // is accepted and 1048577 is not.
    const std::string at_limit = "des (0,0," + std::to_string(aut_state_limit(20)) + ")\n";
    ASSERT_TRUE(read_aut(at_limit));
    EXPECT_EQ(read_aut(at_limit)->num_states, std::uint64_t{1} << 20);
    EXPECT_FALSE(read_aut("des (0,0," + std::to_string((1 << 20) + 1) + ")\n"));
    std::string big = "des (0,0,3000000)\n";
    // Padding with line feeds adds only blank lines, which the reader skips, so the text grows
    // without gaining an edge. At 3000000 bytes it may declare 3000000 states, which a short text
    // may not.
    big.resize(3000000, '\n');
    EXPECT_TRUE(read_aut(big));
}

TEST(AutReader, HeaderNumbersSkipOtherPieces) {
    const std::string_view pieces[] = {" 1", "x", "", "+2", "3)"};
    // The position is carried from call to call: the first takes " 1", the second passes over "x"
    // and the empty piece to reach "+2", and the third finds only "3)", which is not a number.
    std::size_t next = 0;
    EXPECT_EQ(detail::aut_header_numbers(pieces, next), 1u);
    EXPECT_EQ(detail::aut_header_numbers(pieces, next), 2u);
    EXPECT_EQ(detail::aut_header_numbers(pieces, next), std::nullopt);
}

// Read back, verbatim text gives the same graph: labels as the plain labels of their texts.
TEST(AutRoundTrip, WriteThenRead) {
    // A fixed seed makes a failing graph come up again on the next run.
    std::mt19937_64 rng(7);
    const char* labels[] = {"tau", "p.ev", "a, b", "x\"y", "p.return", " lead"};
    for (int i = 0; i < 50; ++i) {
        Lts lts;
        // At least one state, since the count is used as a divisor just below.
        lts.num_states = 1 + rng() % 40;
        lts.initial = rng() % lts.num_states;
        for (std::uint64_t k = rng() % 100; k > 0; --k) {
            const char* label = labels[rng() % 5];
            // Drawn in a statement of its own because C++ does not fix the order in which
            // arguments are evaluated; two draws inside one call could swap source and target
            // between compilers.
            const std::uint64_t source = rng() % lts.num_states;
            // Targets may go up to two past the last state: with 40 states they run from 0 to 41.
            // The reader keeps such ends, so they must survive the round trip.
            lts.transitions.push_back(tr(source, label, rng() % (lts.num_states + 2)));
        }
        const std::string text = aut_text(lts, AutLabels::verbatim);
        const auto back = read_aut(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, lts);
        EXPECT_EQ(aut_text(*back, AutLabels::verbatim), text);
    }
}

} // namespace
} // namespace corvane::lts
