/*
 * Checks how a list of labelled transitions becomes `.aut` text: a "des" line with the initial
 * state, the number of edges and the number of states, then one line for each edge. Labels are
 * rewritten on the way out and some edges are left out, so the count in the header is that of the
 * edges written, not of those given. lts_aut_text returns the text as a string and serves as the
 * reference for write_lts_aut, which must put the same bytes on a stream and report a write that
 * fails.
 */
#include "search/aut.h"

#include "lib/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace corvane::lts {
namespace {

Transition tr(std::uint64_t s, std::string_view label, std::uint64_t t) {
    return new_transition(s, label, t);
}

TEST(AutText, HeaderAndEdges) {
    EXPECT_EQ(lts_aut_text({}, 0, 1), "des (0,0,1)\n");
    const std::vector<Transition> ts{tr(0, "p.a", 1), tr(1, "tau", 0)};
    EXPECT_EQ(lts_aut_text(ts, 0, 2), "des (0,2,2)\n(0,\"p.a\",1)\n(1,\"tau\",0)\n");
}

TEST(AutText, LabelsOnTheWayOut) {
    struct Case {
        std::string_view label;
        std::optional<std::string_view> written;
    };
    // An empty `written` means that the edge is dropped. "<queue-dispatc" lacks the last letter of
    // the special prefix and so passes unchanged, and quotes inside a label are not escaped.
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
        const std::string text = lts_aut_text(std::vector<Transition>{tr(3, c.label, 4)}, 0, 9);
        if (c.written)
            EXPECT_EQ(text, fmt::format("des (0,1,9)\n(3,\"{}\",4)\n", *c.written)) << c.label;
        else
            EXPECT_EQ(text, "des (0,0,9)\n") << c.label;
    }
}

// The writer formats pieces of edges into room sized for the longest edge possible: whole pieces
// of edges that all take that room (the largest ids, the longest label), several of them;
// shorter and omitted edges only in the last piece.
TEST(AutText, EdgesAtTheirLongestOverManyPieces) {
    const std::string longest = "p." + std::string(100, 'x');
    const std::string_view labels[] = {longest, "p.a", "<non-compliance-refusal>"};
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    std::vector<Transition> ts;
    std::string want_edges;
    std::uint64_t written = 0;
    const std::uint64_t full = 9 * 16384;
    // The first `full` edges use the longest label, the last 30 take the three labels in turn. Ten
    // of those are omitted, which leaves full + 20 written. The ids count down from the 64-bit
    // maximum and all keep its 20 digits.
    for (std::uint64_t i = 0; i < full + 30; ++i) {
        const std::string_view label = labels[i < full ? 0 : i % 3];
        ts.push_back(tr(top - i, label, top - 2 * i));
        if (label != labels[2]) {
            want_edges += fmt::format("({},\"{}\",{})\n", top - i, label, top - 2 * i);
            ++written;
        }
    }
    // A plain comparison, since EXPECT_EQ would print megabytes of text on a mismatch.
    EXPECT_TRUE(lts_aut_text(ts, 0, 3) == fmt::format("des (0,{},3)\n{}", written, want_edges));
}

TEST(AutWriter, WritesToAStreamAndReportsAFailedWrite) {
    corvane::test::TempDir dir;
    const std::string path = dir.file("out.aut");
    std::vector<Transition> ts;
    // Edges from even states carry the omitted label, so 10000 of the 20000 are written and the
    // first line starts at state 1.
    for (std::uint64_t i = 0; i < 20000; ++i)
        ts.push_back(tr(i, i % 2 ? "p.a" : "<non-compliance-refusal>", i + 1));
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    EXPECT_TRUE(write_lts_aut(ts, 0, 20001, f).ok());
    std::fclose(f);
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), lts_aut_text(ts, 0, 20001));
    EXPECT_TRUE(got.str().starts_with("des (0,10000,20001)\n(1,\"p.a\",2)\n"));

    // On Linux this device opens normally and fails each write with "no space left", which gives a
    // write error without filling a disk.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    lib::Result<bool> failed = write_lts_aut(ts, 0, 20001, full);
    std::fclose(full);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "failed printing to stdout: No space left on device");
}

} // namespace
} // namespace corvane::lts
