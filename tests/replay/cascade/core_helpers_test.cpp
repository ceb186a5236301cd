// The cascade's small questions about automata, members, walks and labels; the state entry's
// parser; the values an assertion may give; the leaf checks; the event log's lines.
#include "replay/cascade/detail/assertions.h"
#include "replay/cascade/detail/cascade_helpers.h"
#include "replay/cascade/detail/leaf_checks.h"
#include "replay/cascade/detail/post_pass.h"

#include "relay_fixture.h"
#include "model/core.h"
#include "model/state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace corvane::replay::cascade {
namespace {

using testing::relay_model;
using testing::relay_state;

// Segments are counted from the right and empty ones count too, so the cut falls just before the
// second-last segment: "a..b" is "a", "", "b" and gives ".b", while ".." is three empty segments
// and gives ".". A label with fewer than two dots comes back whole, the empty one included.
TEST(CascadeHelpers, LastTwoSegments) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},       {"e", "e"},           {"a.b", "a.b"}, {"x.y.z", "y.z"},
        {"a..b", ".b"}, {"sut.a.p.e", "p.e"}, {"..", "."},    {".e", ".e"},
    };
    for (const auto& [label, expected] : cases)
        EXPECT_EQ(detail::last_two_segments(label), expected) << label;
}

// The label up to its last dot is the map key: "sut.a.p.e" looks up "sut.a.p" and finds {2, 5}. A
// label without a dot, or whose port the map lacks, gets {255, max}, which compares greater than
// both listed pairs, so such labels sort behind them.
TEST(CascadeHelpers, PortOrderKeyUsesTheTextBeforeTheLastDot) {
    const detail::PortOrder order = {{"sut.a.p", {2, 5}}, {"work", {0, 0}}};
    const std::pair<int, std::uint64_t> unknown{255, std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(detail::port_order_key(order, "sut.a.p.e"), (std::pair<int, std::uint64_t>{2, 5}));
    EXPECT_EQ(detail::port_order_key(order, "work.start"), (std::pair<int, std::uint64_t>{0, 0}));
    EXPECT_EQ(detail::port_order_key(order, "e"), unknown);
    EXPECT_EQ(detail::port_order_key(order, "sut.a.e"), unknown);
}

TEST(CascadeHelpers, ReplyTextOfStateZero) {
    model::ModelContext controller =
        replay::testing::load_model("examples/alarm/controller.tvn", "Controller");
    const model::PortIndex alarm = replay::testing::port_of(controller, "alarm");
    // The result has three shapes: a value's text for `arm`, the word "return" for `disarm`, and
    // no text at all for `tripped`.
    EXPECT_EQ(detail::port_event_reply_text(controller, "arm", alarm), "true");
    EXPECT_EQ(detail::port_event_reply_text(controller, "disarm", alarm), "return");
    EXPECT_EQ(detail::port_event_reply_text(controller, "tripped", alarm), std::nullopt);
    EXPECT_EQ(detail::port_interface_name(controller, alarm), "IAlarm");
    EXPECT_EQ(detail::no_port_failure().message, "multi-leaf: trace event has no port");
}

TEST(CascadeHelpers, OutEventsAndSequences) {
    model::ModelContext front = relay_model("Front");
    const model::ModelCore& core = front.model();
    const model::ModelPort& work = core.ports[replay::testing::port_of(front, "work")];
    EXPECT_TRUE(detail::port_has_out_event("done", work.events));
    EXPECT_FALSE(detail::port_has_out_event("start", work.events));
    auto call = detail::first_call_loc_in_members("start", core.model_clauses);
    ASSERT_TRUE(call);
    // This is a line of the relay model's source, so an edit there that moves the first call of
    // `start` changes the number.
    EXPECT_EQ(call->line, 43u);
}

TEST(CascadeHelpers, MembersIncludeGuardedBlocks) {
    model::ModelContext controller =
        replay::testing::load_model("examples/alarm/controller.tvn", "Controller");
    auto loc = detail::first_call_loc_in_members("enable", controller.model().model_clauses);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->line, 15u);
}

// The node of the front's port `port` after `start` from node 0.
std::uint32_t busy_node(const model::ModelContext& ctx, const std::string& port) {
    const model::ModelCore& core = ctx.model();
    const auto& lts = *core.ports[replay::testing::port_of(ctx, port)].automaton;
    // Takes the target of the first `start` transition out of node 0. Other `start` transitions
    // would be ignored, and the port must have an automaton, since it is dereferenced above.
    return model::iface_transitions_on_event(lts, 0, core.intern("start")).at(0).target;
}

TEST(CascadeHelpers, TrackedStatesOfLeafPorts) {
    CascadeState state = relay_state();
    const model::ModelContext& front = state.leaf_contexts.at("front");
    const model::PortIndex back = replay::testing::port_of(front, "back");
    const model::PortIndex work = replay::testing::port_of(front, "work");
    // In the initial state `back` has no `done` move, so there is no state after the event.
    EXPECT_FALSE(detail::port_state_after_event(front, "back", state.leaf_states, "front", "done"));
    // `words` is indexed by port index and holds the node of that port's automaton. With `back` in
    // its node after `start`, `done` becomes possible and leads to a node whose first variable is
    // Idle.
    state.leaf_states["front"].words[back] = busy_node(front, "back");
    state.leaf_states["front"].words[work] = busy_node(front, "work");
    auto moved = detail::port_state_after_event(front, "back", state.leaf_states, "front", "done");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->first, back);
    const auto& lts = *front.model().ports[back].automaton;
    EXPECT_EQ(front.model().text(lts.vars(moved->second)[0].enum_literal()), "Idle");
    // An unknown port, and below an unknown leaf, give an empty result instead of an error.
    EXPECT_FALSE(detail::port_state_after_event(front, "nope", state.leaf_states, "front", "done"));
    EXPECT_FALSE(
        detail::port_state_after_event(front, "back", state.leaf_states, "nobody", "done"));
}

TEST(CascadeHelpers, NextProvidesReplyStep) {
    CascadeState state = relay_state();
    LeafWalk walk;
    for (const char* label : {"work.start", "back.return", "work.return", "work.done"})
        walk.hops.push_back({label, {}, walk::StepKind::observable(), 0, false});
    // From position 0 the search passes `work.start`, a call and not a reply, and `back.return`,
    // which belongs to another port, and stops at hop 2.
    EXPECT_EQ(detail::next_provides_reply_step(state.leaf_contexts, "front", "work", walk), 2u);
    // Only `work.done` is left from here. It is an out event and no reply, and the `back.return`
    // at hop 1 lies behind the position, so neither port finds a step.
    walk.pos = 3;
    EXPECT_EQ(detail::next_provides_reply_step(state.leaf_contexts, "front", "work", walk),
              std::nullopt);
    EXPECT_EQ(detail::next_provides_reply_step(state.leaf_contexts, "front", "back", walk),
              std::nullopt);
    // An exhausted walk is not looked at, not even for a leaf without context.
    walk.pos = 4;
    EXPECT_EQ(detail::next_provides_reply_step(state.leaf_contexts, "nobody", "work", walk),
              std::nullopt);
}

TEST(AssertedValues, ParsedByTheCurrentKind) {
    model::ModelContext front = relay_model("Front");
    // Values hold interned ids, so the expected values and the parser have to use the same pool
    // for equal texts to compare equal.
    model::TextPool& pool = *front.model().pool;
    const model::ModelValue mode =
        model::ModelValue::enumeration(pool.intern("a.b.Mode"), pool.intern("Calm"));
    const model::ModelValue idle =
        model::ModelValue::enumeration(pool.intern("a.b.Mode"), pool.intern("Idle"));
    const model::ModelValue zero = model::ModelValue::integer(0);
    const model::ModelValue no = model::ModelValue::boolean(false);
    using V = std::optional<model::ModelValue>;
    // The current value is used for its kind, not its content. Integers take one optional sign and
    // must fit 64 bits: the minimum parses, one above the maximum does not. An enumeration needs a
    // type in front of the literal, either the full "a.b.Mode" or its last segment "Mode"; the
    // partial "b.Mode" is refused. Void and external values cannot be given by an assertion, even
    // by their own text.
    const std::vector<std::tuple<model::ModelValue, std::string, V>> cases = {
        {zero, "+7", model::ModelValue::integer(7)},
        {zero, "-3", model::ModelValue::integer(-3)},
        {zero, "-9223372036854775808",
         model::ModelValue::integer(std::numeric_limits<std::int64_t>::min())},
        {zero, "9223372036854775808", std::nullopt},
        {zero, "+", std::nullopt},
        {zero, "", std::nullopt},
        {zero, "7a", std::nullopt},
        {zero, "+-7", std::nullopt},
        {no, "true", model::ModelValue::boolean(true)},
        {no, "True", std::nullopt},
        {mode, "Mode:Idle", idle},
        {mode, "a.b.Mode:Idle", idle},
        {mode, "Idle", std::nullopt},
        {mode, "Other:Idle", std::nullopt},
        {mode, "b.Mode:Idle", std::nullopt},
        {model::ModelValue(), "void", std::nullopt},
        {model::ModelValue::external(pool.intern("$x$")), "$x$", std::nullopt},
    };
    for (const auto& [current, text, expected] : cases)
        EXPECT_EQ(detail::parse_asserted_value(pool, current, text), expected) << text;

    // Matching is narrower than parsing for enumerations, as the full type name is not accepted
    // here, and wider for void and external values, which do match their text.
    EXPECT_TRUE(detail::value_matches_text(pool, idle, "Mode:Idle"));
    EXPECT_FALSE(detail::value_matches_text(pool, idle, "a.b.Mode:Idle"));
    EXPECT_TRUE(detail::value_matches_text(pool, model::ModelValue::integer(-4), "-4"));
    EXPECT_TRUE(detail::value_matches_text(pool, model::ModelValue(), "void"));
    EXPECT_TRUE(
        detail::value_matches_text(pool, model::ModelValue::external(pool.intern("$x$")), "$x$"));
}

TEST(LeafChecks, ArmOffTrace) {
    const std::map<std::string, std::string> map = {{"p", "out"}};
    const std::vector<std::string> trace = {"out.ev"};
    struct Case {
        std::string label;
        bool strict;
        std::uint64_t start;
        std::uint64_t end;
        std::optional<std::string> failure;
    };
    // The label is split at its first dot: "p.ev.x" is port "p" with event "ev.x" and becomes
    // "out.ev.x". An unmapped port or a label without a dot leaves the position alone. A mapped
    // label moves it by one, except on a strict mismatch, which fails in place. Past the end of
    // the trace there is nothing to compare, so "p.x" goes from 1 to 2 without a failure.
    const std::vector<Case> cases = {
        {"p.ev", true, 0, 1, std::nullopt},
        {"p.other", true, 0, 0, "multi-leaf: leaf arm off-trace (out.other != out.ev)"},
        {"p.other", false, 0, 1, std::nullopt},
        {"q.ev", true, 0, 0, std::nullopt},
        {"ev", true, 0, 0, std::nullopt},
        {"p.x", true, 1, 2, std::nullopt},
        {"p.ev.x", true, 0, 0, "multi-leaf: leaf arm off-trace (out.ev.x != out.ev)"},
    };
    for (const Case& c : cases) {
        std::uint64_t pos = c.start;
        std::optional<RenderFailure> f =
            detail::leaf_arm_off_trace(map, trace, pos, c.strict, c.label);
        EXPECT_EQ(pos, c.end) << c.label;
        EXPECT_EQ(f ? std::optional(f->message) : std::nullopt, c.failure) << c.label;
        if (f) {
            EXPECT_TRUE(f->mid_rtc);
        }
    }
    // With an empty map no port is mapped, so even a strict check passes.
    std::uint64_t pos = 0;
    EXPECT_FALSE(detail::leaf_arm_off_trace({}, trace, pos, true, "p.x"));
}

TEST(LeafChecks, DeferredBlockStillMatches) {
    const model::TextId x = 1;
    const model::TextId y = 2;
    // One component with two bindings. Only `x` varies and only `x` is captured below, so `y` has
    // no say in the result.
    auto slots = [&](std::int64_t xv) {
        return std::vector<std::vector<model::Binding>>{
            {{x, model::ModelValue::integer(xv)}, {y, model::ModelValue::integer(0)}}};
    };
    model::DeferredBlock block;
    block.captured = {{x, model::ModelValue::integer(1)}};
    EXPECT_TRUE(detail::deferred_block_still_matches(block, slots(1)));
    EXPECT_FALSE(detail::deferred_block_still_matches(block, slots(2)));
    // A captured name that is also one of the block's own names is left out of the comparison, so
    // 1 against 2 no longer counts as a difference.
    block.own_names = {x};
    EXPECT_TRUE(detail::deferred_block_still_matches(block, slots(2)));
    EXPECT_TRUE(detail::deferred_block_still_matches(model::DeferredBlock{}, slots(2)));
    block.own_names.clear();
    // Index 1 is past the single component in the slots. There is nothing to compare with, and the
    // block counts as matching; the own names were cleared first so that they cannot be the
    // reason.
    block.comp_idx = 1;
    EXPECT_TRUE(detail::deferred_block_still_matches(block, slots(2)));
    block.comp_idx = 0;
    // The component exists but lacks `x`: a captured name without a current value is no mismatch.
    EXPECT_TRUE(
        detail::deferred_block_still_matches(block, std::vector<std::vector<model::Binding>>{{}}));
}

std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string out;
    char buf[256];
    // Reading on until nothing comes back leaves the file at its end, so a later print appends,
    // and the next call returns the whole content from the start again.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
        out.append(buf, n);
    return out;
}

TEST(EventLog, LinesWithStepAndDoublyQuotedPortLists) {
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    detail::print_event_log({}, out);
    EXPECT_EQ(read_all(out), "");
    CascadeEvent park;
    park.kind = CascadeEvent::Kind::Park;
    park.leaf = "a";
    park.port = "p";
    CascadeEvent close;
    close.step = 3;
    close.kind = CascadeEvent::Kind::RtcClose;
    close.leaf = "a";
    close.port_states = {{"p", {StateBinding{"v", "a\\b"}}}};
    // The same event twice gives two lines: the log does not merge repeats.
    const std::vector<CascadeEvent> events = {park, park, close};
    detail::print_event_log(events, out);
    // The value is the three characters a\b. Quoting the binding doubles the backslash, and
    // quoting the finished "p=..." text as a list element doubles it again, which makes four in
    // the output. An event without port states has no list at the end of its line.
    EXPECT_EQ(read_all(out), "[ev] 0 Park(a.p)\n[ev] 0 Park(a.p)\n"
                             "[ev] 3 RtcClose(a) [\"p=[Binding { name: \\\"v\\\", value: "
                             "\\\"a\\\\\\\\b\\\" }]\"]\n");
    std::fclose(out);
}

} // namespace
} // namespace corvane::replay::cascade
