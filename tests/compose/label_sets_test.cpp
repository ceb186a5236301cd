/*
 * Checks the set operations on labels that composition relies on, and that a copied leaf context
 * is independent of its source. The label tests run tables of small literal sets through the
 * helpers and compare whole result vectors, so the order of the results counts as well as their
 * content. The last test instead flattens a real one-counter system, changes a copy of its leaf
 * and then compares the original with records taken beforehand.
 */
#include "compose/detail/label_sets.h"
#include "compose_fixture.h"

#include "model/state.h"

#include <gtest/gtest.h>

namespace corvane::compose {
namespace {

using Pairs = std::vector<detail::LabelPair>;

// Keeps the order of its arguments and does not sort, so a caller must list the labels in the
// order the result is expected to have.
Pairs same(std::initializer_list<const char*> labels) {
    Pairs out;
    for (const char* l : labels)
        out.push_back({l, l});
    return out;
}

TEST(LabelSets, BoundSyncPairs) {
    struct Case {
        const char* name;
        detail::LabelSet a;
        detail::LabelSet b;
        Pairs pairs;
    };
    const std::vector<Case> cases{
        {"only tau and labels without a leading b", {"tau", "a.x", "c.y"}, {"tau", "a.x", "c.y"}, {}},
        {"the single letter b", {"b", "b.x"}, {"b"}, {}},
        {"shared b-labels with a dot, each with itself",
         {"bx.go", "b1.e", "bnodot", "b.", "tau"},
         {"b.", "bx.go", "bnodot", "b1.e", "by.z"},
         same({"b.", "b1.e", "bx.go"})},
        {"a dot anywhere after the b", {"b_l.e.f"}, {"b_l.e.f", "other"}, same({"b_l.e.f"})},
        {"nothing shared", {"b1.e"}, {"b2.e"}, {}},
        {"an empty set", {}, {"b1.e"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pair joins a label with itself, so swapping the two sets must give the same pairs in
        // the same order.
        EXPECT_EQ(detail::bound_sync_pairs(c.a, c.b), c.pairs);
        EXPECT_EQ(detail::bound_sync_pairs(c.b, c.a), c.pairs);
    }
}

TEST(LabelSets, IdentityLabelPairs) {
    EXPECT_EQ(detail::identity_label_pairs({}), Pairs{});
    EXPECT_EQ(detail::identity_label_pairs({"tau", "b.x", "a"}), same({"a", "b.x", "tau"}));
}

// With labels b and a over the range 0 to 6, operands 0, 3 and 5 qualify. Over 1 to 5 only 3
// remains, because the end is exclusive.
TEST(LabelSets, NextSharingOperand) {
    const std::vector<detail::LabelSet> operands{{"a", "b"}, {}, {"c"}, {"b", "x"}, {"y"}, {"a"}};
    struct Case {
        const char* name;
        detail::LabelSet labels;
        detail::OperandRange range;
        std::vector<std::size_t> yielded; // by repeated calls, until nothing
    };
    const std::vector<Case> cases{
        {"every qualifying position in increasing order", {"b", "a"}, {0, 6}, {0, 3, 5}},
        {"from the range's start, not past its end", {"b", "a"}, {1, 5}, {3}},
        {"an empty range", {"a"}, {2, 2}, {}},
        {"no operand shares a label", {"zzz"}, {0, 6}, {}},
        {"an empty set qualifies none", {}, {0, 6}, {}},
        {"an empty operand never qualifies", {"c"}, {1, 3}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls advance the range, so they work on a copy and the case keeps its bounds for
        // the checks after the loop.
        detail::OperandRange range = c.range;
        std::vector<std::size_t> yielded;
        while (std::optional<std::size_t> i =
                   detail::next_sharing_operand(c.labels, operands, range)) {
            yielded.push_back(*i);
            // Resuming just past the yielded position is what makes the loop end; otherwise the
            // same operand would be found again.
            EXPECT_EQ(range.from, *i + 1);
        }
        EXPECT_EQ(yielded, c.yielded);
        EXPECT_EQ(range.from, c.range.to) << "the range is left exhausted";
        EXPECT_EQ(range.to, c.range.to);
    }
}

TEST(LabelSets, AbsorbLabelSet) {
    detail::LabelSet target{"a", "b"};
    // The label b is in both sets and must be kept once, so two and three labels merge into four.
    detail::LabelSet source{"b", "c", ""};
    detail::absorb_label_set(target, std::move(source));
    EXPECT_EQ(target, (detail::LabelSet{"a", "b", "c", ""}));
    detail::absorb_label_set(target, detail::LabelSet{});
    EXPECT_EQ(target.size(), 4u);
}

// A copy stepped to another state leaves the original's state and initial state as they were.
TEST(LeafContextCopy, TheCopyIsSteppedAlone) {
    corvane::test::TempDir dir;
    auto f = testing::flatten_text(dir, testing::counter_system("One", {{"c", 4}}), "One");
    ASSERT_TRUE(f->flat.has_value());
    LeafContext& original = f->flat->leaves.at("c");
    // Two queued events let a pop on the copy show up as a changed count if the queue were shared.
    original.event_queue.emplace_back("counter", "up");
    original.event_queue.emplace_back("counter", "down");
    const model::StateRecord before = model::capture_model_state(original.context);
    const model::StateRecord initial = original.initial_state;

    LeafContext copy = original;
    EXPECT_EQ(copy.initial_state, initial);
    EXPECT_EQ(copy.event_queue, original.event_queue);
    EXPECT_EQ(model::capture_model_state(copy.context), before);
    copy.context.slot_vars(0)[0] = model::ModelValue::integer(3);
    const model::StateRecord stepped = model::capture_model_state(copy.context);
    // Without a real change of state, the comparisons with the original below would prove nothing.
    ASSERT_NE(stepped, before);
    copy.initial_state = stepped;
    copy.event_queue.pop_front();
    model::restore_model_state(copy.context, stepped.view());

    EXPECT_EQ(model::capture_model_state(original.context), before);
    EXPECT_EQ(original.initial_state, initial);
    EXPECT_EQ(original.event_queue.size(), 2u);
    EXPECT_EQ(original.context.core, copy.context.core) << "the immutable core is shared";
}

} // namespace
} // namespace corvane::compose
