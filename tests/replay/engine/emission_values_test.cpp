// The interface values a queue display shows at an emission the recorder did not capture: taken
// from the interface transition that sent it.
#include "replay/engine/queue_traffic.h"

#include "replay/support_fixture.h"
#include "walk_fixture.h"

#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

walk::WalkStep hop(std::string label, walk::StepKind kind) {
    return testing::hop_at(std::move(label), std::move(kind));
}

// Every hop and the walk's end in the start state.
walk::WalkOutcome walk_of(const model::ModelContext& ctx, std::vector<walk::WalkStep> hops) {
    walk::WalkOutcome o;
    o.hops = std::move(hops);
    o.state = testing::replay_start_state(ctx);
    for (std::size_t k = 0; k < o.hops.size(); ++k) {
        o.hops[k].state = o.state;
        o.hops[k].node = k + 1;
    }
    o.consumed = o.hops.size();
    return o;
}

// The value text of `var` in the shown entry of `path`.
std::string shown(const std::vector<StateEntry>& state, const std::string& path,
                  const std::string& var) {
    for (const StateEntry& e : state)
        if (!e.path.empty() && e.path.back() == path)
            for (const StateVar& v : e.vars)
                if (const auto* b = std::get_if<StateBinding>(&v); b && b->name == var)
                    return b->value;
    return "?";
}

// A walk of plain trace labels.
walk::WalkOutcome observed_walk(const model::ModelContext& ctx,
                                const std::vector<std::string>& labels) {
    std::vector<walk::WalkStep> hops;
    for (const std::string& l : labels)
        hops.push_back(hop(l, walk::StepKind::observable()));
    return walk_of(ctx, std::move(hops));
}

// The visible state the display shows after each hop (none when it fails).
std::vector<std::vector<StateEntry>> display_states(model::ModelContext& ctx,
                                                    const walk::WalkOutcome& walk) {
    const auto r = engine::render_queue_traffic(ctx, walk, {}, walk.state, {}, false, nullptr);
    if (const RenderFailure* f = std::get_if<RenderFailure>(&r)) {
        ADD_FAILURE() << f->message;
        return {};
    }
    return std::get<engine::QueueTraffic>(r).visible_states;
}

TEST(EmissionValues, EachSendOfAnEventShowsItsOwnValues) {
    model::ModelContext ctx = testing::load_model("tests/replay/engine/fixtures/emits.tvn", "Counter");
    const auto states =
        display_states(ctx, observed_walk(ctx, {"api.go", "api.done", "api.done", "api.return"}));
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(shown(states[0], "api", "n"), "0");
    EXPECT_EQ(shown(states[1], "api", "n"), "1") << "the first send";
    EXPECT_EQ(shown(states[2], "api", "n"), "2") << "the second send";
}

TEST(EmissionValues, AQueuedEventSentWithinACallShowsTheCallsValues) {
    model::ModelContext ctx = testing::load_model("tests/replay/engine/fixtures/emits.tvn", "Counter");
    const walk::WalkOutcome walk = walk_of(ctx, {hop("api.go", walk::StepKind::observable()),
                                                 hop("dev.call", walk::StepKind::observable()),
                                                 hop("dev.ev", walk::StepKind::queue_in()),
                                                 hop("dev.return", walk::StepKind::observable())});
    // The recorder holds other values for the queued event; the call's own emission wins.
    exec::StepRecorder recorded;
    const model::PortIndex dev = testing::port_of(ctx, "dev");
    recorded.recorded_port_values[{3, ctx.model().intern("ev")}] = {
        dev, {model::ModelValue::integer(2)}};
    const auto r =
        engine::render_queue_traffic(ctx, walk, recorded, walk.state, {}, false, nullptr);
    ASSERT_TRUE(std::holds_alternative<engine::QueueTraffic>(r))
        << std::get<RenderFailure>(r).message;
    const auto& states = std::get<engine::QueueTraffic>(r).visible_states;
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(shown(states[2], "dev", "x"), "1");
    // Without a call before it the recorded values stand.
    const walk::WalkOutcome alone = walk_of(ctx, {hop("api.go", walk::StepKind::observable()),
                                                  hop("api.go", walk::StepKind::observable()),
                                                  hop("dev.ev", walk::StepKind::queue_in()),
                                                  hop("api.return", walk::StepKind::observable())});
    const auto plain =
        engine::render_queue_traffic(ctx, alone, recorded, alone.state, {}, false, nullptr);
    ASSERT_TRUE(std::holds_alternative<engine::QueueTraffic>(plain));
    EXPECT_EQ(shown(std::get<engine::QueueTraffic>(plain).visible_states[2], "dev", "x"), "2");
}

TEST(EmissionValues, AQueuedEventSentOnItsOwnShowsTheStateItsTransitionEndsIn) {
    // The device sends `ev` on its own with x = 1 and ends its step in x = 2. Nothing recorded
    // the values it sent with: the port shows the state the LTS holds after the event.
    model::ModelContext ctx = testing::load_model("tests/replay/engine/fixtures/emits.tvn", "Counter");
    walk::WalkOutcome walk = walk_of(ctx, {hop("dev.ev", walk::StepKind::queue_in()),
                                           hop("api.go", walk::StepKind::observable())});
    walk.sp_open = true;
    const auto states = display_states(ctx, walk);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(shown(states[0], "dev", "x"), "2");
}

// The bindings of the shown entry of `path`, as "name=value".
std::vector<std::string> entry_of(const std::vector<StateEntry>& state, const std::string& path) {
    std::vector<std::string> out;
    for (const StateEntry& e : state)
        if (!e.path.empty() && e.path.back() == path)
            for (const StateVar& v : e.vars)
                if (const auto* b = std::get_if<StateBinding>(&v))
                    out.push_back(b->name + "=" + b->value);
    return out;
}

TEST(EmissionValues, AnOutEventOrAReplyShowsItsHandlersLocalsFirst) {
    model::ModelContext ctx =
        testing::load_model("tests/replay/engine/fixtures/replies.tvn", "User");
    const auto states = display_states(
        ctx, observed_walk(ctx, {"api.go", "dev.call", "dev.true", "api.done", "api.done",
                                 "api.return"}));
    ASSERT_EQ(states.size(), 6u);
    using V = std::vector<std::string>;
    EXPECT_EQ(entry_of(states[0], "api"), (V{"n=0"}));
    EXPECT_EQ(entry_of(states[1], "dev"), (V{"used=false"})) << "a call shows nothing more";
    EXPECT_EQ(entry_of(states[2], "dev"), (V{"ok=true", "used=false"}))
        << "the answer: the local it replied with";
    EXPECT_EQ(entry_of(states[3], "dev"), (V{"used=false"})) << "only at the answer";
    EXPECT_EQ(entry_of(states[3], "api"), (V{"k=1", "n=0"})) << "the first send";
    EXPECT_EQ(entry_of(states[4], "api"), (V{"j=2", "k=3", "n=0"}))
        << "the second send: its own locals, the later declared first";
    EXPECT_EQ(entry_of(states[5], "api"), (V{"n=0"})) << "the reply to go holds none";
}

} // namespace
} // namespace corvane::replay
