// How the arms of a leaf's observable choice are measured against the system trace.
#include "lts/transition.h"
#include "replay/cascade/detail/arm_matching.h"
#include "replay/walk/walk_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::replay::cascade {
namespace {

using ::testing::ElementsAre;
using replay::testing::rec;

struct DistanceCase {
    const char* what;
    std::optional<std::string> pending;
    detail::PortMap port_map;
    std::vector<std::string> remaining;
    std::vector<std::string> next_hops;
    const char* label;
    detail::TraceDistance want;
};

TEST(TraceDistance, MeasuresInTheListTheLabelBelongsTo) {
    const detail::PortMap api{{"p", "api"}};
    const std::vector<DistanceCase> cases{
        {"no dot", std::nullopt, api, {"api.ev"}, {"x.ev"}, "ev", detail::no_distance},
        {"hinted event beats a mapped miss", "ev", api, {"api.other"}, {}, "p.ev", 0},
        {"third of the remaining trace",
         std::nullopt,
         api,
         {"api.a", "api.b", "api.ev"},
         {},
         "p.ev",
         2},
        {"mapped but absent: next hops not tried",
         std::nullopt,
         api,
         {"api.a"},
         {"sut.x.ev"},
         "p.ev",
         detail::no_distance},
        {"unmapped: by event in the next hops",
         std::nullopt,
         api,
         {"api.ev"},
         {"sut.x.a", "sut.y.ev", "z.ev"},
         "q.ev",
         1},
        {"next hop split at its last dot", std::nullopt, {}, {}, {"sut.a.r.b", "c.b"}, "q.b", 0},
        {"next hop event must match whole",
         std::nullopt,
         {},
         {},
         {"sut.a.r.b.c"},
         "q.b",
         detail::no_distance},
        {"next hop without a dot", std::nullopt, {}, {}, {"ev", "p.ev"}, "q.ev", 1},
        {"empty map falls to the next hops", std::nullopt, {}, {"api.ev"}, {"x.ev"}, "p.ev", 0},
        {"nothing anywhere", std::nullopt, {}, {}, {}, "p.ev", detail::no_distance},
    };
    for (const DistanceCase& c : cases) {
        const detail::DistanceContext dc{c.pending, c.port_map, c.remaining, c.next_hops};
        EXPECT_EQ(detail::trace_distance(dc, c.label), c.want) << c.what;
    }
}

TEST(TraceDistance, AbsentSortsAfterEveryIndex) {
    EXPECT_GT(detail::no_distance, detail::TraceDistance{1} << 62);
}

struct Edges {
    walk::ExploredGraph g;
    std::vector<std::uint32_t> all;
    std::unique_ptr<walk::EdgeIndex> index;
    explicit Edges(const std::vector<std::string>& labels) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            g.edges.push_back(lts::new_transition(0, labels[i], 10 + i));
            all.push_back(static_cast<std::uint32_t>(i));
        }
        index = std::make_unique<walk::EdgeIndex>(g.edges);
    }
};

TEST(EdgesMatchingTraceLabel, KeepsMappedCandidatesWithThatTraceLabel) {
    const Edges e({"p.ev", "q.ev", "p.ev", "p.other", "ev"});
    const detail::PortMap map{{"p", "api"}};
    EXPECT_THAT(detail::edges_matching_trace_label(*e.index, e.all, map, "api.ev"),
                ElementsAre(0u, 2u));
    EXPECT_TRUE(detail::edges_matching_trace_label(*e.index, e.all, map, "q.ev").empty());
    EXPECT_TRUE(detail::edges_matching_trace_label(*e.index, e.all, {}, "p.ev").empty());
}

TEST(LookaheadChoice, OpenChoiceNeedsTwoDistinctTraceLabels) {
    const detail::PortMap map{{"p", "api"}, {"q", "api"}, {"r", "dev"}};
    walk::NodeStates overrides;
    detail::LeafRtcWalk walk;
    walk.state = rec(1);
    walk.modal_start = true;

    // p.ev and q.ev are the same trace label: one label left, no outcome.
    const Edges same({"p.ev", "q.ev"});
    EXPECT_FALSE(
        detail::lookahead_choice({*same.index, same.all, map, 5, walk, same.g, overrides}));

    Edges three({"r.call", "p.ev", "q.ev", "r.note"});
    three.g.snapshots[5] = rec(5);
    const auto o =
        detail::lookahead_choice({*three.index, three.all, map, 5, walk, three.g, overrides});
    ASSERT_TRUE(o);
    EXPECT_THAT(*o->open_choices, ElementsAre("dev.call", "api.ev", "dev.note"));
    EXPECT_EQ(o->state, rec(5));
    EXPECT_FALSE(o->verdict);
    EXPECT_FALSE(o->verdict_reached);
    EXPECT_TRUE(o->modal_start);

    // The override wins over the snapshot; without either the walk's state stands.
    overrides[5] = rec(50);
    EXPECT_EQ(detail::lookahead_choice({*three.index, three.all, map, 5, walk, three.g, overrides})
                  ->state,
              rec(50));
    EXPECT_EQ(detail::lookahead_choice({*three.index, three.all, map, 6, walk, three.g, overrides})
                  ->state,
              rec(1));
}

} // namespace
} // namespace corvane::replay::cascade
