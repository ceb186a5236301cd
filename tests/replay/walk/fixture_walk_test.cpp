// The walker on the executor's recorded explorations of small models: a queued requires port, a
// deferred block, a modal requires port, and an out event on another provides port.
#include "exec/expand.h"
#include "exec/program.h"
#include "exec/session.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/walk/walker.h"

#include "walk_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace corvane::replay::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A model of `tests/replay/walk/fixtures/`, its session, and walks on explorations of its
// states as the replay makes them.
struct Explorer {
    model::ModelContext ctx;
    std::unique_ptr<exec::Session> session;
    walk::WalkOptions options;
    walk::WalkSlots slots;

    model::StateRecord start;

    Explorer(const std::string& file, const std::string& name, exec::ExecOptions exec = {})
        : ctx(load_model("tests/replay/walk/fixtures/" + file, name)),
          session(std::make_unique<exec::Session>(exec::compile_exec_program(ctx.core), exec)) {
        session->exact_states = true;
        model::reset_queues(ctx);
        start = session->capture(ctx);
    }

    const model::StateRecord& initial() const { return start; }

    // Explores `state` and walks `trace` from the exploration's root.
    walk::WalkOutcome walk(const model::StateRecord& state, const std::vector<std::string>& trace) {
        model::reset_queues(ctx);
        const exec::RecordedExploration explored =
            exec::explore_state_recorded(*session, ctx, state.view());
        const walk::RecordedGraph g = walk::graph_of_exploration(explored, ctx.model());
        const walk::EdgeIndex index(g.graph.edges);
        const walk::WalkEnv env{ctx,     g.graph, index, g.snapshot_overrides, g.dispatch_map,
                                options, slots};
        if (!trace.empty() && trace.front() == "<defer>")
            return walk::defer_edges_from_boundary(env, trace);
        return walk::walk_from_snapshot(env, trace, g.graph.root, false, walk::WalkFlags{});
    }

    // The state a walk of `trace` from `state` ends in (it must end at a boundary).
    model::StateRecord after(const model::StateRecord& state,
                             const std::vector<std::string>& trace) {
        const walk::WalkOutcome o = walk(state, trace);
        EXPECT_FALSE(o.failed()) << o.failure->message;
        EXPECT_EQ(o.consumed, trace.size());
        return o.state;
    }

    // The value text of the model's variable `var` in `state`.
    std::string var(const model::StateRecord& state, const char* name) {
        model::ModelContext at = ctx;
        model::restore_model_state(at, state.view());
        auto index = at.model().slot_var_index(0, at.model().intern(name));
        EXPECT_TRUE(index) << name;
        const model::ModelValue v = at.slot_vars(0)[*index];
        return v.is_bool() ? (v.as_bool() ? "true" : "false") : "?";
    }
};

// The hops as "label:kind" texts (node numbers are the exploration's own).
std::vector<std::string> kinds(const std::vector<walk::WalkStep>& hops) {
    std::vector<std::string> out;
    for (const walk::WalkStep& h : hops)
        out.push_back(h.label + ":" + walk::step_kind_debug(h.kind) + (h.completion ? "+" : ""));
    return out;
}

std::string failure_text(const walk::WalkOutcome& o) {
    return o.failed() ? o.failure->message : std::string();
}

TEST(FixtureWalks, QueuedRequiresPortDeliversItsEvent) {
    Explorer m("queued.tvn", "Queued");
    // The state in which `ping` waits in the port's queue.
    model::ModelContext queued = m.ctx;
    model::restore_model_state(queued, m.initial().view());
    const model::TextId ext = queued.model().intern("ext");
    ASSERT_EQ(queued.queues.size(), 1u);
    queued.queues[0].entries.push_back(model::QueueEntry{ext, queued.model().intern("ping")});
    const model::StateRecord waiting = m.session->capture(queued);
    // The delivery's modal step is passed silently, the event arrives and is dispatched from
    // the queue to its handler along the external edge.
    const walk::WalkOutcome o = m.walk(waiting, {"ext.ping"});
    ASSERT_FALSE(o.failed()) << failure_text(o);
    EXPECT_THAT(kinds(o.hops),
                ElementsAre("ext.ping:QueueIn",
                            R"(ext.<external>:QueueDispatch { port: "ext", event: "ping" })"));
    EXPECT_EQ(o.marker, std::nullopt);
    EXPECT_EQ(o.consumed, 1u);
    EXPECT_TRUE(o.sp_open);
    EXPECT_EQ(m.var(o.state, "seen"), "true");
    model::ModelContext after = m.ctx;
    model::restore_model_state(after, o.state.view());
    for (const model::PortQueue& q : after.queues)
        EXPECT_THAT(q.entries, IsEmpty());
}

TEST(FixtureWalks, DeferredBlockRunsInAStepOfItsOwn) {
    Explorer m("deferred.tvn", "Later");
    // The call returns; the block waits.
    const walk::WalkOutcome call = m.walk(m.initial(), {"p.go", "p.return"});
    ASSERT_FALSE(call.failed()) << failure_text(call);
    EXPECT_THAT(kinds(call.hops), ElementsAre("p.go:Observable", "p.return:Observable"));
    EXPECT_EQ(call.marker, std::nullopt);
    EXPECT_EQ(call.consumed, 2u);
    // The block's step: the "<defer>" entry takes the edge, the out event is the only hop.
    const walk::WalkOutcome block = m.walk(call.state, {"<defer>", "p.done"});
    ASSERT_FALSE(block.failed()) << failure_text(block);
    EXPECT_THAT(kinds(block.hops), ElementsAre("p.done:Observable"));
    EXPECT_EQ(block.marker, std::nullopt);
    EXPECT_EQ(block.consumed, 2u);
    // Back where it began: no block waits, so no "<defer>" edge leaves.
    EXPECT_EQ(block.state, m.initial());
    const walk::WalkOutcome none = m.walk(block.state, {"<defer>"});
    ASSERT_TRUE(none.failed());
    EXPECT_EQ(none.failure->message,
              "0 <defer> edges from boundary (ambiguous / no pending deferral)");
}

TEST(FixtureWalks, ModalRequiresPortSendsItsEvent) {
    Explorer m("modal.tvn", "Waiter");
    const model::StateRecord busy =
        m.after(m.initial(), {"p.go", "dev.start", "dev.return", "p.return"});
    EXPECT_EQ(m.var(busy, "waiting"), "true");
    struct Case {
        const char* what;
        std::vector<std::string> trace;
    } cases[] = {
        {"the obligation named", {"dev.inevitable", "dev.done"}},
        // The device's silent moves are branches the event does not follow.
        {"the obligation left silent", {"dev.done"}},
    };
    for (const Case& c : cases) {
        const walk::WalkOutcome o = m.walk(busy, c.trace);
        ASSERT_FALSE(o.failed()) << c.what << ": " << failure_text(o);
        // The handler runs right after the device's step, along a "tau" that is no queue
        // operation (no dispatch node): the walk takes it as the dispatch, so that the event
        // does not stay queued in the display once the handler has run.
        EXPECT_THAT(
            kinds(o.hops),
            ElementsAre("dev.done:QueueIn", "tau:QueueDispatch { port: \"dev\", event: \"done\" }"))
            << c.what;
        EXPECT_EQ(o.marker, std::nullopt) << c.what;
        EXPECT_EQ(o.consumed, c.trace.size()) << c.what;
        EXPECT_TRUE(o.sp_open) << c.what;
        EXPECT_EQ(m.var(o.state, "waiting"), "false") << c.what;
    }
}

// "{path}:{line}:{col}", the fixture's path as it was loaded.
std::string other_port_at(int line, int col) {
    return source_path("tests/replay/walk/fixtures/other_port.tvn") + ":" + std::to_string(line) +
           ":" + std::to_string(col);
}

TEST(FixtureWalks, OutEventOnAnotherProvidesPort) {
    // A component on its own: a call's run sends on its own port only, so p's handler breaks the
    // call with q.note however q stands.
    {
        Explorer alone("other_port.tvn", "Notes");
        const model::StateRecord armed = alone.after(alone.initial(), {"q.ping", "q.return"});
        for (const model::StateRecord* at : {&alone.initial(), &armed}) {
            const walk::WalkOutcome o = alone.walk(*at, {"p.go"});
            ASSERT_FALSE(o.failed()) << failure_text(o);
            EXPECT_THAT(kinds(o.hops), ElementsAre("p.go:Observable", "q.note:Observable"));
            EXPECT_EQ(o.marker, "<non-compliance>");
            EXPECT_EQ(alone.slots.take_messages(), std::nullopt);
        }
    }
    // As a leaf of a system explores it (its provides ports answer other leaves), the event is
    // judged by q's protocol.
    exec::ExecOptions leaf;
    leaf.calls_hold_other_ports = false;
    Explorer m("other_port.tvn", "Notes", leaf);
    // Refused by the other port's protocol: the event is taken to its verdict edge.
    {
        const walk::WalkOutcome o = m.walk(m.initial(), {"p.go"});
        ASSERT_FALSE(o.failed()) << failure_text(o);
        EXPECT_THAT(kinds(o.hops), ElementsAre("p.go:Observable", "q.note:Observable"));
        EXPECT_EQ(o.marker, "<non-compliance>");
        EXPECT_EQ(o.consumed, 1u);
        EXPECT_EQ(m.slots.take_messages(), std::nullopt);
    }
    const model::StateRecord armed = m.after(m.initial(), {"q.ping", "q.return"});
    // Allowed by the protocol, but the trace ends before it: the handler of p forks its answer
    // onto q.
    {
        const walk::WalkOutcome o = m.walk(armed, {"p.go"});
        ASSERT_FALSE(o.failed()) << failure_text(o);
        EXPECT_THAT(kinds(o.hops), ElementsAre("p.go:Observable", "q.note:Observable"));
        EXPECT_EQ(o.marker, "<non-compliance>");
        EXPECT_EQ(o.consumed, 1u);
        EXPECT_EQ(m.slots.take_messages(),
                  (std::vector<std::string>{other_port_at(24, 16) +
                                                ": forking not allowed, action on port: q",
                                            other_port_at(24, 5) + ": for trigger on port p"}));
    }
    // The whole step in the trace: the step ends with q's flush, back at rest.
    {
        const walk::WalkOutcome o = m.walk(armed, {"p.go", "q.note", "p.return"});
        ASSERT_FALSE(o.failed()) << failure_text(o);
        EXPECT_THAT(kinds(o.hops),
                    ElementsAre("p.go:Observable", "q.note:Observable", "p.return:Observable"));
        EXPECT_EQ(o.marker, std::nullopt);
        EXPECT_EQ(o.consumed, 3u);
        EXPECT_EQ(o.state, m.initial());
        EXPECT_EQ(m.slots.take_messages(), std::nullopt);
    }
}

} // namespace
} // namespace corvane::replay::testing
