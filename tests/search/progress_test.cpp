/*
 * Pins the exact text that reports a search's progress: shortened counts, the throttled running
 * line and the closing line. Each test passes its own clock readings, so none has to wait. A
 * printed running line stores its counts in the BfsProgress object and the next estimate is drawn
 * from the change since then, so the order of calls within a test matters. Of the two flags, the
 * first selects JSON and the second the terminal line.
 */
#include "search/detail/progress.h"

#include <gtest/gtest.h>

namespace corvane::search {
namespace {

using namespace std::chrono_literals;
using Clock = detail::BfsProgress::Clock;

// Counts below 10000 stay plain, those below a million are given in thousands with trailing zeros
// dropped, and larger ones are rounded to one decimal of a million.
TEST(CompactCount, Boundaries) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0"},
        {9999, "9999"},
        {10000, "10K"},
        {12345, "12.345K"},
        {999999, "999.999K"},
        {1000000, "1.0M"},
        {1234567, "1.2M"},
        {18446744073709551615ULL, "18446744073709.6M"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(detail::compact_count(n), text) << n;
}

TEST(BfsProgressText, ThrottleAndOutputChoice) {
    const Clock::time_point t0{};
    detail::BfsProgress p("m", t0);
    // Within 250 ms nothing is printed and nothing moves.
    EXPECT_EQ(detail::bfs_progress_text(p, 50, 10, t0 + 249ms, {false, true}), "");
    EXPECT_EQ(p.last_states, 0u);
    // Neither a terminal nor JSON: nothing, however late.
    EXPECT_EQ(detail::bfs_progress_text(p, 50, 10, t0 + 10s, {false, false}), "");
    EXPECT_EQ(p.last_states, 0u);
    // The first line has no estimate: two blanks before "(".
    EXPECT_EQ(detail::bfs_progress_text(p, 500, 10, t0 + 500ms, {false, true}),
              "\rm: 500 states, 10 queued,  (1000/s, 0.5s)\x1b[K");
    // Only a call that prints moves the stored count.
    EXPECT_EQ(p.last_states, 500u);
    // A clock that reads earlier counts as no time.
    EXPECT_EQ(detail::bfs_progress_text(p, 600, 10, t0 + 100ms, {false, true}), "");
}

TEST(BfsProgressText, EstimatesFromTheFrontierTrend) {
    const Clock::time_point t0{};
    detail::BfsProgress p("m", t0);
    // Stands in for an earlier printed line. Since then 100 states were added and the queue shrank
    // by 50, so the 450 still queued should take 900 more: 1100 + 900 = 2000.
    p.last_states = 1000;
    p.last_queued = 500;
    EXPECT_EQ(detail::bfs_progress_text(p, 1100, 450, t0 + 1s, {false, true}),
              "\rm: 1100 states, 450 queued, est 2000 (1100/s, 1.0s)\x1b[K");
    // The queue grew from 450 to 600, so no end is in sight: the text shows infinity and the JSON
    // has no "est" field.
    EXPECT_EQ(detail::bfs_progress_text(p, 1100 + 200, 600, t0 + 2s, {true, false}),
              "{\"kind\": \"progress\", \"model\": \"m\", \"states\": 1300, \"queued\": 600, "
              "\"rate\": 650, \"elapsed\": 2.000, \"text\": \"m: 1300 states, 600 queued, est "
              "\u221e (650/s, 2.0s)\"}\n");
    // Measured from the previous call: 100 more states, 50 fewer queued, hence 1400 + 550 * 2 =
    // 2500. The rate is cut, not rounded: 1400 / 3 gives 466.
    EXPECT_EQ(detail::bfs_progress_text(p, 1400, 550, t0 + 3s, {true, false}),
              "{\"kind\": \"progress\", \"model\": \"m\", \"states\": 1400, \"queued\": 550, "
              "\"rate\": 466, \"elapsed\": 3.000, \"est\": 2500, \"text\": \"m: 1400 states, 550 "
              "queued, est 2500 (466/s, 3.0s)\"}\n");
}

TEST(BfsProgressText, ModelNamesAreEscapedOnlyInsideTheText) {
    const Clock::time_point t0{};
    detail::BfsProgress p("a\"b\\c", t0);
    EXPECT_EQ(detail::bfs_progress_text(p, 1, 0, t0 + 1s, {true, false}),
              "{\"kind\": \"progress\", \"model\": \"a\"b\\c\", \"states\": 1, \"queued\": 0, "
              "\"rate\": 1, \"elapsed\": 1.000, \"text\": \"a\\\"b\\\\c: 1 states, 0 queued,  "
              "(1/s, 1.0s)\"}\n");
}

TEST(BfsDoneText, ClosingLine) {
    const Clock::time_point t0{};
    detail::BfsProgress p("m", t0);
    // A search that ends within the first 250 ms prints no closing line, whatever the flags.
    EXPECT_EQ(detail::bfs_done_text(p, 10, t0 + 249ms, {true, true}), "");
    // Unlike the running line, this one ends in a newline, so later output does not overwrite it.
    EXPECT_EQ(detail::bfs_done_text(p, 12345, t0 + 2s, {false, true}),
              "\rm: 12.345K states (6172/s, 2.0s)\x1b[K\n");
    EXPECT_EQ(detail::bfs_done_text(p, 12345, t0 + 2s, {false, false}), "");
    EXPECT_EQ(detail::bfs_done_text(p, 10, t0 + 2s, {true, false}),
              "{\"kind\": \"progress\", \"model\": \"m\", \"states\": 10, \"queued\": 0, \"rate\": "
              "5, \"elapsed\": 2.000, \"done\": true, \"text\": \"m: 10 states (5/s, 2.0s)\"}\n");
}

} // namespace
} // namespace corvane::search
