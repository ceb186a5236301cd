// The successor index and the row construction under it: rows in list order, sources beyond the
// states in no row, empty rows, items left out, the placing order the predecessor lists rely on,
// and random lists against a row-by-row scan; the forward pass with a filter.
#include "lts/forward_marks.h"
#include "lts/successors.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace corvane::lts {
namespace {

std::vector<Transition> edges(std::initializer_list<std::array<std::uint64_t, 2>> ends) {
    std::vector<Transition> out;
    for (const auto& [s, t] : ends)
        out.push_back(Transition{s, t, known_label::tau});
    return out;
}

std::vector<std::uint32_t> row_of(const SuccessorIndex& index, std::uint64_t s) {
    const std::span<const std::uint32_t> row = index.row(s);
    return {row.begin(), row.end()};
}

TEST(SuccessorIndex, RowsHoldPositionsInListOrder) {
    // State 3 has no edge; the edge from 5 has its source beyond the 4 states.
    const std::vector<Transition> ts = edges({{2, 0}, {0, 1}, {5, 0}, {2, 2}, {0, 3}, {1, 9}});
    const SuccessorIndex index(ts, 4);
    EXPECT_EQ(index.num_states(), 4u);
    EXPECT_EQ(index.size(), 5u);
    EXPECT_EQ(row_of(index, 0), (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(row_of(index, 1), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(row_of(index, 2), (std::vector<std::uint32_t>{0, 3}));
    EXPECT_TRUE(index.row(3).empty());
    EXPECT_EQ(index.row_begin(2), 3u);
    EXPECT_EQ(index.row_end(2), 5u);
    // The row as transitions: the list's own records, a target beyond the states included.
    std::vector<std::uint64_t> targets;
    for (const Transition& t : index.transitions(ts, 1))
        targets.push_back(t.target);
    EXPECT_EQ(targets, (std::vector<std::uint64_t>{9}));
    EXPECT_EQ(&index.transitions(ts, 2)[1], &ts[3]);
}

TEST(SuccessorIndex, NoStatesAndNoTransitions) {
    const SuccessorIndex none;
    EXPECT_EQ(none.num_states(), 0u);
    EXPECT_EQ(none.size(), 0u);
    const SuccessorIndex isolated(std::vector<Transition>{}, 3);
    EXPECT_EQ(isolated.num_states(), 3u);
    for (std::uint64_t s = 0; s < 3; ++s)
        EXPECT_TRUE(isolated.row(s).empty());
}

TEST(SuccessorIndex, MatchesARowByRowScanOnRandomLists) {
    std::mt19937_64 rng(73);
    for (int round = 0; round < 300; ++round) {
        const std::uint64_t n = rng() % 9;
        std::vector<Transition> ts;
        for (std::uint64_t i = rng() % 30; i > 0; --i)
            ts.push_back(Transition{rng() % (n + 2), rng() % (n + 2), known_label::tau});
        const SuccessorIndex index(ts, n);
        std::size_t total = 0;
        for (std::uint64_t s = 0; s < n; ++s) {
            std::vector<std::uint32_t> want;
            for (std::uint32_t i = 0; i < ts.size(); ++i)
                if (ts[i].source == s)
                    want.push_back(i);
            EXPECT_EQ(row_of(index, s), want) << "round " << round << " state " << s;
            total += want.size();
        }
        EXPECT_EQ(index.size(), total) << "round " << round;
    }
}

// Rows with a payload of the caller's own, items left out, and the placing order: from the last
// item to the first.
TEST(BuildRows, PayloadRowsAndThePlacingOrder) {
    const std::vector<std::uint64_t> rows = {1, no_row, 0, 1, 7, 0};
    std::vector<std::uint32_t> offsets;
    std::vector<char> payload;
    std::vector<std::size_t> placed;
    build_rows(
        3, rows.size(), [&](std::size_t i) { return rows[i]; }, offsets,
        [&](std::size_t total) { payload.assign(total, '?'); },
        [&](std::size_t k, std::size_t i) {
            payload[k] = static_cast<char>('a' + i);
            placed.push_back(i);
        });
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 2, 4, 4}));
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "cfad");
    EXPECT_EQ(placed, (std::vector<std::size_t>{5, 3, 2, 0}));
}

TEST(ForwardMarks, AFilterLeavesEdgesOut) {
    // 0 -> 1 -> 2 in list order, 2 -> 3 left out by the filter: 3 stays unmarked.
    const std::vector<Transition> ts = edges({{0, 1}, {1, 2}, {2, 3}});
    ForwardMarks all(0);
    all.scan(ts, 4);
    EXPECT_TRUE(all.all_marked(4));
    ForwardMarks filtered(0);
    filtered.scan(ts, 4, [](const Transition& t) { return t.target != 3; });
    EXPECT_FALSE(filtered.all_marked(4));
    // A piece at a time, as a growing list is scanned.
    ForwardMarks pieces(0);
    pieces.scan(std::span(ts).first(2), 3);
    EXPECT_TRUE(pieces.all_marked(3));
    pieces.scan(std::span(ts).subspan(2), 4);
    EXPECT_TRUE(pieces.all_marked(4));
    // An edge listed before its source is marked marks nothing: the pass alone does not decide.
    ForwardMarks late(0);
    late.scan(edges({{1, 2}, {0, 1}}), 3);
    EXPECT_FALSE(late.all_marked(3));
}

} // namespace
} // namespace corvane::lts
