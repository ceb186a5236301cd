/*
 * Checks how one step that carries a list of labels is spread over a chain of edges, with the ids
 * of the states in between drawn from a counter the caller owns. A table pins the edges and the
 * final counter for direct calls to rewrite_special_labels. Further tests go through
 * filter_cycle_break, which removes cycle markers and gets the target's id from a callback before
 * it builds the chain; Successors supplies that callback. The last test follows an overflow
 * verdict from a single string to its labels and on to its edges.
 */
#include "lts/label_chain.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::lts {
namespace {

using Edge = std::tuple<std::uint64_t, std::string, std::uint64_t>;

std::vector<LabelId> ids(const std::vector<std::string>& texts) {
    std::vector<LabelId> out;
    for (const std::string& t : texts) {
        out.push_back(intern_label(t));
    }
    return out;
}

std::vector<Edge> edges(const std::vector<Transition>& ts) {
    std::vector<Edge> out;
    for (const Transition& t : ts) {
        // Edges are compared by label text, so a failure shows readable labels.
        out.emplace_back(t.source, std::string(label_text(t.label)), t.target);
    }
    return out;
}

struct Shape {
    std::vector<std::string> labels;
    std::vector<Edge> expected;
    // The id the next chain would start from. It must lie past every fresh id in the edges, or a
    // later chain would run into this one's states.
    std::uint64_t counter_after;
};

// A step from S = 100 to T = 200 with the counter at 10.
TEST(LabelChain, RewriteShapes) {
    // Without a special label, n labels draw n - 1 ids: three labels use 10 and 11 and leave 12.
    // An illegal verdict loops on the state reached, a range error moves to a new state without
    // exits, and a deadlock adds no edge. An overflow marker draws the event and the overflow in
    // both orders: for "a", marker, "r", state 11 has seen the overflow, 12 has seen "r", and both
    // paths meet in 13.
    const std::vector<Shape> shapes{
        {{}, {}, 10},
        {{"a"}, {{100, "a", 200}}, 10},
        {{"a", "b", "c"}, {{100, "a", 10}, {10, "b", 11}, {11, "c", 200}}, 12},
        {{"a", "<illegal>", "b"}, {{100, "a", 10}, {10, "<illegal>", 10}}, 11},
        {{"a", "<range-error>"}, {{100, "a", 10}, {10, "<range-error>", 11}}, 12},
        {{"a", "<queue-full>"},
         {{100, "a", 10}, {10, "<queue-full>", 11}, {11, "<illegal>", 11}},
         12},
        {{"a", "__queue_full__", "r"},
         {{100, "a", 10},
          {10, "<queue-full>", 11},
          {11, "<illegal>", 11},
          {11, "r", 13},
          {10, "r", 12},
          {12, "<queue-full>", 13},
          {13, "<illegal>", 13}},
         14},
        {{"a", "<deadlock>"}, {{100, "a", 10}}, 11},
        {{"a", "<livelock>"}, {{100, "a", 10}, {10, "tau", 10}}, 11},
        // A verdict first in the list.
        {{"<illegal>"}, {{100, "<illegal>", 100}}, 10},
        {{"<invariant>"}, {{100, "<invariant>", 10}}, 11},
        {{"<deadlock>", "a"}, {}, 10},
        // The overflow marker last stands for the default reply.
        {{"__queue_full__"},
         {{100, "<queue-full>", 10},
          {10, "<illegal>", 10},
          {10, "w.return", 12},
          {100, "w.return", 11},
          {11, "<queue-full>", 12},
          {12, "<illegal>", 12}},
         13},
        // Labels after the overflow's event are dropped.
        {{"__queue_full__", "r", "s", "<illegal>"},
         {{100, "<queue-full>", 10},
          {10, "<illegal>", 10},
          {10, "r", 12},
          {100, "r", 11},
          {11, "<queue-full>", 12},
          {12, "<illegal>", 12}},
         13},
        // The defer-queue marker shows as "<queue-full>".
        {{"__defer_queue_full__"}, {{100, "<queue-full>", 10}, {10, "<illegal>", 10}}, 11},
        // Only the first error label counts.
        {{"a", "<invariant>", "<illegal>"}, {{100, "a", 10}, {10, "<invariant>", 11}}, 12},
        {{"<explicit-illegal>"}, {{100, "<explicit-illegal>", 100}}, 10},
        {{"<declarative-illegal>"}, {{100, "<declarative-illegal>", 100}}, 10},
        {{"<non-compliance>"}, {{100, "<non-compliance>", 100}}, 10},
        {{"<non-compliance-crossport>"}, {{100, "<non-compliance-crossport>", 100}}, 10},
        {{"<second-reply>"}, {{100, "<second-reply>", 10}}, 11},
        {{"<missing-reply>"}, {{100, "<missing-reply>", 10}}, 11},
        // Compliance verdicts of the in-process check and other markers are ordinary here.
        {{"<non-compliance-refusal>", "__cycle_break__", "<non-compliance-inevitable>"},
         {{100, "<non-compliance-refusal>", 10},
          {10, "__cycle_break__", 11},
          {11, "<non-compliance-inevitable>", 200}},
         12},
    };
    for (const Shape& s : shapes) {
        std::vector<Transition> ts;
        // Edges and counter start afresh for each row, because the rewrite appends to the one and
        // advances the other in place.
        std::uint64_t counter = 10;
        rewrite_special_labels(ts, counter, 100, 200, ids(s.labels));
        std::string name = ::testing::PrintToString(s.labels);
        EXPECT_EQ(edges(ts), s.expected) << name;
        EXPECT_EQ(counter, s.counter_after) << name;
    }
}

TEST(LabelChain, ChainsAppendAfterExistingEdgesWithTheirClasses) {
    std::vector<Transition> ts{Transition{0, 1, known_label::tau}};
    std::uint64_t counter = 5;
    // Gives "a" from 1 to the fresh state 5 and then a loop on 5. The loop carries tau in place of
    // the livelock label, so its class is Tau.
    rewrite_special_labels(ts, counter, 1, 2, ids({"a", "<livelock>"}));
    ASSERT_EQ(ts.size(), 3u);
    EXPECT_EQ(ts[0], (Transition{0, 1, known_label::tau}));
    EXPECT_EQ(label_class(ts[2].label), LabelClass::Tau);
    EXPECT_EQ(label_class(ts[1].label), LabelClass::Normal);
}

TEST(LabelChain, ErrorLabelsAreExactlyTheChainEnders) {
    EXPECT_FALSE(has_error_label({}));
    // None of these is an error label: "<illegal>x" only begins like one, and the cycle marker is
    // left to the filter.
    EXPECT_FALSE(has_error_label(
        ids({"a", "tau", "<non-compliance-refusal>", "__cycle_break__", "<illegal>x", "<defer>"})));
    for (std::string_view t : label_list(LabelList::ErrorLabel)) {
        EXPECT_TRUE(has_error_label(ids({"a", std::string(t)}))) << t;
        // Each one ends the chain: the target is never used.
        std::vector<Transition> ts;
        std::uint64_t counter = 10;
        // Starting with the error label leaves "b" as the text behind it. For "__queue_full__" it
        // becomes the event of the overflow shape; for the others it is dropped.
        rewrite_special_labels(ts, counter, 100, 200, ids({std::string(t), "b"}));
        for (const Transition& tr : ts) {
            EXPECT_NE(tr.target, 200u) << t;
        }
    }
}

// The caller's side of interning: a visited map, a state table and a work queue.
struct Successors {
    std::map<std::string, std::uint64_t> visited;
    std::deque<std::uint64_t> queue;
    // Counts calls of the callback, so a test can prove that a chain ending in an error never
    // asked for its successor.
    int lookups = 0;

    // The callback keeps its own copy of the state but points back to this object, which must
    // outlive it. It takes new ids from the caller's counter, the same one the chain uses, so the
    // two cannot collide.
    auto intern(const std::string& state) {
        return [this, state](std::uint64_t& next_id) {
            ++lookups;
            // A known state returns its old id and leaves both counter and queue alone, so each
            // state is queued only once.
            if (auto it = visited.find(state); it != visited.end()) {
                return it->second;
            }
            std::uint64_t id = next_id++;
            visited.emplace(state, id);
            queue.push_back(id);
            return id;
        };
    }
};

TEST(LabelChain, CycleBreakFilterInternsTheSuccessorBeforeTheChain) {
    Successors s;
    std::vector<Transition> ts;
    std::uint64_t counter = 10;
    // X takes id 10 first, then the chain takes 11 for its middle state. Building the chain first
    // would swap these two ids.
    filter_cycle_break(ids({"a", "__cycle_break__", "b"}), 5, ts, counter, s.intern("X"));
    EXPECT_EQ(edges(ts), (std::vector<Edge>{{5, "a", 11}, {11, "b", 10}}));
    EXPECT_EQ(counter, 12u);
    EXPECT_EQ(s.queue, (std::deque<std::uint64_t>{10}));

    // Known successor: the chain's fresh ids start at the counter.
    ts.clear();
    filter_cycle_break(ids({"a", "b"}), 5, ts, counter, s.intern("X"));
    EXPECT_EQ(edges(ts), (std::vector<Edge>{{5, "a", 12}, {12, "b", 10}}));
    EXPECT_EQ(counter, 13u);
    EXPECT_EQ(s.queue.size(), 1u);
}

TEST(LabelChain, CycleBreakFilterEdgeCases) {
    Successors s;
    std::vector<Transition> ts;
    std::uint64_t counter = 1;
    // Nothing but markers: the successor is interned and queued, no edge reaches it.
    filter_cycle_break(ids({"__cycle_break__", "__cycle_break__"}), 0, ts, counter, s.intern("Y"));
    EXPECT_TRUE(ts.empty());
    EXPECT_EQ(s.visited.at("Y"), 1u);
    EXPECT_EQ(counter, 2u);

    // An error label: no lookup, no storing, target unused.
    filter_cycle_break(ids({"a", "<queue-full>"}), 0, ts, counter, s.intern("Z"));
    // Still the one lookup from the call above. The chain's ids start at 2, where that call left
    // the counter.
    EXPECT_EQ(s.lookups, 1);
    EXPECT_FALSE(s.visited.contains("Z"));
    EXPECT_EQ(edges(ts),
              (std::vector<Edge>{{0, "a", 2}, {2, "<queue-full>", 3}, {3, "<illegal>", 3}}));

    // The label after an overflow marker is the next one left after filtering.
    ts.clear();
    counter = 10;
    filter_cycle_break(ids({"__queue_full__", "__cycle_break__", "r"}), 0, ts, counter,
                       s.intern("W"));
    ASSERT_EQ(ts.size(), 6u);
    // Third edge of the overflow shape, the one that carries the event. Filtering after the
    // rewrite would put the cycle marker here.
    EXPECT_EQ(label_text(ts[2].label), "r");
    EXPECT_EQ(s.lookups, 1);
}

TEST(LabelChain, OverflowVerdictsBecomeTheirThreeLabels) {
    std::string v = queue_overflow_verdict("r.ev");
    // A hex escape takes in every hex digit that follows, so \x1f ends here only because r is not
    // one. An event that began with a to f would need the literal split.
    EXPECT_EQ(v, std::string("__queue_full__\x1fr.ev"));
    std::vector<LabelId> labels{intern_label("a")};
    // Becomes the marker, the event and "<illegal>"; the other verdicts below add one label each.
    append_verdict_labels(labels, v);
    append_verdict_labels(labels, "<range-error>");
    // Without the separator the text is an ordinary verdict text, kept whole.
    append_verdict_labels(labels, "__queue_full__");
    append_verdict_labels(labels, "__queue_full__r.ev");
    std::vector<std::string> texts;
    for (LabelId l : labels) {
        texts.emplace_back(label_text(l));
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"a", "__queue_full__", "r.ev", "<illegal>", "<range-error>",
                                        "__queue_full__", "__queue_full__r.ev"}));

    // Expanded, it takes the six-edge overflow shape; no edge carries the separator.
    std::vector<LabelId> chain;
    append_verdict_labels(chain, queue_overflow_verdict(""));
    EXPECT_EQ(label_text(chain[1]), "");
    std::vector<Transition> ts;
    std::uint64_t counter = 1;
    // The marker and its event alone make the six edges. The "<illegal>" behind them is dropped,
    // as for any label after an overflow's event.
    rewrite_special_labels(ts, counter, 0, 0, chain);
    EXPECT_EQ(ts.size(), 6u);
    for (const Transition& t : ts) {
        EXPECT_EQ(label_text(t.label).find('\x1f'), std::string_view::npos);
    }
}

} // namespace
} // namespace corvane::lts
