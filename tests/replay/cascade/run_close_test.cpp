// Closing a leaf's run, boundary events against the system trace, port variables read out of a
// status, and cross replies handed back to the caller, on the relay system.
#include "model/core.h"
#include "model/iface_lts.h"
#include "model/state.h"
#include "replay/cascade/detail/run_close.h"
#include "replay/cascade/detail/snapshots.h"

#include "relay_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::replay::cascade {
namespace {

using testing::relay_state;
using PortStates = std::vector<std::pair<std::string, std::vector<StateVar>>>;

StateVar binding(std::string name, std::string value) {
    return StateBinding{std::move(name), std::move(value)};
}
// The work phase of the relay's ports: as an interface variable's value text, and as the
// visible state shows it (its enum type shortened).
std::string phase_text(const std::string& literal) {
    return "IWork.Phase:" + literal;
}
std::vector<StateVar> phase(const std::string& literal) {
    return {binding("phase", phase_text(literal))};
}
std::string shown_text(const std::string& literal) {
    return "Phase:" + literal;
}
std::vector<StateVar> shown_phase(const std::string& literal) {
    return {binding("phase", shown_text(literal))};
}

RtcStep hop(std::string label, walk::StepKind kind = walk::StepKind::observable()) {
    RtcStep step;
    step.label = std::move(label);
    step.kind = std::move(kind);
    return step;
}

// The node of the leaf port's automaton after `start` from its first node.
std::uint32_t busy_node(const CascadeState& state, const std::string& leaf,
                        const std::string& port) {
    const model::ModelContext& ctx = state.leaf_contexts.at(leaf);
    const auto& lts = *ctx.model().ports[replay::testing::port_of(ctx, port)].automaton;
    return model::iface_transitions_on_event(lts, 0, ctx.model().intern("start")).at(0).target;
}

// The leaf's start record with the given ports busy.
model::StateRecord with_busy(const CascadeState& state, const std::string& leaf,
                             const std::vector<std::string>& ports) {
    model::StateRecord record = state.leaf_states.at(leaf);
    for (const std::string& port : ports)
        record.words[replay::testing::port_of(state.leaf_contexts.at(leaf), port)] =
            busy_node(state, leaf, port);
    return record;
}

std::vector<StateVar> entry_vars(const std::vector<StateEntry>& visible,
                                 const std::string& segment) {
    for (const StateEntry& e : visible)
        if (e.path == std::vector<std::string>{segment})
            return e.vars;
    return {};
}

const CascadeEvent& only_event(const CascadeState& state) {
    EXPECT_EQ(state.events.size(), 1u);
    return state.events.back();
}

// ---- drive_leaf_hop ----

TEST(DriveLeafHop, UsedUpWalkCommitsItsEndAndMovesTheLastProvidesOutPort) {
    struct Case {
        const char* name;
        std::vector<RtcStep> hops;
        bool provides_out;
        const char* work_phase;
    };
    const std::vector<Case> cases = {
        {"out event before a later requires call",
         {hop("work.start"), hop("work.done"), hop("back.start")},
         true,
         "Idle"},
        {"no out event", {hop("work.start"), hop("back.start")}, false, "Busy"},
        {"out event label on a queue hop only",
         {hop("work.start"), hop("work.done", walk::StepKind::queue_in())},
         false,
         "Busy"},
        {"labels without a dot are passed over", {hop("work.done"), hop("<defer>")}, true, "Idle"},
        {"out event of the requires side is no provides out",
         {hop("work.start"), hop("back.done")},
         false,
         "Busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CascadeState state = relay_state({{"sut", "front"}});
        state.records.push_back(StepRecord::line(StepLineKind::Text, "before"));
        const model::StateRecord end = with_busy(state, "front", {"work"});
        LeafWalk walk;
        walk.hops = c.hops;
        walk.end_state = end;
        walk.pos = c.hops.size();
        state.walks["front"] = walk;

        detail::drive_leaf_hop(state, "front");

        EXPECT_EQ(state.leaf_states.at("front"), end);
        const model::ModelContext& ctx = state.leaf_contexts.at("front");
        EXPECT_EQ(entry_vars(state.leaf_visible.at("front"), "work"), shown_phase(c.work_phase));
        EXPECT_EQ(entry_vars(visible_state(ctx), "work"), shown_phase(c.work_phase));
        const CascadeEvent& close = only_event(state);
        EXPECT_EQ(close.kind, CascadeEvent::Kind::RtcClose);
        EXPECT_EQ(close.step, 1u);
        EXPECT_EQ(close.leaf, "front");
        EXPECT_EQ(close.provides_out, c.provides_out);
        EXPECT_EQ(
            close.port_states,
            (PortStates{{"work", phase(c.work_phase)}, {"back", phase("Idle")}, {"note", {}}}));
        // Closing appends no state line; the walk stays for the driver to replace.
        EXPECT_EQ(state.records.size(), 1u);
        EXPECT_EQ(state.walks.at("front").hops.size(), c.hops.size());
    }
}

TEST(DriveLeafHop, BoundaryStatusIsLoadedWhileThePendingCountTakesTheEndState) {
    CascadeState state = relay_state({{"sut", "front"}});
    const model::StateRecord end = with_busy(state, "front", {"work"});
    const model::StateRecord boundary = with_busy(state, "front", {"back"});
    state.latest_states["front"] = boundary;
    LeafWalk walk;
    walk.hops = {hop("work.start")};
    walk.end_state = end;
    walk.pos = 1;
    state.walks["front"] = walk;

    detail::drive_leaf_hop(state, "front");

    EXPECT_EQ(state.leaf_states.at("front"), end);
    EXPECT_EQ(state.latest_states.at("front"), boundary);
    const std::vector<std::uint32_t>& loaded = state.leaf_contexts.at("front").port_states;
    ASSERT_LE(loaded.size(), boundary.words.size());
    EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), boundary.words.begin()));
    EXPECT_EQ(entry_vars(state.leaf_visible.at("front"), "back"), shown_phase("Busy"));
    EXPECT_EQ(only_event(state).port_states,
              (PortStates{{"work", phase("Idle")}, {"back", phase("Busy")}, {"note", {}}}));
}

TEST(DriveLeafHop, UnfinishedOrMissingWalkOnlyRecordsTheStoredStatus) {
    struct Case {
        const char* name;
        bool walk_with_hops_left;
        bool boundary;
        bool base;
        PortStates expected;
    };
    const std::vector<Case> cases = {
        {"no walk and no status", false, false, false, {}},
        {"no walk, base status",
         false,
         false,
         true,
         {{"work", phase("Busy")}, {"back", phase("Idle")}, {"note", {}}}},
        {"walk with hops left, boundary status before base",
         true,
         true,
         true,
         {{"work", phase("Idle")}, {"back", phase("Busy")}, {"note", {}}}},
        {"walk with hops left, boundary status alone",
         true,
         true,
         false,
         {{"work", phase("Idle")}, {"back", phase("Busy")}, {"note", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CascadeState state = relay_state({{"sut", "front"}});
        const model::StateRecord base = with_busy(state, "front", {"work"});
        const model::StateRecord boundary = with_busy(state, "front", {"back"});
        state.leaf_states.erase("front");
        if (c.base)
            state.leaf_states["front"] = base;
        if (c.boundary)
            state.latest_states["front"] = boundary;
        if (c.walk_with_hops_left) {
            LeafWalk walk;
            walk.hops = {hop("work.start"), hop("work.done")};
            walk.end_state = base;
            walk.pos = 1;
            state.walks["front"] = walk;
        }
        const std::vector<std::uint32_t> ports_before = state.leaf_contexts.at("front").port_states;

        detail::drive_leaf_hop(state, "front");

        const CascadeEvent& close = only_event(state);
        EXPECT_EQ(close.kind, CascadeEvent::Kind::RtcClose);
        EXPECT_EQ(close.leaf, "front");
        EXPECT_FALSE(close.provides_out);
        EXPECT_EQ(close.port_states, c.expected);
        // Nothing is restored or committed.
        EXPECT_EQ(state.leaf_contexts.at("front").port_states, ports_before);
        EXPECT_FALSE(state.leaf_visible.contains("front"));
        EXPECT_EQ(state.leaf_states.contains("front"), c.base);
        EXPECT_TRUE(state.pending_defers.empty());
        if (c.walk_with_hops_left) {
            EXPECT_EQ(state.walks.at("front").pos, 1u);
        }
    }
}

// ---- leaf_node_lookup ----

TEST(LeafNodeLookup, ReadsThePortsNodeFromTheIndexList) {
    CascadeState state = relay_state();
    const model::ModelContext& ctx = state.leaf_contexts.at("front");
    const model::StateRecord busy = with_busy(state, "front", {"work", "back"});
    const model::PortIndex work = replay::testing::port_of(ctx, "work");
    const model::PortIndex back = replay::testing::port_of(ctx, "back");
    const std::span<const std::uint32_t> words(busy.words);
    EXPECT_EQ(detail::leaf_node_lookup(ctx, words, "work"), phase("Busy"));
    EXPECT_EQ(detail::leaf_node_lookup(ctx, words, "back"), phase("Busy"));
    EXPECT_EQ(detail::leaf_node_lookup(ctx, words, "note"), std::vector<StateVar>{});
    EXPECT_EQ(detail::leaf_node_lookup(ctx, words, "nowhere"), std::vector<StateVar>{});
    // A port whose position lies beyond the list reads nothing; the ports before it still do.
    const std::size_t cut = std::max(work, back);
    const model::PortIndex last = cut == work ? work : back;
    const model::PortIndex first = cut == work ? back : work;
    EXPECT_EQ(detail::leaf_node_lookup(ctx, words.first(cut), ctx.model().ports[last].name),
              std::vector<StateVar>{});
    EXPECT_EQ(detail::leaf_node_lookup(ctx, words.first(cut), ctx.model().ports[first].name),
              phase("Busy"));
    EXPECT_EQ(detail::leaf_node_lookup(ctx, {}, "work"), std::vector<StateVar>{});
}

// ---- match_boundary_event ----

// Words of a text separated by one blank; none for an empty text.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}
std::optional<std::string> present(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional(text);
}

TEST(MatchBoundaryEvent, FlushSkipsEndOfTraceAndMismatches) {
    // Texts left empty stand for absent values; traces and trails are words.
    struct Case {
        const char* name;
        std::string trace;
        std::uint64_t cursor;
        std::string first_flush;
        // A run opened by a queue dispatch: "" none, "kept" still open after the call, "closed"
        // confirmed by it.
        std::string open;
        std::string failure;
        std::uint64_t cursor_after;
        std::string trail;
        std::string first_flush_after;
        std::string got;
    };
    const std::vector<Case> cases = {
        {"flush labels skipped, first one kept", "p.<flush> q.<flush> r.e s.f", 0, "", "closed", "",
         3, "r.e", "p.<flush>", ""},
        {"an earlier flush label stays the first", "a.b p.<flush> r.e", 1, "x.<flush>", "", "", 3,
         "r.e", "x.<flush>", ""},
        {"cursor at the end matches without moving", "a.b", 1, "", "", "", 1, "r.e", "", ""},
        {"only flush labels left, then the end", "a.b p.<flush>", 1, "", "kept", "", 2, "r.e",
         "p.<flush>", ""},
        {"mismatch after the skips names the cursor there", "a.b p.<flush> s.f r.e", 1, "", "",
         "multi-leaf: boundary event r.e not at trace position 2 (got s.f)", 2, "", "p.<flush>",
         ""},
        {"mismatch inside an opened run keeps the label found", "s.f", 0, "", "kept",
         "multi-leaf: boundary event r.e not at trace position 0 (got s.f)", 0, "", "", "s.f"},
        {"a label of fewer than eight characters is no flush label", "<flush> r.e", 0, "", "",
         "multi-leaf: boundary event r.e not at trace position 0 (got <flush>)", 0, "", "", ""},
        {"the bare suffix is a flush label", ".<flush> r.e", 0, "", "", "", 2, "r.e", ".<flush>",
         ""},
        {"a longer label is no match", "r.ex", 0, "", "",
         "multi-leaf: boundary event r.e not at trace position 0 (got r.ex)", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CascadeState state = relay_state();
        const std::vector<std::string> trace = words_of(c.trace);
        state.trace = trace;
        state.cursor = c.cursor;
        state.driver.first_flush_label = present(c.first_flush);
        const OpenRtc open{"front", "note", 4, 2, "pong"};
        if (!c.open.empty())
            state.driver.open_rtc = open;

        std::optional<RenderFailure> failure = detail::match_boundary_event(state, "r", "e");

        ASSERT_EQ(failure.has_value(), !c.failure.empty());
        if (failure) {
            EXPECT_EQ(failure->message, c.failure);
            EXPECT_EQ(failure->detail, FailureDetail(c.failure));
            EXPECT_FALSE(failure->mid_rtc);
            EXPECT_TRUE(failure->alternatives.empty());
        }
        EXPECT_EQ(state.cursor, c.cursor_after);
        EXPECT_EQ(state.trail, words_of(c.trail));
        EXPECT_EQ(state.driver.first_flush_label, present(c.first_flush_after));
        EXPECT_EQ(state.driver.got_label, present(c.got));
        // Only a match at the cursor confirms the opened run.
        EXPECT_EQ(state.driver.open_rtc, c.open == "kept" ? std::optional(open) : std::nullopt);
    }
}

TEST(RequestEndBefore, AnEarlierEndWinsUnlessItIsAnOpenChoiceNotShownYet) {
    struct Case {
        const char* name;
        // The end asked for before: "" none, "other" another end, "choice" the open choice of
        // leaf `front`.
        std::string earlier;
        // The hops of `front`'s walk the display has shown, of two.
        std::uint64_t shown;
        std::vector<std::string> labels;
    };
    const std::vector<std::string> choice = {"top.true", "top.false"};
    const std::vector<Case> cases = {
        {"nothing asked for before", "", 0, {"top.ask"}},
        {"another end asked for before stays", "other", 0, {"top.done"}},
        {"the choice, its run shown to it, stays", "choice", 2, choice},
        {"the choice, its run not shown to it, gives way", "choice", 1, {"top.ask"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CascadeState state = relay_state();
        LeafWalk walk;
        walk.hops = {hop("p.start"), hop("r.ask")};
        walk.pos = c.shown;
        state.walks["front"] = walk;
        if (c.earlier == "other")
            state.end_request = EndRequest{{}, {"top.done"}};
        if (c.earlier == "choice") {
            state.end_request = EndRequest{{}, choice};
            state.driver.only_leaf = OnlyLeaf{"front", choice};
        }
        detail::request_end_before(state, "top.ask");
        ASSERT_TRUE(state.end_request);
        EXPECT_EQ(state.end_request->labels, c.labels);
    }
}

// ---- resume_caller_walk ----

// The front suspended in its call to the back: hops start, call, return, reply.
LeafWalk suspended_front(const CascadeState& state, std::uint64_t pos) {
    LeafWalk walk;
    walk.hops = {hop("work.start"), hop("back.start"), hop("back.return"), hop("work.return")};
    const model::StateRecord busy = with_busy(state, "front", {"work", "back"});
    const model::StateRecord returned = with_busy(state, "front", {"work"});
    walk.hops[0].state = busy;
    walk.hops[1].state = busy;
    walk.hops[2].state = returned;
    walk.hops[3].state = state.leaf_states.at("front");
    for (std::size_t i = 0; i < walk.hops.size(); ++i)
        walk.hop_states.push_back({StateEntry{{"work"}, shown_phase("Busy")},
                                   StateEntry{{"back"}, shown_phase(i == 1 ? "Busy" : "Idle")},
                                   StateEntry{{"sut"}, {binding("hop", std::to_string(i))}}});
    walk.end_state = state.leaf_states.at("front");
    walk.start_state = state.leaf_states.at("front");
    walk.pos = pos;
    return walk;
}

TEST(ResumeCallerWalk, FailuresLeaveTheStateAsItWas) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> pos; // no walk when absent
        std::optional<std::string> relabel;
        std::string message;
        bool detail;
    };
    const std::vector<Case> cases = {
        {"no walk", std::nullopt, std::nullopt,
         "multi-leaf: cross reply with no suspended caller walk", true},
        {"walk used up", 4, std::nullopt, "multi-leaf: cross reply but caller walk is exhausted",
         false},
        {"walk beyond its end", 7, std::nullopt,
         "multi-leaf: cross reply but caller walk is exhausted", false},
        {"label without a dot", 2, "return", "multi-leaf: unparseable caller return label", true},
        {"pending step is a call", 1, std::nullopt,
         "multi-leaf: cross reply: caller hop 1 is back.start, not its requires-return", true},
        {"pending step is an out event", 2, "back.done",
         "multi-leaf: cross reply: caller hop 2 is back.done, not its requires-return", true},
        {"pending step is on a provides port", 3, std::nullopt,
         "multi-leaf: cross reply: caller hop 3 is work.return, not its requires-return", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CascadeState state = relay_state({{"sut", "front"}, {"sut", "back"}});
        if (c.pos) {
            LeafWalk walk = suspended_front(state, *c.pos);
            if (c.relabel)
                walk.hops[2].label = *c.relabel;
            state.walks["front"] = walk;
        }
        state.records.push_back(StepRecord::line(StepLineKind::Text, "before"));
        const model::StateRecord base = state.leaf_states.at("front");
        const std::vector<std::uint32_t> ports = state.leaf_contexts.at("front").port_states;

        std::optional<RenderFailure> failure = detail::resume_caller_walk(state, "front");

        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_EQ(failure->detail, FailureDetail(c.detail ? c.message : std::string()));
        EXPECT_FALSE(failure->mid_rtc);
        EXPECT_TRUE(failure->alternatives.empty());
        EXPECT_EQ(state.records.size(), 1u);
        EXPECT_TRUE(state.events.empty());
        EXPECT_EQ(state.leaf_states.at("front"), base);
        EXPECT_TRUE(state.leaf_visible.empty());
        EXPECT_TRUE(state.pending_defers.empty());
        EXPECT_EQ(state.leaf_contexts.at("front").port_states, ports);
        if (c.pos) {
            EXPECT_EQ(state.walks.at("front").pos, *c.pos);
        } else {
            EXPECT_TRUE(state.walks.empty());
        }
    }
}

TEST(ResumeCallerWalk, ReturnBeforeTheRunsEndRecordsItAndClosesFromTheStoredStatus) {
    CascadeState state = relay_state({{"sut", "front"}});
    state.walks["front"] = suspended_front(state, 2);
    state.records.push_back(StepRecord::line(StepLineKind::Text, "before"));

    ASSERT_FALSE(detail::resume_caller_walk(state, "front"));

    const LeafWalk& walk = state.walks.at("front");
    EXPECT_EQ(walk.pos, 3u);
    EXPECT_EQ(state.leaf_states.at("front"), walk.hops[2].state);
    EXPECT_EQ(state.leaf_visible.at("front"), walk.hop_states[2]);
    ASSERT_EQ(state.events.size(), 2u);
    const CascadeEvent& ret = state.events[0];
    EXPECT_EQ(ret.kind, CascadeEvent::Kind::Return);
    EXPECT_EQ(ret.step, 1u);
    EXPECT_EQ(ret.leaf, "front");
    EXPECT_EQ(ret.port, "back");
    EXPECT_EQ(ret.vars, shown_phase("Idle"));
    const CascadeEvent& close = state.events[1];
    EXPECT_EQ(close.kind, CascadeEvent::Kind::RtcClose);
    EXPECT_EQ(close.step, 2u);
    EXPECT_FALSE(close.provides_out);
    EXPECT_EQ(close.port_states,
              (PortStates{{"work", phase("Busy")}, {"back", phase("Idle")}, {"note", {}}}));
    ASSERT_EQ(state.records.size(), 3u);
    EXPECT_EQ(state.records[1], StepRecord::line(StepLineKind::BackTo, "sut.front.back.return"));
    EXPECT_EQ(state.records[2].kind, StepLineKind::State);
    ASSERT_EQ(state.records[2].state.size(), 1u);
    EXPECT_EQ(
        state.records[2].state[0].vars,
        (std::vector<StateVar>{binding("work.phase", shown_text("Busy")),
                               binding("back.phase", shown_text("Idle")), binding("hop", "2")}));
}

TEST(ResumeCallerWalk, ReturnAsTheLastHopCommitsTheRunBeforeTheStateLine) {
    CascadeState state = relay_state({{"sut", "front"}});
    LeafWalk walk = suspended_front(state, 2);
    // The run ends at the return; the port has no entry of its own in the view after it.
    walk.hops.pop_back();
    walk.hop_states.pop_back();
    walk.hop_states[2] = {StateEntry{{"sut"}, {binding("hop", "2")}}};
    walk.end_state = with_busy(state, "front", {"back"});
    state.walks["front"] = walk;

    ASSERT_FALSE(detail::resume_caller_walk(state, "front"));

    ASSERT_EQ(state.events.size(), 2u);
    EXPECT_EQ(state.events[0].kind, CascadeEvent::Kind::Return);
    EXPECT_TRUE(state.events[0].vars.empty());
    EXPECT_EQ(state.events[1].kind, CascadeEvent::Kind::RtcClose);
    EXPECT_EQ(state.events[1].port_states,
              (PortStates{{"work", phase("Idle")}, {"back", phase("Busy")}, {"note", {}}}));
    // The committed end, not the view of the return, is what the state line shows.
    EXPECT_EQ(state.leaf_states.at("front"), walk.end_state);
    ASSERT_EQ(state.records.size(), 2u);
    EXPECT_EQ(state.records[1].kind, StepLineKind::State);
    const std::vector<StateVar>& shown = state.records[1].state.at(0).vars;
    EXPECT_NE(std::find(shown.begin(), shown.end(), binding("back.phase", shown_text("Busy"))),
              shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), binding("hop", "2")), shown.end());
}

} // namespace
} // namespace corvane::replay::cascade
