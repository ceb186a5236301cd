// The cascade state's shared services: the system's state line with its queue-visibility rule,
// parked events, the event texts of the log, pending counts, walks and port label selection.
#include "model/state.h"
#include "replay/cascade/detail/snapshots.h"
#include "replay/cascade/detail/walks.h"

#include "relay_fixture.h"

#include <gtest/gtest.h>

namespace corvane::replay::cascade {
namespace {

using testing::relay_state;

StateEntry entry(std::vector<std::string> path, std::vector<StateVar> vars) {
    return {std::move(path), std::move(vars)};
}
StateVar bind(std::string name, std::string value) {
    return StateBinding{std::move(name), std::move(value)};
}
StateVar queued(std::string port, std::string event) {
    return StateQueued{std::move(port), std::move(event)};
}

TEST(CascadeSnapshot, EveryPathGetsAnEntryEvenWithoutStoredStates) {
    CascadeState state =
        relay_state({{"work"}, {"sut", "front"}, {"sut", "back"}, {"note"}, {"nowhere"}});
    std::vector<StateEntry> snap = detail::cascade_state_snapshot(state);
    ASSERT_EQ(snap.size(), 5u);
    for (const StateEntry& e : snap)
        EXPECT_TRUE(e.vars.empty());
    EXPECT_EQ(snap[3].path, std::vector<std::string>{"note"});
}

// For a leaf, variables of its other entries come first, each prefixed with its entry's path, and
// the leaf's own "sut" variables come last without a prefix. The stored order does not decide
// this: front keeps "sut" ahead of "back", yet count ends up after back.phase and back.q.
TEST(CascadeSnapshot, LeafPortsArePrefixedAndFollowedByOwnVariables) {
    CascadeState state = relay_state({{"work"}, {"sut", "front"}, {"sut", "back"}, {"x", "y"}});
    state.leaf_visible["front"] = {
        entry({"work"}, {bind("phase", "Phase:Idle")}), entry({"sut"}, {bind("count", "1")}),
        entry({"back"}, {bind("phase", "Phase:Busy"), queued("q", "e")})};
    state.leaf_visible["back"] = {entry({"work"}, {bind("phase", "Phase:Busy")})};
    // A path of several segments outside "sut" is found through an external route.
    state.routes[{"back", "work"}] = Route{Route::External{"x.y"}};
    std::vector<StateEntry> snap = detail::cascade_state_snapshot(state);
    ASSERT_EQ(snap.size(), 4u);
    // Both leaves hold a phase for work, Idle in front and Busy in back; the single work entry
    // takes front's value, unprefixed.
    EXPECT_EQ(snap[0], entry({"work"}, {bind("phase", "Phase:Idle")}));
    EXPECT_EQ(snap[1], entry({"sut", "front"},
                             {bind("work.phase", "Phase:Idle"), bind("back.phase", "Phase:Busy"),
                              queued("back.q", "e"), bind("count", "1")}));
    EXPECT_EQ(snap[2], entry({"sut", "back"}, {bind("work.phase", "Phase:Busy")}));
    // The route ties back's port work to "x.y", so the path x, y shows what back sees on work,
    // Phase:Busy.
    EXPECT_EQ(snap[3], entry({"x", "y"}, {bind("phase", "Phase:Busy")}));
}

// Returns the queued variables of the first path in stored order and drops its bindings. Callers
// must make the front leaf the first path; at(0) throws if the state has no paths.
std::vector<StateVar> front_queue(const CascadeState& state) {
    std::vector<StateEntry> snap = detail::cascade_state_snapshot(state);
    std::vector<StateVar> out;
    for (const StateVar& v : snap.at(0).vars)
        if (std::holds_alternative<StateQueued>(v))
            out.push_back(v);
    return out;
}

// An event carries the record count at its parking as its step, and it is recent when that step is
// greater than the index of the last state line. Here "done" has step 0 and the state line index
// 0, so it shows; "a" and "b" have step 1 and stay hidden until another state line follows.
TEST(CascadeSnapshot, ParksSinceTheLastStateLineShowOnlyInTheNext) {
    CascadeState state = relay_state({{"sut", "front"}});
    detail::cascade_record_event(state, "front", "back", "done");
    detail::push_snapshot_record(state);
    detail::cascade_record_event(state, "front", "back", "a");
    detail::cascade_record_event(state, "front", "back", "b");
    EXPECT_EQ(front_queue(state), (std::vector<StateVar>{queued("back", "done")}));
    // The state line appended now is still built before it: it hides them too.
    detail::push_snapshot_record(state);
    // The leaf has no stored bindings, so the one variable is the queued "done". Once this line,
    // at index 1, is in the records, steps 1 and 1 are no longer past it and all three parks show.
    EXPECT_EQ(state.records.back().state.at(0).vars.size(), 1u);
    EXPECT_EQ(front_queue(state).size(), 3u);
}

TEST(CascadeSnapshot, AnEventAfterARollbackEndsTheRecentParks) {
    CascadeState state = relay_state({{"sut", "front"}});
    detail::push_snapshot_record(state);
    // One state line and three text lines make four records, so the park gets a step higher than
    // anything logged after the rollback.
    for (int i = 0; i < 3; ++i)
        state.records.push_back(StepRecord::line(StepLineKind::Text, "<defer>"));
    detail::cascade_record_event(state, "front", "back", "a"); // at step 4
    // Rolled back past the park; a dispatch at step 2, then a state line at 2: the scan back
    // stops at the dispatch, before it reaches the park.
    state.records.resize(2);
    detail::log_cascade_event(state, CascadeEvent::Kind::Dispatch, "front", "back");
    detail::push_snapshot_record(state);
    // While this line was being built, the last state line was still at index 0. Dispatch at 2 and
    // park at 4 were both past it, so the park counted as recent and was hidden.
    EXPECT_TRUE(state.records.back().state.at(0).vars.empty());
    // Now the last state line is at index 2 and the dispatch at step 2 is not past it, so the scan
    // ends there. Judged by its own step, 4, the park would still look recent.
    EXPECT_EQ(front_queue(state), (std::vector<StateVar>{queued("back", "a")}));
    // Only the park is marked.
    EXPECT_EQ(state.event_marks.size(), 1u);
}

TEST(CascadeSnapshot, NoStateLineYetCountsEveryParkAsRecent) {
    CascadeState state = relay_state({{"sut", "front"}});
    detail::cascade_record_event(state, "front", "back", "a");
    EXPECT_TRUE(front_queue(state).empty());
    // Parks of another leaf do not count against this one.
    state.parked["front"].emplace_back("back", "b");
    detail::cascade_record_event(state, "back", "work", "c");
    // The number of recent parks is cut from the end of the queue: two entries less one leaves
    // "a". If back's park of "c" counted too, both entries would be hidden.
    EXPECT_EQ(front_queue(state), (std::vector<StateVar>{queued("back", "a")}));
}

// Both events are parked after the last state line and would normally be hidden. With one for the
// external port note in the queue, everything shows, including "done" for back.
TEST(CascadeSnapshot, ExternalPortShowsItsWholeQueueAtOnce) {
    CascadeState state = relay_state({{"sut", "front"}});
    detail::push_snapshot_record(state);
    detail::cascade_record_event(state, "front", "note", "pong");
    detail::cascade_record_event(state, "front", "back", "done");
    EXPECT_EQ(front_queue(state),
              (std::vector<StateVar>{queued("note", "pong"), queued("back", "done")}));
}

// Logging a clear does not empty the parked queue; it only hides it while the clear is more recent
// than the last state line. The event parked at step 0 therefore shows, vanishes after the clear
// at step 1, and returns once a state line stands at index 1.
TEST(CascadeSnapshot, RecentQueueClearHidesTheQueue) {
    CascadeState state = relay_state({{"sut", "front"}});
    detail::cascade_record_event(state, "front", "note", "pong");
    detail::push_snapshot_record(state);
    ASSERT_EQ(front_queue(state).size(), 1u);
    detail::log_cascade_event(state, CascadeEvent::Kind::QClear, "front");
    EXPECT_TRUE(front_queue(state).empty());
    // A clear before the last state line no longer counts.
    detail::push_snapshot_record(state);
    EXPECT_EQ(front_queue(state).size(), 1u);
}

TEST(CascadeSnapshot, RecordEventParksAndLogsAtTheRecordCount) {
    CascadeState state = relay_state();
    state.records.push_back(StepRecord::line(StepLineKind::Text, "x"));
    detail::cascade_record_event(state, "front", "back", "done", {bind("phase", "Idle")});
    ASSERT_EQ(state.events.size(), 1u);
    EXPECT_EQ(state.events[0].step, 1u);
    EXPECT_EQ(state.events[0].kind, CascadeEvent::Kind::Park);
    EXPECT_EQ(state.events[0].vars, (std::vector<StateVar>{bind("phase", "Idle")}));
    EXPECT_EQ(state.parked["front"],
              (std::vector<std::pair<std::string, std::string>>{{"back", "done"}}));
    // The text names the leaf and port only; the parked event's name, "done", is not part of it.
    EXPECT_EQ(detail::cascade_event_text(state.events[0]), "Park(front.back)");
}

TEST(CascadeSnapshot, StoreLeafStateAndLastRecord) {
    CascadeState state = relay_state({{"sut", "back"}});
    // With no records at all the result is an empty state, not a failure.
    EXPECT_TRUE(detail::last_snapshot_record(state.records).empty());
    detail::store_leaf_state(state, "back", {entry({"sut"}, {bind("got", "true")})});
    // A text line after the state line checks that the search goes back past records that carry no
    // state.
    state.records.push_back(StepRecord::line(StepLineKind::Text, "<defer>"));
    EXPECT_EQ(detail::last_snapshot_record(state.records),
              (std::vector<StateEntry>{entry({"sut", "back"}, {bind("got", "true")})}));
    // A missing entry of a known leaf and a leaf with nothing stored both give an empty list.
    EXPECT_TRUE(detail::leaf_entry_vars(state.leaf_visible, "back", "work").empty());
    EXPECT_TRUE(detail::leaf_entry_vars(state.leaf_visible, "front", "sut").empty());
}

// Each store_leaf_state call appends a state line of its own, so with the text line at index 1 the
// states sit at 0, 2, 3 and 4, with got being true, true, false, true.
TEST(CascadeSnapshot, StateLinesOfOneStateShareOneCopy) {
    CascadeState state = relay_state({{"sut", "back"}});
    detail::store_leaf_state(state, "back", {entry({"sut"}, {bind("got", "true")})});
    state.records.push_back(StepRecord::line(StepLineKind::Text, "<defer>"));
    detail::store_leaf_state(state, "back", {entry({"sut"}, {bind("got", "true")})});
    detail::store_leaf_state(state, "back", {entry({"sut"}, {bind("got", "false")})});
    detail::store_leaf_state(state, "back", {entry({"sut"}, {bind("got", "true")})});
    ASSERT_EQ(state.records.size(), 5u);
    EXPECT_TRUE(state.records[2].state.shares(state.records[0].state));
    EXPECT_FALSE(state.records[3].state.shares(state.records[2].state));
    // Sharing is not limited to neighbouring lines: record 4 finds the copy of record 0 although
    // record 3 differs.
    EXPECT_TRUE(state.records[4].state.shares(state.records[0].state));
    // A state line keeps the value it was made with.
    EXPECT_EQ(state.records[0].state,
              (std::vector<StateEntry>{entry({"sut", "back"}, {bind("got", "true")})}));
    EXPECT_EQ(state.records[3].state,
              (std::vector<StateEntry>{entry({"sut", "back"}, {bind("got", "false")})}));
    EXPECT_TRUE(detail::last_snapshot_record(state.records).shares(state.records[4].state));
    // The same entries in another order are another state.
    const SharedState swapped = detail::shared_snapshot(
        state, {entry({"sut", "back"}, {bind("got", "true")}), entry({"top"}, {})});
    const SharedState ordered = detail::shared_snapshot(
        state, {entry({"top"}, {}), entry({"sut", "back"}, {bind("got", "true")})});
    EXPECT_FALSE(swapped.shares(ordered));
    EXPECT_TRUE(detail::shared_snapshot(state, swapped.entries()).shares(swapped));
}

TEST(CascadeEventText, EveryKindAndTheQuotedPortList) {
    using K = CascadeEvent::Kind;
    // Leaves step, vars and port_states at their defaults, since the text cases below set only
    // what they need.
    auto ev = [](K kind, std::string leaf, std::string port) {
        CascadeEvent e;
        e.kind = kind;
        e.leaf = std::move(leaf);
        e.port = std::move(port);
        return e;
    };
    CascadeEvent close = ev(K::RtcClose, "a.b", "");
    // The value holds a quote and a backslash because it is escaped twice: once as a string inside
    // the binding, then again when the whole port item is quoted. Port r has no variables and must
    // still appear, as r=[].
    close.port_states = {{"p", {bind("s", "x\"y\\z"), queued("q", "e")}}, {"r", {}}};
    CascadeEvent empty_close = ev(K::RtcClose, "a", "");
    const std::vector<std::pair<CascadeEvent, std::string>> cases = {
        {ev(K::Park, "a", "p"), "Park(a.p)"},
        {ev(K::Dispatch, "a", "p"), "Dispatch(a.p)"},
        {ev(K::CallOut, "a", "p"), "CallOut(a.p)"},
        {ev(K::Return, "a", "p"), "Return(a.p)"},
        {ev(K::Emit, "a", "p"), "Emit(a.p)"},
        {ev(K::RoundClose, "", ""), "RoundClose"},
        {ev(K::QClear, "a", ""), "QClear(a)"},
        {empty_close, "RtcClose(a) []"},
        {close, R"(RtcClose(a.b) ["p=[Binding { name: \"s\", value: \"x\\\"y\\\\z\" }, )"
                R"(Queue { port: \"q\", event: \"e\" }]", "r=[]"])"},
    };
    for (const auto& [event, text] : cases)
        EXPECT_EQ(detail::cascade_event_text(event), text);
}

// A record of the leaf's model holding `n` pending deferred blocks; `count` tells records apart.
model::StateRecord with_blocks(const CascadeState& state, const std::string& leaf, std::size_t n,
                               std::int64_t count = 0) {
    // Works on a copy of the leaf's context, so the state is left alone; at() throws for an
    // unknown leaf.
    model::ModelContext ctx = state.leaf_contexts.at(leaf);
    ctx.defer_queue.assign(n, model::DeferredBlock{});
    replay::testing::set_slot_var(ctx, "count", model::ModelValue::integer(count));
    return model::snapshot_model_state(ctx);
}

// pending_defers holds a leaf's name once per pending block. The old count comes from the record
// in leaf_states, the new one from the status passed in, and the difference is applied to the
// list.
TEST(PendingCount, OccurrencesFollowTheChangeInPendingBlocks) {
    struct Case {
        std::vector<std::string> before;
        std::size_t old_count;
        std::size_t new_count;
        std::vector<std::string> after;
    };
    // Growth appends at the end, so 0 to 2 adds two fronts after back. Shrinking removes the
    // earliest occurrences, so 2 to 1 drops the first front and keeps the last. Asking for more
    // removals than there are names, as in 3 to 0 with two fronts or 1 to 0 with none, removes
    // what is there and leaves other leaves in order.
    const std::vector<Case> cases = {
        {{"back"}, 0, 2, {"back", "front", "front"}},
        {{"front", "back", "front"}, 2, 1, {"back", "front"}},
        {{"back", "front", "back", "front"}, 3, 0, {"back", "back"}},
        {{"front", "back"}, 1, 1, {"front", "back"}},
        {{"back"}, 1, 0, {"back"}},
    };
    for (const Case& c : cases) {
        CascadeState state = relay_state();
        state.leaf_states["front"] = with_blocks(state, "front", c.old_count);
        state.pending_defers = c.before;
        // The count of 1 makes this record differ from the stored one even when the number of
        // blocks is the same, so the last check proves that the new record was stored.
        model::StateRecord status = with_blocks(state, "front", c.new_count, 1);
        detail::set_pending_count(state, "front", status);
        EXPECT_EQ(state.pending_defers, c.after) << c.old_count << "->" << c.new_count;
        EXPECT_EQ(state.leaf_states["front"], status);
    }
}

TEST(PendingCount, LeafWithoutStartRecordCountsAsNone) {
    CascadeState state = relay_state();
    model::StateRecord status = with_blocks(state, "front", 1);
    // Without a stored record the old count is taken as 0, so one pending block adds one name.
    state.leaf_states.erase("front");
    detail::set_pending_count(state, "front", status);
    EXPECT_EQ(state.pending_defers, std::vector<std::string>{"front"});
}

TEST(LeafWalks, AdvanceOnlyAnExistingWalk) {
    CascadeState state = relay_state();
    detail::advance_walk(state, "front");
    EXPECT_TRUE(state.walks.empty());
    // Indexing creates the walk, which advance_walk itself does not do for a missing leaf.
    state.walks["front"].pos = 3;
    detail::advance_walk(state, "front");
    EXPECT_EQ(state.walks["front"].pos, 4u);
}

TEST(LeafWalks, LabelsOnPortSetCompareTheTextBeforeTheLastDot) {
    const std::vector<std::string> labels = {"a.b.ev", "a.ev", "ev", "p.ev", "a.b.x"};
    // Labels are matched against the mapped names, not the keys: "p.ev" is left out although p is
    // a key. "a.ev" fails because its part before the last dot is "a", not "a.b", and "ev" has no
    // dot.
    const std::map<std::string, std::string> names = {{"p", "a.b"}, {"q", "z"}};
    EXPECT_EQ(detail::labels_on_port_set(labels, names),
              (std::vector<std::string>{"a.b.ev", "a.b.x"}));
    // A leaf's part of the trace from a cursor: the labels at or after it, however far apart.
    const LeafTraceLabels part = detail::leaf_trace_labels(labels, names);
    // Positions index the full label list, not the filtered one, so a cursor counts the labels of
    // other ports too.
    EXPECT_EQ(part.positions, (std::vector<std::uint64_t>{0, 4}));
    // Cursor 1 falls between positions 0 and 4 and starts at the label at 4. Cursors past the last
    // match, even past the five labels, give an empty range.
    const std::vector<std::pair<std::uint64_t, std::vector<std::string>>> cases = {
        {0, {"a.b.ev", "a.b.x"}}, {1, {"a.b.x"}}, {4, {"a.b.x"}}, {5, {}}, {9, {}}};
    for (const auto& [cursor, expected] : cases) {
        const std::span<const std::string> from = part.from(cursor);
        // Copied into a vector because std::span has no equality operator.
        EXPECT_EQ(std::vector<std::string>(from.begin(), from.end()), expected) << cursor;
    }
}

} // namespace
} // namespace corvane::replay::cascade
