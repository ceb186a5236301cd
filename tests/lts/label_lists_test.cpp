/*
 * Pins the lists of label texts that decide how verdicts and markers are treated. The first test
 * compares every list with a copy written out by hand, and checks single lookups through
 * in_label_list against the same rows. The second builds lists from one another by union and
 * removal, so that changing a list together with its row still fails when it breaks a relation
 * between lists. The last one covers the rewriting of labels for `.aut` output. Comparisons go
 * through sets, except for the one list whose order matters.
 */
#include "lts/label_lists.h"
#include "lts/labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace corvane::lts {
namespace {

using Texts = std::vector<std::string>;

Texts members(LabelList list) {
    auto span = label_list(list);
    return Texts(span.begin(), span.end());
}

// Loses order and repeated entries alike, so a caller that cares about repeats has to compare
// sizes as well.
std::set<std::string> as_set(const Texts& texts) {
    return {texts.begin(), texts.end()};
}

struct Expected {
    // Also fixes the row's place: row i must hold the list whose enum value is i.
    LabelList list;
    // Printed with a failure to tell which list is meant.
    std::string_view name;
    Texts texts; // as each user writes its list, in that order
};

// Each list as its users state it; a change to any list must show up here. Only the deadlock
// check reads a list's order (its findings are reported in DeadlockError's order); to every
// other user a list is a set, and the rows give its members in row order.
const std::vector<Expected>& expected_lists() {
    // Rows follow the order of the enum, and a new list needs its row at the matching place. The
    // first test checks both before it compares any contents.
    static const std::vector<Expected> e{
        {LabelList::IllegalClass,
         "IllegalClass",
         {"<illegal>", "<explicit-illegal>", "<non-compliance>", "<non-compliance-crossport>",
          "<missing-reply>", "<second-reply>", "<invariant>", "<range-error>", "<deadlock>",
          "<livelock>", "<queue-full>"}},
        {LabelList::ErrorLabel,
         "ErrorLabel",
         {"<illegal>", "<explicit-illegal>", "<declarative-illegal>", "<non-compliance>",
          "<non-compliance-crossport>", "<missing-reply>", "<second-reply>", "<invariant>",
          "<range-error>", "<deadlock>", "<livelock>", "<queue-full>", "__queue_full__",
          "__defer_queue_full__"}},
        {LabelList::SelfLoopStop,
         "SelfLoopStop",
         {"<illegal>", "<explicit-illegal>", "<declarative-illegal>", "<non-compliance>",
          "<non-compliance-crossport>"}},
        {LabelList::FreshStateStop,
         "FreshStateStop",
         {"<invariant>", "<range-error>", "<second-reply>", "<missing-reply>"}},
        {LabelList::QueueFullStop, "QueueFullStop", {"<queue-full>", "__defer_queue_full__"}},
        {LabelList::EarlyStop,
         "EarlyStop",
         {"<illegal>", "<explicit-illegal>", "<invariant>", "<queue-full>", "<range-error>",
          "<second-reply>", "<missing-reply>"}},
        {LabelList::ChainMarker,
         "ChainMarker",
         {"<illegal>", "<deadlock>", "<livelock>", "<invariant>", "<range-error>", "<second-reply>",
          "__queue_full__", "<missing-reply>", "<non-compliance>", "<explicit-illegal>",
          "__defer_queue_full__", "<declarative-illegal>"}},
        {LabelList::EarlyVerdict,
         "EarlyVerdict",
         {"<illegal>", "<livelock>", "<invariant>", "<range-error>", "__queue_full__",
          "<second-reply>", "<missing-reply>", "<explicit-illegal>", "__defer_queue_full__"}},
        {LabelList::TerminalVerdict,
         "TerminalVerdict",
         {"<illegal>", "<deadlock>", "<livelock>", "<invariant>", "<queue-full>", "<range-error>",
          "<second-reply>", "__queue_full__", "<missing-reply>", "<non-compliance>",
          "<explicit-illegal>", "__defer_queue_full__", "<non-compliance-crossport>"}},
        {LabelList::AutDropped,
         "AutDropped",
         {"<non-compliance-refusal>", "<non-compliance-inevitable>"}},
        {LabelList::InternalMarker,
         "InternalMarker",
         {"__queue_full__", "__defer_queue_full__", "__cycle_break__"}},
        {LabelList::NeverEmitted, "NeverEmitted", {"__no_fire__", "__fire__", "__cycle_break__"}},
        {LabelList::NonCompliance,
         "NonCompliance",
         {"<non-compliance>", "<non-compliance-crossport>", "<non-compliance-inevitable>",
          "<non-compliance-refusal>"}},
        {LabelList::TransitionError,
         "TransitionError",
         {"<illegal>", "<queue-full>", "<range-error>", "<second-reply>", "<missing-reply>",
          "<non-compliance>", "<explicit-illegal>", "<declarative-illegal>"}},
        {LabelList::ReplayVerdict,
         "ReplayVerdict",
         {"<illegal>", "<queue-full>", "<range-error>", "<second-reply>", "<missing-reply>",
          "<non-compliance>", "<explicit-illegal>", "<declarative-illegal>", "<deadlock>",
          "<livelock>", "<invariant>", "<non-deterministic>"}},
        {LabelList::ComponentHidden,
         "ComponentHidden",
         {"inevitable", "optional", "<declarative-illegal>"}},
        {LabelList::InterfaceHidden,
         "InterfaceHidden",
         {"tau", "inevitable", "optional", "<flush>"}},
        {LabelList::DeterminismHidden,
         "DeterminismHidden",
         {"tau", "inevitable", "optional", "<declarative-illegal>"}},
        {LabelList::IllegalSelfLoop, "IllegalSelfLoop", {"<illegal>", "<explicit-illegal>"}},
        {LabelList::IllegalLoop,
         "IllegalLoop",
         {"<illegal>", "<explicit-illegal>", "<declarative-illegal>"}},
        {LabelList::DeadlockError,
         "DeadlockError",
         {"<illegal>", "<queue-full>", "__queue_full__", "<invariant>", "<range-error>",
          "<missing-reply>", "<second-reply>"}},
        {LabelList::LivelockInternal,
         "LivelockInternal",
         {"tau", "<flush>", "optional", "inevitable"}},
        {LabelList::SessionVerdict,
         "SessionVerdict",
         {"<illegal>", "<invariant>", "<queue-full>", "<range-error>", "<second-reply>",
          "<missing-reply>", "<non-compliance>", "<explicit-illegal>", "<declarative-illegal>"}},
        {LabelList::TraceEndVerdict,
         "TraceEndVerdict",
         {"<illegal>", "<deadlock>", "<livelock>", "<invariant>", "<queue-full>", "<missing-reply>",
          "<explicit-illegal>", "<declarative-illegal>"}},
        {LabelList::LeafRunWorded,
         "LeafRunWorded",
         {"<illegal>", "<non-compliance>", "<range-error>", "<queue-full>", "<second-reply>",
          "<livelock>"}},
        {LabelList::RunOwnedVerdict,
         "RunOwnedVerdict",
         {"<queue-full>", "<second-reply>", "<range-error>"}},
        {LabelList::WalkVerdictEdge,
         "WalkVerdictEdge",
         {"<queue-full>", "<non-compliance>", "<declarative-illegal>"}},
    };
    return e;
}

TEST(LabelLists, EachListHoldsExactlyItsMembers) {
    // Stops the test before the loop could index past the end of a table that is too short.
    ASSERT_EQ(expected_lists().size(), std::size_t(label_list_count));
    for (int i = 0; i < label_list_count; ++i) {
        const Expected& e = expected_lists()[i];
        // Fatal as well, since a row out of place would be compared with the wrong list and every
        // later message would mislead.
        ASSERT_EQ(static_cast<int>(e.list), i);
        if (e.list == LabelList::DeadlockError) {
            // Compared as vectors, so two findings that change places fail here even though the
            // members are the same.
            EXPECT_EQ(members(e.list), e.texts) << e.name;
        } else {
            // The sets alone would hide a repeated entry: a list with "<illegal>" twice in place
            // of another label is caught by the set, but one with an extra "<illegal>" only by its
            // size.
            EXPECT_EQ(members(e.list).size(), e.texts.size()) << e.name;
            EXPECT_EQ(as_set(members(e.list)), as_set(e.texts)) << e.name;
        }
        for (const std::string& t : e.texts) {
            // Lookup is checked apart from the list's contents, so the two ways to reach a list
            // must agree.
            EXPECT_TRUE(in_label_list(e.list, t)) << e.name << ' ' << t;
            // Whole texts only: no prefix, no extension, no case folding.
            EXPECT_FALSE(in_label_list(e.list, t.substr(0, t.size() - 1))) << e.name << ' ' << t;
            // This and the check above rely on no member being another one with a character added
            // or taken off at the end. A new label of that kind would fail here although the lists
            // were right.
            EXPECT_FALSE(in_label_list(e.list, t + " ")) << e.name << ' ' << t;
        }
        EXPECT_FALSE(in_label_list(e.list, "")) << e.name;
    }
    EXPECT_FALSE(in_label_list(LabelList::ErrorLabel, "<ILLEGAL>"));
}

// The relations between the lists that their users rely on.
TEST(LabelLists, ListsRelateAsTheirUsersExpect) {
    auto set = [](LabelList l) { return as_set(members(l)); };
    // Works on a copy. Erasing a text that is not there does nothing, so naming a label that the
    // list never held goes unnoticed.
    auto without = [](std::set<std::string> s, std::initializer_list<std::string> drop) {
        for (const auto& d : drop) {
            s.erase(d);
        }
        return s;
    };
    // Adding members already present changes nothing, so a check below that united(a, b) equals a
    // states that b is a subset of a.
    auto united = [](std::set<std::string> a, const std::set<std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    // The base for the relations that follow, with 14 members.
    auto error = set(LabelList::ErrorLabel);

    // The chain shapes cover every error label exactly once.
    auto shapes = united(united(set(LabelList::SelfLoopStop), set(LabelList::FreshStateStop)),
                         set(LabelList::QueueFullStop));
    // The sizes 5, 4 and 2 add up to the 11 members of the union only while the three lists share
    // no label. A label in two of them would have two chain shapes, and the sum would come out
    // larger than the union.
    EXPECT_EQ(members(LabelList::SelfLoopStop).size() + members(LabelList::FreshStateStop).size() +
                  members(LabelList::QueueFullStop).size(),
              shapes.size());
    // The three labels added here have shapes of their own: the two orders of an overflow, no edge
    // for a deadlock and a tau loop for a livelock. With the 11 above they make up the 14 error
    // labels.
    EXPECT_EQ(united(shapes, {"__queue_full__", "<deadlock>", "<livelock>"}), error);

    // The class Illegal: the verdicts with the cross-port alias, less the declarative one.
    std::set<std::string> illegal_class;
    // Asks the classifier about each error label, which ties its answers to the IllegalClass list;
    // changing only one of the two fails below.
    for (const std::string& t : error) {
        if (classify_label(t) == LabelClass::Illegal) {
            illegal_class.insert(t);
        }
    }
    EXPECT_EQ(illegal_class, set(LabelList::IllegalClass));
    // The same class reached by removal: 14 less these three leaves 11.
    EXPECT_EQ(without(error, {"<declarative-illegal>", "__queue_full__", "__defer_queue_full__"}),
              set(LabelList::IllegalClass));

    // Seven of the 14 remain. "<queue-full>" stays while both raw overflow markers go.
    EXPECT_EQ(
        without(error, {"<declarative-illegal>", "<non-compliance>", "<non-compliance-crossport>",
                        "<deadlock>", "<livelock>", "__queue_full__", "__defer_queue_full__"}),
        set(LabelList::EarlyStop));
    // The other way round from EarlyStop: the raw overflow markers are in and "<queue-full>" is
    // out, which leaves 12.
    EXPECT_EQ(without(error, {"<queue-full>", "<non-compliance-crossport>"}),
              set(LabelList::ChainMarker));
    // Only the declarative verdict is missing, so 13 remain.
    EXPECT_EQ(without(error, {"<declarative-illegal>"}), set(LabelList::TerminalVerdict));
    // Nine remain. A livelock counts as an early verdict but a deadlock does not, and of the
    // overflow texts only the raw markers are kept.
    EXPECT_EQ(
        without(set(LabelList::TerminalVerdict),
                {"<deadlock>", "<queue-full>", "<non-compliance>", "<non-compliance-crossport>"}),
        set(LabelList::EarlyVerdict));
    // Eight transition errors and four more make 12. "<non-deterministic>" is not an error label,
    // so the replay verdicts are not a subset of ErrorLabel.
    EXPECT_EQ(united(set(LabelList::TransitionError),
                     {"<deadlock>", "<livelock>", "<invariant>", "<non-deterministic>"}),
              set(LabelList::ReplayVerdict));
    // Nine in all. Deadlock, livelock and non-determinism are replay verdicts but not session
    // verdicts.
    EXPECT_EQ(united(set(LabelList::TransitionError), {"<invariant>"}),
              set(LabelList::SessionVerdict));

    // A trail's end-of-trace verdict is its note for every replay verdict but a range error and
    // a non-compliance, and those worded on their own (a second reply, a non-determinism).
    EXPECT_EQ(without(set(LabelList::ReplayVerdict), {"<range-error>", "<non-compliance>",
                                                      "<second-reply>", "<non-deterministic>"}),
              set(LabelList::TraceEndVerdict));
    // A leaf's run ends in any transition error but those another run may own.
    auto minus = [](std::set<std::string> a, const std::set<std::string>& b) {
        // Does the same as the removal helper above, which takes an initializer_list and so cannot
        // be given a whole set.
        for (const std::string& x : b) {
            a.erase(x);
        }
        return a;
    };
    // Eight less the three that another run may own leaves these five.
    EXPECT_EQ(minus(set(LabelList::TransitionError), set(LabelList::RunOwnedVerdict)),
              (std::set<std::string>{"<illegal>", "<missing-reply>", "<non-compliance>",
                                     "<explicit-illegal>", "<declarative-illegal>"}));
    // A leaf's run words an illegal action as a replay of the leaf alone does; a declarative
    // one and a missing reply are the cascade's own.
    EXPECT_EQ(united(set(LabelList::RunOwnedVerdict),
                     {"<illegal>", "<non-compliance>", "<livelock>"}),
              set(LabelList::LeafRunWorded));
    // The walker's verdict edges: transition errors, some whatever their edge's class.
    EXPECT_EQ(united(set(LabelList::TransitionError), set(LabelList::WalkVerdictEdge)),
              set(LabelList::TransitionError));
    // TransitionError still has eight members after the three are added, so each of them is a
    // transition error already.
    EXPECT_EQ(united(set(LabelList::TransitionError), set(LabelList::RunOwnedVerdict)),
              set(LabelList::TransitionError));

    // The internal markers parse as such.
    for (const std::string& t : set(LabelList::InternalMarker)) {
        // Ties the list to the parser: a marker added to the list that does not parse as the
        // Internal kind fails here.
        EXPECT_TRUE(std::holds_alternative<BasicLabelKind<std::string_view>::Internal>(
            parse_label_view(t)));
    }
}

// A missing value means that the edge is not written at all, which differs from a label written as
// empty text.
TEST(LabelLists, AutWriterRewrites) {
    // The match on handler-entry and queue-dispatch needs no closing bracket: "<queue-dispatch"
    // already gives tau, while "<queue-dispatc" comes back unchanged. "<explicit-illegal>" and
    // "<declarative-illegal>" end up as the same text, so the output no longer tells them apart.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
        {"<non-compliance-refusal>", std::nullopt},
        {"<non-compliance-inevitable>", std::nullopt},
        {"<non-compliance-crossport>", "<non-compliance>"},
        {"<explicit-illegal>", "<declarative-illegal>"},
        {"<declarative-illegal>", "<declarative-illegal>"},
        {"<handler-entry>", "tau"},
        {"<handler-entry", "tau"},
        {"<queue-dispatch p.e>", "tau"},
        {"<queue-dispatch", "tau"},
        {"<queue-dispatc", "<queue-dispatc"},
        {"<non-compliance>", "<non-compliance>"},
        {"p.\"a,b\"", "p.\"a,b\""},
        {"tau", "tau"},
        {"", ""},
    };
    for (const auto& [label, written] : rows) {
        std::optional<std::string_view> got = aut_label_text(label);
        EXPECT_EQ(got.has_value(), written.has_value()) << label;
        // EXPECT_EQ carries on after a failure, so both values are tested again before they are
        // dereferenced.
        if (got && written) {
            EXPECT_EQ(*got, *written) << label;
        }
    }
}

} // namespace
} // namespace corvane::lts
