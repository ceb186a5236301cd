// The multi-leaf driver over hand-built walks of the relay leaves (front and back): the roles of
// a step, queue dispatches, parking and pending dispatches, callbacks into a peer, the parked
// call-out after a flush, the nesting bound, and every failure text.
#include "replay/cascade/detail/driver.h"

#include "model/state.h"
#include "replay/cascade/detail/snapshots.h"

#include "relay_fixture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace corvane::replay::cascade {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::relay_state;

// A label no role takes: the loop stops on it with a failure, after everything before it ran.
const char* const halt = "halt";
// A drive that ends with this text got through the hops before the halting one. A drive that
// returns success stopped earlier of its own accord, and that difference is what many tests below
// rest on.
const char* const halt_failure = "multi-leaf: unparseable leaf label halt";

// The default kind lets a plain {"work.start"} stand for an observable step; queue and dispatch
// steps come from the two helpers below.
struct HopSpec {
    std::string label;
    walk::StepKind kind = walk::StepKind::observable();
};
HopSpec queue_in(std::string label) {
    return {std::move(label), walk::StepKind::queue_in()};
}
HopSpec dispatch(std::string port, std::string event) {
    // Label and kind are built from the same port and event, so the two cannot disagree.
    return {port + "." + event, walk::StepKind::dispatch(port, event)};
}

// A view that names its hop, so a test sees which hop's view was stored.
std::vector<StateEntry> view_of(std::size_t hop, const std::string& port) {
    // Entry 0 is the port's own and entry 1 the component's, and tests index them by these places.
    // For hop 1 on "back" the first holds mark = p1 and the second hop = 1.
    return {StateEntry{{port}, {StateBinding{"mark", fmt::format("p{}", hop)}}},
            StateEntry{{"sut"}, {StateBinding{"hop", std::to_string(hop)}}}};
}

// A cascade over the two relay leaves plus the strings its trace refers to. Don't copy one after
// `trace()`: the copy's state would still view the first object's strings. Returning one by value
// moves the vector or elides the move, and the strings stay where they are.
struct Driven {
    CascadeState state = relay_state({{"sut", "front"}, {"sut", "back"}});
    // The entries `state.trace` views.
    std::vector<std::string> trace_entries;

    // Gives `leaf` a walk of these hops at `pos`, every hop in the leaf's initial state.
    Driven& walk(const std::string& leaf, std::vector<HopSpec> hops, std::uint64_t pos = 0) {
        LeafWalk w;
        const model::StateRecord start = state.leaf_states.at(leaf);
        // The hops, their positions and their states are parallel lists: each turn adds one entry
        // to all three, and they have to stay the same length.
        for (std::size_t i = 0; i < hops.size(); ++i) {
            w.hops.push_back(RtcStep{hops[i].label, start, hops[i].kind, i, false});
            w.hop_positions.push_back(std::nullopt);
            // The port is the text before the first dot. A label without a dot, such as the
            // halting one, gets a view of the port "none".
            const auto dot = hops[i].label.find('.');
            w.hop_states.push_back(
                view_of(i, dot == std::string::npos ? "none" : hops[i].label.substr(0, dot)));
        }
        w.end_state = start;
        w.start_state = start;
        w.pos = pos;
        // Replaces a walk the leaf already has, so a test can start from a helper's walk and set
        // another one.
        state.walks[leaf] = std::move(w);
        return *this;
    }
    Driven& trace(std::vector<std::string> labels, std::uint64_t cursor = 0) {
        // The strings are moved into the member before the state views them; the other way round
        // the view would refer to the old entries. The cursor is set again on each call.
        trace_entries = std::move(labels);
        state.trace = trace_entries;
        state.cursor = cursor;
        return *this;
    }
    std::optional<RenderFailure> drive(const std::string& leaf, bool is_entry = false) {
        return detail::multi_leaf_drive(state, leaf, {}, is_entry);
    }
    // The drive with the debug lines switched on, the lines into `lines`.
    std::optional<RenderFailure> drive_logged(const std::string& leaf, std::string& lines,
                                              bool is_entry = false) {
        std::FILE* out = std::tmpfile();
        EXPECT_NE(out, nullptr);
        state.driver.options.casc_debug = true;
        state.driver.options.debug_out = out;
        auto r = drive(leaf, is_entry);
        std::rewind(out);
        // `ch` is an int because EOF has to stay distinct from each character value.
        for (int ch; (ch = std::fgetc(out)) != EOF;)
            lines += static_cast<char>(ch);
        std::fclose(out);
        // The state must not keep a pointer to the closed file. The debug switch itself stays on,
        // so another drive of the same object would write to stderr.
        state.driver.options.debug_out = stderr;
        return r;
    }
    // The records as "{kind} {text}", a state line as "state".
    std::vector<std::string> lines() const {
        // The number in front is the enumerator's value, for example 6 for a text line, so
        // reordering StepLineKind changes the expected lines in these tests. State lines lose
        // their content here; a test that cares looks at the record itself.
        std::vector<std::string> out;
        for (const StepRecord& r : state.records)
            out.push_back(r.kind == StepLineKind::State
                              ? std::string("state")
                              : fmt::format("{} {}", static_cast<int>(r.kind), r.text));
        return out;
    }
    // The step after the @ equals the number of records already written when the event was logged,
    // so it shows where among the lines an event falls.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const CascadeEvent& e : state.events)
            out.push_back(fmt::format("{}@{}", detail::cascade_event_text(e), e.step));
        return out;
    }
    std::uint64_t pos(const std::string& leaf) const { return state.walks.at(leaf).pos; }
    std::vector<std::pair<std::string, std::string>> parked(const std::string& leaf) const {
        // A leaf with no parked list and a leaf with an empty one read the same here, so these
        // tests do not tell the two apart.
        auto it = state.parked.find(leaf);
        return it == state.parked.end() ? std::vector<std::pair<std::string, std::string>>{}
                                        : it->second;
    }
};

// Gives success a text of its own, so that an unexpected success shows up readably in a comparison
// with a failure text.
std::string message(const std::optional<RenderFailure>& f) { return f ? f->message : "(success)"; }

// Failures of the step loop; the events logged before the failure stay, the walk stays put.
TEST(MultiLeafDrive, FailureTexts) {
    // Events and trace come last with defaults, so a row names them only where they differ from no
    // events and a trace of just work.start.
    struct Case {
        const char* name;
        const char* leaf;
        std::vector<HopSpec> hops;
        std::uint64_t pos;
        bool is_entry;
        std::string expected;
        std::vector<std::string> events = {};
        std::vector<std::string> trace = {"work.start"};
    };
    // For front, `back` leads to the other leaf and `work` and `note` to the environment; for
    // back, `work` leads to front. The same label can therefore fail differently by leaf, by
    // position and by whether the drive is an entry. Rows at position 1 have a first hop only to
    // put the tested step in the middle of a run. Rows that expect a CallOut fail after the call
    // was logged, the others before any event.
    const std::vector<Case> cases = {
        {"no dot", "front", {{"work"}}, 0, false, "multi-leaf: unparseable leaf label work"},
        {"unknown port", "front", {{"zzz.x"}}, 0, true,
         "multi-leaf: unsupported hop zzz.x (out-event / spontaneous / queue)"},
        {"event with dots is one event", "front", {{"zzz.a.b"}}, 0, false,
         "multi-leaf: unsupported hop zzz.a.b (out-event / spontaneous / queue)"},
        {"cross-leaf return met by the loop", "front", {{"work.start"}, {"back.return"}}, 1, false,
         "multi-leaf: stray cross-leaf requires-return front.back.return (hop 1)"},
        {"cross-leaf out event mid-run", "front", {{"work.start"}, {"back.done"}}, 1, false,
         "multi-leaf: stray cross-leaf mid-RTC park (should be consumed by the emitting leaf)"},
        {"cross-leaf out event mid-run of an entry", "front", {{"work.start"}, {"back.done"}}, 1,
         true, "multi-leaf: stray cross-leaf mid-RTC park (should be consumed by the emitting leaf)"},
        {"cross-leaf entry out event", "front", {{"back.done"}}, 0, true,
         "multi-leaf: entry requires-out callback is cross-leaf bound"},
        {"provides-in mid-run", "front", {{"work.start"}, {"work.start"}}, 1, false,
         "multi-leaf: provides-in mid-RTC (re-entrant)", {"CallOut(front.work)@0"}},
        {"provides-in mid-run of an entry", "front", {{"work.start"}, {"work.start"}}, 1, true,
         "multi-leaf: provides-in mid-RTC (re-entrant)", {"CallOut(front.work)@0"}},
        {"entry on a port bound to a leaf", "back", {{"work.start"}}, 0, true,
         "multi-leaf: entry provides port is cross-leaf bound", {"CallOut(back.work)@0"}},
        {"entry off the trace", "front", {{"work.start"}}, 0, true,
         "multi-leaf: boundary event work.start not at trace position 0 (got note.ping)",
         {"CallOut(front.work)@0"}, {"note.ping"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driven d;
        d.walk(c.leaf, c.hops, c.pos).trace(c.trace);
        const std::optional<RenderFailure> f = d.drive(c.leaf, c.is_entry);
        EXPECT_EQ(message(f), c.expected);
        if (f) {
            // These failures carry a plain text as detail and are not marked as happening in the
            // middle of a run.
            EXPECT_TRUE(std::holds_alternative<std::string>(f->detail));
            EXPECT_FALSE(f->mid_rtc);
        }
        EXPECT_EQ(d.events(), c.events);
    }
}

TEST(MultiLeafDrive, UnboundPortsFailThroughTheRoute) {
    for (const char* label : {"note.ping", "note.return", "note.pong"}) {
        SCOPED_TRACE(label);
        Driven d;
        // Without this route a call, a return and an out event on `note` all end in the same
        // failure, whatever their role would have done next.
        d.state.routes.erase({"front", "note"});
        d.walk("front", {{"work.start"}, {label}}, 1);
        EXPECT_EQ(message(d.drive("front")), "multi-leaf: no route for front.note (unbound port)");
    }
}

TEST(MultiLeafDrive, AnotherLeafsOpenChoiceHoldsThisLeaf) {
    Driven d;
    d.walk("front", {{halt}});
    // The halting hop is at position 0, so a drive that succeeds without moving shows that the
    // open choice is checked before the hop is looked at.
    d.state.driver.only_leaf = OnlyLeaf{"back", {"a.x", "a.y"}};
    EXPECT_EQ(d.drive("front"), std::nullopt);
    EXPECT_EQ(d.pos("front"), 0u);
    EXPECT_THAT(d.lines(), IsEmpty());
    // Its own open choice does not hold it.
    d.state.driver.only_leaf->leaf = "front";
    EXPECT_EQ(message(d.drive("front")), halt_failure);
}

TEST(MultiLeafDrive, QueueDispatchStepOpensTheRunAndTakesTheOldestParkedEvent) {
    Driven d;
    d.walk("front", {{"work.start"}, dispatch("note", "pong"), {halt}}, 1).trace({"work.start"});
    // Two parked events show which one goes: "pong" was parked first and is taken, "pong2" stays.
    // The record added next puts the dispatch at step 1 instead of 0.
    d.state.parked["front"] = {{"note", "pong"}, {"note", "pong2"}};
    d.state.records.push_back(StepRecord::line(StepLineKind::Text, "before"));
    d.state.trail = {"work.start"};
    std::string debug;
    EXPECT_EQ(message(d.drive_logged("front", debug)), halt_failure);
    // A dispatch step writes no debug line; the halting step fails before its line.
    EXPECT_EQ(debug, "");
    EXPECT_THAT(d.lines(), ElementsAre("6 before", "5 sut.front", "3 sut.front.note.pong", "state"));
    EXPECT_THAT(d.events(), ElementsAre("Dispatch(front.note)@1"));
    EXPECT_EQ(d.state.driver.open_rtc, (OpenRtc{"front", "note", 1, 1, "pong"}));
    EXPECT_THAT(d.parked("front"), ElementsAre(std::pair<std::string, std::string>{"note", "pong2"}));
    EXPECT_EQ(d.pos("front"), 2u);
    EXPECT_EQ(d.state.leaf_visible.at("front"), view_of(1, "note"));
    // Compares the recorded state with a snapshot taken after the drive. They agree only if the
    // line was written once the step's changes to what the snapshot covers were made.
    EXPECT_EQ(d.state.records.back().state, detail::cascade_state_snapshot(d.state));

    // An open run stays the one first opened; an empty parked list stays empty.
    Driven again;
    again.walk("front", {dispatch("note", "pong"), {halt}});
    // The values differ in each field from what this dispatch would set, so an overwrite could not
    // go unnoticed.
    again.state.driver.open_rtc = OpenRtc{"back", "work", 7, 3, "start"};
    EXPECT_EQ(message(again.drive("front")), halt_failure);
    EXPECT_EQ(again.state.driver.open_rtc, (OpenRtc{"back", "work", 7, 3, "start"}));
    EXPECT_THAT(again.parked("front"), IsEmpty());
}

TEST(MultiLeafDrive, OutEventOpeningAContinuedRunWaitsForItsLaterDispatch) {
    Driven d;
    // Hop 1 dispatches the very port and event that hop 0 queues, so the driver leaves the
    // dispatch to that hop. The lines equal those of the next test, but here they take two hops,
    // not one.
    d.walk("front", {queue_in("note.pong"), dispatch("note", "pong"), {halt}});
    EXPECT_EQ(message(d.drive("front")), halt_failure);
    // The park's state line hides the parked event; the dispatch takes it out again.
    EXPECT_THAT(d.lines(),
                ElementsAre("4 sut.front", "state", "5 sut.front", "3 sut.front.note.pong", "state"));
    EXPECT_THAT(d.events(), ElementsAre("Park(front.note)@1", "Dispatch(front.note)@2"));
    // A park event carries the variables of the port's own entry in the view recorded at the hop,
    // here mark = p0.
    EXPECT_EQ(d.state.events[0].vars, view_of(0, "note")[0].vars);
    EXPECT_THAT(d.parked("front"), IsEmpty());
    EXPECT_EQ(d.pos("front"), 2u);
}

TEST(MultiLeafDrive, OutEventOpeningAContinuedRunWithoutLaterDispatchIsDispatchedAtOnce) {
    Driven d;
    // A dispatch of another event later does not count.
    d.walk("front", {queue_in("note.pong"), {halt}, dispatch("note", "other")});
    d.state.parked["front"] = {{"note", "older"}};
    EXPECT_EQ(message(d.drive("front")), halt_failure);
    EXPECT_THAT(d.lines(),
                ElementsAre("4 sut.front", "state", "5 sut.front", "3 sut.front.note.pong", "state"));
    EXPECT_THAT(d.events(), ElementsAre("Park(front.note)@1", "Dispatch(front.note)@2"));
    // The dispatch takes the oldest parked event, whatever it is.
    EXPECT_THAT(d.parked("front"), ElementsAre(std::pair<std::string, std::string>{"note", "pong"}));
    // The walk moved on by the one step only.
    EXPECT_EQ(d.pos("front"), 1u);
    EXPECT_EQ(d.state.leaf_visible.at("front"), view_of(0, "note"));
}

TEST(MultiLeafDrive, CallOutAfterASkippedFlushIsParked) {
    struct Case {
        const char* name;
        std::vector<std::string> trace;
        std::optional<std::string> flush_before;
        std::vector<std::string> trail;
        std::uint64_t cursor;
        std::optional<std::string> first_flush;
    };
    // Flush entries at the cursor are skipped and the first one skipped is remembered, unless one
    // was remembered before. Then the call is compared with the trace: in the first row two
    // flushes move the cursor to 2 and the matching note.ping moves it to 3 and joins the trail. A
    // different label, or the end of the trace, is no failure here and leaves cursor and trail as
    // they are. The last row shows that a remembered flush is enough to park the call, without a
    // new one in the trace.
    const std::vector<Case> cases = {
        {"flush then the call", {"note.<flush>", "work.<flush>", "note.ping", "x.y"}, std::nullopt,
         {"note.ping"}, 3, "note.<flush>"},
        {"flush then another label", {"a.<flush>", "x.y"}, std::nullopt, {}, 1, "a.<flush>"},
        {"flush at the end", {"a.<flush>"}, std::nullopt, {}, 1, "a.<flush>"},
        {"an earlier flush is kept", {"b.<flush>", "note.ping"}, "a.<flush>", {"note.ping"}, 2,
         "a.<flush>"},
        {"an earlier flush, none now", {"note.ping"}, "a.<flush>", {"note.ping"}, 1, "a.<flush>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driven d;
        d.walk("front", {{"work.start"}, {"note.ping"}, {halt}}, 1).trace(c.trace);
        d.state.driver.first_flush_label = c.flush_before;
        // An older parked call is put in place to show that the new one replaces it.
        d.state.driver.parked_call = LeafPortEvent{"back", "work", "old"};
        EXPECT_EQ(d.drive("front"), std::nullopt);
        // Only the leaf's half of the call is recorded; the matching <external> line and the state
        // line are still to come.
        EXPECT_THAT(d.lines(), ElementsAre("0 sut.front.note.ping"));
        EXPECT_THAT(d.events(), IsEmpty());
        EXPECT_EQ(d.state.trail, c.trail);
        EXPECT_EQ(d.state.cursor, c.cursor);
        EXPECT_EQ(d.state.driver.first_flush_label, c.first_flush);
        EXPECT_EQ(d.state.driver.parked_call, (LeafPortEvent{"front", "note", "ping"}));
        // The walk stays on the call's hop, and the drive returns success before the halting one
        // is reached.
        EXPECT_EQ(d.pos("front"), 1u);
    }
}

// A leaf bound to itself: every call-out recurses into the same walk one hop further on.
Driven self_calls(std::size_t hops) {
    Driven d;
    // The route normally ends at the other leaf. Pointing it at front itself makes the callee
    // share the caller's walk, so each level of nesting uses up one hop.
    d.state.routes[{"front", "back"}] = Route{Route::Leaf{"front", "back"}};
    d.walk("front", std::vector<HopSpec>(hops, HopSpec{"back.start"})).trace({"x.y"});
    return d;
}

TEST(MultiLeafDrive, CrossLeafCallsNestAtMost256Deep) {
    // 300 hops are more than the bound, so the drive runs into the nesting limit before it runs
    // out of hops.
    Driven d = self_calls(300);
    const std::optional<RenderFailure> f = d.drive("front");
    EXPECT_EQ(message(f), "multi-leaf: cross-leaf call nesting deeper than 256");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->mid_rtc);
    // The 256 allowed calls each pushed a stack entry, moved the walk on and logged one event. The
    // next call is refused before it does any of these, so all three numbers agree.
    EXPECT_EQ(d.state.driver.call_stack.size(), 256u);
    EXPECT_EQ(d.pos("front"), 256u);
    EXPECT_EQ(d.state.events.size(), 256u);
    // The callee label never matched the trace: nothing recorded, the cursor stays.
    EXPECT_THAT(d.state.trail, IsEmpty());
    EXPECT_EQ(d.state.cursor, 0u);
}

TEST(MultiLeafDrive, HopDebugLines) {
    Driven d;
    // Hop 1 is a dispatch step and leaves no line, so the numbers go from 0 to 2. The unsupported
    // hop is logged before it fails, unlike a label that cannot be split into port and event.
    d.walk("front", {queue_in("note.pong"), dispatch("note", "pong"), {"zzz.x"}});
    std::string debug;
    EXPECT_EQ(message(d.drive_logged("front", debug)),
              "multi-leaf: unsupported hop zzz.x (out-event / spontaneous / queue)");
    EXPECT_EQ(debug, "[casc] front hop 0 note.pong role RequiresOut kind QueueIn\n"
                     "[casc] front hop 2 zzz.x role Other kind Observable\n");
}

TEST(MultiLeafDrive, CrossLeafCallsNestUpTo256Deep) {
    Driven d = self_calls(256);
    // The innermost call ends the run with a return from the environment, which the trace holds.
    std::vector<HopSpec> hops(256, HopSpec{"back.start"});
    // Hop 256, reached by the innermost of 256 calls, is a plain return and needs no further
    // nesting, so the bound itself is still allowed.
    hops.push_back({"note.return"});
    d.walk("front", hops).trace({"note.return"});
    EXPECT_EQ(d.drive("front"), std::nullopt);
    // A return from the environment does not take callers off the stack; the position ends at 257,
    // one past the 256 calls.
    EXPECT_EQ(d.state.driver.call_stack.size(), 256u);
    EXPECT_EQ(d.pos("front"), 257u);
    EXPECT_THAT(d.state.trail, ElementsAre("note.return"));
}

TEST(MultiLeafDrive, StepsAtTheSystemBoundary) {
    struct Case {
        const char* name;
        std::vector<HopSpec> hops;
        std::uint64_t pos;
        bool is_entry;
        std::string outer;
        std::vector<std::string> lines;
        std::vector<std::string> events;
    };
    // An entry call records the environment's half and then the leaf's. A call of a continued run
    // has the leaf's half alone. Replies, out events and calls going out start with the leaf's
    // half, and a return coming in starts with the environment's. Each row ends in one state line,
    // and its events are logged at step 0, before the first line.
    const std::vector<Case> cases = {
        {"entry call", {{"work.start"}, {halt}}, 0, true, "work",
         {"0 <external>.work.start", "1 sut.front.work.start", "state"},
         {"CallOut(front.work)@0"}},
        {"entry call from an unnamed port", {{"work.start"}, {halt}}, 0, true, "",
         {"0 <external>.start", "1 sut.front.work.start", "state"}, {"CallOut(front.work)@0"}},
        {"call of a continued run", {{"work.start"}, {halt}}, 0, false, "work",
         {"1 sut.front.work.start", "state"}, {"CallOut(front.work)@0"}},
        {"reply", {{"work.start"}, {"work.return"}, {halt}}, 1, false, "work",
         {"2 sut.front.work.return", "3 <external>.work.return", "state"},
         {"Return(front.work)@0"}},
        {"out event", {{"work.start"}, {"work.done"}, {halt}}, 1, false, "work",
         {"2 sut.front.work.done", "3 <external>.work.done", "state"},
         {"Emit(front.work)@0", "QClear(front)@0"}},
        {"call out", {{"work.start"}, {"note.ping"}, {halt}}, 1, false, "note",
         {"0 sut.front.note.ping", "1 <external>.note.ping", "state"}, {"CallOut(front.note)@0"}},
        {"return", {{"work.start"}, {"note.return"}, {halt}}, 1, false, "note",
         {"2 <external>.note.return", "3 sut.front.note.return", "state"},
         {"Return(front.note)@0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driven d;
        // An empty outer name also stands for the port `work`; it changes what the environment's
        // side is called, not the leaf's port.
        const std::string port = c.outer == "note" ? "note" : "work";
        d.state.routes[{"front", port}] = Route{Route::External{c.outer}};
        const std::string& label = c.hops[c.pos].label;
        const std::string event = label.substr(label.find('.') + 1);
        // For an unnamed outer port this is ".start", with the dot kept, while the recorded line
        // reads "<external>.start".
        const std::string boundary = c.outer + "." + event;
        // The second entry keeps the trace from ending with the step. Without it the reply row
        // would stop with success and never reach the halting hop.
        d.walk("front", c.hops, c.pos).trace({boundary, "next.x"});
        EXPECT_EQ(message(d.drive("front", c.is_entry)), halt_failure);
        EXPECT_EQ(d.lines(), c.lines);
        EXPECT_EQ(d.events(), c.events);
        // Only a call of a continued run is not checked against the trace.
        const bool checked = c.is_entry || c.hops[c.pos].label != "work.start";
        EXPECT_EQ(d.state.trail, checked ? std::vector<std::string>{boundary}
                                         : std::vector<std::string>{});
        EXPECT_EQ(d.state.cursor, checked ? 1u : 0u);
        EXPECT_EQ(d.pos("front"), c.pos + 1);
        EXPECT_EQ(d.state.leaf_visible.at("front"), view_of(c.pos, port));
    }
}

TEST(MultiLeafDrive, ReplyAtTheEndOfTheTraceLeavesTheRestOfTheRun) {
    Driven d;
    // The reply uses up the only trace entry. The run then stops with success at position 2, and
    // the halting hop behind it is not read.
    d.walk("front", {{"work.start"}, {"work.return"}, {halt}}, 1).trace({"work.return"});
    EXPECT_EQ(d.drive("front"), std::nullopt);
    EXPECT_EQ(d.pos("front"), 2u);
    EXPECT_EQ(d.state.cursor, 1u);
}

TEST(MultiLeafDrive, PendingDispatchIsSetByAnEntryOutEventAndTakenLaterInTheRun) {
    Driven d;
    // All three out events bear the same label; what sets them apart is whether a queue step comes
    // next and whether a dispatch is already pending.
    d.walk("front", {queue_in("note.pong"), queue_in("note.pong"), {"note.pong"}, {halt}})
        .trace({"note.pong", "note.pong", "note.pong"});
    EXPECT_EQ(message(d.drive("front", true)), halt_failure);
    // The entry's next step queues: its dispatch waits. The second out event is not followed
    // by a queue step: the pending dispatch follows it. The third finds nothing pending.
    EXPECT_THAT(d.lines(), ElementsAre("2 <external>.note.pong", "4 sut.front", "state",
                                       "2 <external>.note.pong", "4 sut.front", "state",
                                       "5 sut.front", "3 sut.front.note.pong", "state",
                                       "2 <external>.note.pong", "4 sut.front", "state"));
    // The steps follow from the lines: the first park comes after 2 records, the second after 3 +
    // 2 = 5, the dispatch after the state line that makes 6, and the last park after 9 + 2 = 11.
    EXPECT_THAT(d.events(), ElementsAre("Park(front.note)@2", "Park(front.note)@5",
                                        "Dispatch(front.note)@6", "Park(front.note)@11"));
    EXPECT_EQ(d.state.driver.pending_dispatch, std::nullopt);
    // Three events were parked and one was dispatched.
    EXPECT_EQ(d.parked("front").size(), 2u);
    EXPECT_EQ(d.state.cursor, 3u);
}

TEST(MultiLeafDrive, PendingDispatchOfAnotherLeafIsLeftAlone) {
    Driven d;
    d.walk("front", {{"work.start"}, {"note.pong"}, {halt}}, 1).trace({"note.pong"});
    // The pending dispatch names back, so front's out event is parked and not dispatched. This
    // drive is no entry either, so nothing else asks for a dispatch.
    d.state.driver.pending_dispatch = LeafPortEvent{"back", "work", "done"};
    EXPECT_EQ(message(d.drive("front")), halt_failure);
    EXPECT_THAT(d.lines(), ElementsAre("2 <external>.note.pong", "4 sut.front", "state"));
    EXPECT_EQ(d.state.driver.pending_dispatch, (LeafPortEvent{"back", "work", "done"}));
}

TEST(MultiLeafDrive, EntryOutEventWithoutAQueueStepNextIsDispatchedAtOnce) {
    Driven d;
    // The next hop is the halting one and not a queue step, so there is nothing to wait for: the
    // dispatch follows within the same step and is not left pending.
    d.walk("front", {{"note.pong"}, {halt}}).trace({"note.pong"});
    EXPECT_EQ(message(d.drive("front", true)), halt_failure);
    EXPECT_THAT(d.lines(), ElementsAre("2 <external>.note.pong", "4 sut.front", "state",
                                       "5 sut.front", "3 sut.front.note.pong", "state"));
    EXPECT_EQ(d.state.driver.pending_dispatch, std::nullopt);
    EXPECT_THAT(d.parked("front"), IsEmpty());
}

// back is called by front and replies; front's walk waits at its return.
Driven called_back() {
    Driven d;
    // Position 2 is front's `back.return`, and back's position 1 below is its `work.return`. One
    // reply by back therefore has to move both walks.
    d.walk("front", {{"work.start"}, {"back.start"}, {"back.return"}, {halt}}, 2);
    d.walk("back", {{"work.start"}, {"work.return"}}, 1);
    return d;
}

TEST(MultiLeafDrive, CrossLeafReplyResumesTheCaller) {
    // The caller can be found in two ways: from the top of the call stack, or, when the stack is
    // empty, by the route that leads to back's port. Both have to give the same lines, trail and
    // positions.
    for (const bool stacked : {true, false}) {
        SCOPED_TRACE(stacked ? "caller on the stack" : "caller from the route");
        Driven d = called_back();
        d.trace({"sut.back.work.return", "x.y"});
        // The last entry is the caller that waits. The entry under it belongs to nobody in this
        // test and must survive, so the stack goes from 2 to 1.
        if (stacked)
            d.state.driver.call_stack = {{"other", "p"}, {"front", "back"}};
        EXPECT_EQ(d.drive("back"), std::nullopt);
        EXPECT_EQ(d.state.driver.call_stack.size(), stacked ? 1u : 0u);
        EXPECT_EQ(d.lines(),
                  (std::vector<std::string>{"2 sut.back.work.return", "3 sut.front.back.return",
                                            "state"}));
        ASSERT_GE(d.state.events.size(), 2u);
        EXPECT_EQ(detail::cascade_event_text(d.state.events[0]), "Return(back.work)");
        EXPECT_THAT(d.state.trail, ElementsAre("sut.back.work.return"));
        EXPECT_EQ(d.state.cursor, 1u);
        // front moves past its return to position 3 and no further: its halting hop is not run by
        // the drive of back.
        EXPECT_EQ(d.pos("front"), 3u);
        EXPECT_EQ(d.pos("back"), 2u);
    }
    // Off the trace, and at its end without injected ports: nothing recorded.
    for (const std::vector<std::string>& trace :
         {std::vector<std::string>{"x.y"}, std::vector<std::string>{}}) {
        // An inner reply may be missing from the trace. Unlike an event at the system boundary,
        // one that does not match is no failure and just leaves cursor and trail alone.
        Driven d = called_back();
        d.trace(trace);
        EXPECT_EQ(d.drive("back"), std::nullopt);
        EXPECT_THAT(d.state.trail, IsEmpty());
        EXPECT_EQ(d.state.cursor, 0u);
    }
}

// front's run waits for back's out event at its queue step; back sends it.
Driven busy_peer(std::vector<HopSpec> front_hops) {
    Driven d;
    // front stands at its second hop, whatever the caller put there, and that hop decides how
    // back's `work.done` is received.
    d.walk("front", std::move(front_hops), 1);
    d.walk("back", {{"work.start"}, {"work.done"}, {halt}}, 1);
    return d;
}

TEST(MultiLeafDrive, CallbackIntoABusyPeerTakesItsQueueStep) {
    // front's hop 1 queues just the event that back sends, so the callback uses up that hop. The
    // dispatch at hop 2 is left for a later drive of front, which is why front ends at position 2.
    Driven d = busy_peer({{"work.start"}, queue_in("back.done"), dispatch("back", "done")});
    // The recorded view shows a queued event the restored state no longer holds.
    d.state.walks.at("back").hop_states[1][1].vars.insert(
        d.state.walks.at("back").hop_states[1][1].vars.begin(), StateQueued{"q", "e"});
    std::string debug;
    EXPECT_EQ(message(d.drive_logged("back", debug)), halt_failure);
    EXPECT_EQ(debug, "[casc] back hop 1 work.done role ProvidesOut kind Observable\n"
                     "[casc] park disp=Some(StateEntry { path: [\"sut\"], vars: [Queue { port: "
                     "\"q\", event: \"e\" }, Binding { name: \"hop\", value: \"1\" }] })\n");
    EXPECT_THAT(d.lines(), ElementsAre("2 sut.back.work.done", "4 sut.front", "state"));
    EXPECT_THAT(d.events(), ElementsAre("Emit(back.work)@0", "Park(front.back)@2"));
    // The variables come from front's view recorded at its queue step, not from the view of back,
    // which sent the event.
    EXPECT_EQ(d.state.events[1].vars, view_of(1, "back")[0].vars);
    EXPECT_EQ(d.pos("front"), 2u);
    EXPECT_EQ(d.pos("back"), 2u);
    EXPECT_THAT(d.state.leaf_queue, IsEmpty());
    EXPECT_EQ(d.state.leaf_visible.at("front"), view_of(1, "back"));
    // The emitter's fresh state keeps the queue entries in front of its own variables.
    const std::vector<StateEntry>& back = d.state.leaf_visible.at("back");
    // The component's entry is looked up by its path, so the test does not depend on its place in
    // the rebuilt view.
    const auto sut = std::find_if(back.begin(), back.end(), [](const StateEntry& e) {
        return e.path == std::vector<std::string>{"sut"};
    });
    ASSERT_NE(sut, back.end());
    ASSERT_EQ(sut->vars.size(), 2u);
    EXPECT_EQ(sut->vars[0], StateVar(StateQueued{"q", "e"}));
    // The recorded view calls its variable "hop". Finding "got" instead shows that this part was
    // rebuilt from the leaf's state and only the queue entry was carried over.
    EXPECT_EQ(std::get<StateBinding>(sut->vars[1]).name, "got");
}

TEST(MultiLeafDrive, CallbackThatThePeerDoesNotExpectFails) {
    // The peer's re-run from its start does not queue the event at its position either.
    Driven d = busy_peer({{"work.start"}, {"back.start"}, {halt}});
    EXPECT_EQ(message(d.drive("back")),
              "multi-leaf: callback sut.back.work.done does not match peer front's next hop "
              "back.start");
    // The refused callback leaves the peer's position alone, but the emit was logged before the
    // peer was looked at and stays in the log.
    EXPECT_EQ(d.pos("front"), 1u);
    EXPECT_THAT(d.events(), ElementsAre("Emit(back.work)@0"));
}

TEST(MultiLeafDrive, ParkDebugLineWithoutAComponentEntry) {
    Driven d = busy_peer({{"work.start"}, queue_in("back.done"), {halt}});
    // Drops the "sut" entry, the last of the two, so the view at the emitting hop has no component
    // entry to show.
    d.state.walks.at("back").hop_states[1].pop_back();
    std::string debug;
    EXPECT_EQ(message(d.drive_logged("back", debug)), halt_failure);
    EXPECT_NE(debug.find("[casc] park disp=None\n"), std::string::npos) << debug;
}

} // namespace
} // namespace corvane::replay::cascade
