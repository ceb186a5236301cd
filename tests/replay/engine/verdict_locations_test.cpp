// The searches that place a verdict in the model's source.
#include "replay/engine/detail/step_hops.h"
#include "replay/verdict_locations.h"

#include "exec/expand.h"
#include "exec/program.h"
#include "exec/session.h"
#include "lts/label_table.h"
#include "model/state.h"
#include "replay/support_fixture.h"
#include "walk_fixture.h"

#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

const std::string kBox = "tests/replay/engine/fixtures/locations.tvn";

// Drops the file and keeps line and column, so that expectations can be written as plain number
// pairs; an absent location stays absent.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
line_col(const std::optional<frontend::syntax::SrcLoc>& loc) {
    if (!loc)
        return std::nullopt;
    return std::pair{loc->line, loc->col};
}
using LineCol = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

walk::WalkStep hop_of(std::string label, walk::StepKind kind) {
    return testing::hop_at(std::move(label), std::move(kind));
}

// Covers the step from labels and hops to a port and event pair, which the location searches in
// the later tests start from.
TEST(VerdictLocations, TriggerHopsAndLabels) {
    const model::ModelContext box = testing::load_model(kBox);
    EXPECT_EQ(label_parts_owned(box, "api.go"), (TriggerHop{"api", "go"}));
    EXPECT_EQ(label_parts_owned(box, "go"), std::nullopt) << "no default port for a component";
    // For a dispatch hop the event comes from the step kind, not the label: api.go with a dispatch
    // of dev.ready gives dev.ready. The same label with a default kind gives api.go.
    EXPECT_EQ(engine::detail::first_event_hop(
                  box, hop_of("api.go", walk::StepKind::dispatch("dev", "ready"))),
              (TriggerHop{"dev", "ready"}));
    EXPECT_EQ(engine::detail::first_event_hop(box, hop_of("api.go", walk::StepKind{})),
              (TriggerHop{"api", "go"}));
    // Two conditions must hold together: the hop enters a queue, and its label is an out event of
    // a requires port. The next two checks break one condition each.
    EXPECT_EQ(engine::detail::queued_requires_out_hop(
                  box, hop_of("dev.ready", walk::StepKind::queue_in())),
              (TriggerHop{"dev", "ready"}));
    EXPECT_EQ(engine::detail::queued_requires_out_hop(box, hop_of("dev.ready", walk::StepKind{})),
              std::nullopt)
        << "not entering a queue";
    EXPECT_EQ(engine::detail::queued_requires_out_hop(
                  box, hop_of("dev.start", walk::StepKind::queue_in())),
              std::nullopt)
        << "an in event";

    const model::PortIndex dev = testing::port_of(box, "dev");
    using Call = std::optional<std::pair<model::PortIndex, std::string>>;
    // The last call to a requires port wins, and out events are passed over: of dev.probe,
    // dev.start, dev.ready the answer is dev.start. A label without a port, or one on the provides
    // port, gives nothing.
    const std::vector<std::pair<std::vector<std::string>, Call>> calls = {
        {{"dev.start", "api.done"}, Call{{dev, "start"}}},
        {{"dev.probe", "dev.start", "dev.ready"}, Call{{dev, "start"}}},
        {{"start"}, std::nullopt},
        {{"dev.ready"}, std::nullopt},
        {{"api.go"}, std::nullopt},
    };
    for (const auto& [labels, want] : calls)
        EXPECT_EQ(last_requires_call(box, labels), want) << labels.front();
}

// Two states of one model choose between two clauses for api.go: the one at 29:7 when idle, the
// one at 32:7 when busy. The searches must stop at the clause the state selects, even if a later
// one has the call.
TEST(VerdictLocations, FirstMatchingClauseOnly) {
    model::ModelContext box = testing::load_model(kBox);
    // Has to be captured before `busy` is set on the same context, or both records would describe
    // the busy state.
    const model::StateRecord idle = model::capture_model_state(box);
    testing::set_slot_var(box, "busy", model::ModelValue::boolean(true));
    const model::StateRecord busy = model::capture_model_state(box);
    const TriggerHop go{"api", "go"};
    struct Case {
        const char* what;
        const model::StateRecord* state;
        std::vector<std::string> labels;
        // Counts labels from 1: with api.go and dev.start, index 2 looks for the call to
        // dev.start, index 1 for the trigger itself, and 0 finds no call.
        std::size_t index;
        LineCol call;    // step_call_loc
        LineCol clause;  // trigger_handler_loc of the first label
    };
    // The two expected places are independent: in the rows where no call is found, the clause at
    // 29:7 is still reported, as long as the trigger has a clause.
    const std::vector<Case> cases = {
        {"idle: the first clause", &idle, {"api.go", "dev.start"}, 2, LineCol{{29, 22}},
         LineCol{{29, 7}}},
        {"busy: the guard passes the first clause over", &busy, {"api.go", "dev.start"}, 2,
         LineCol{{32, 35}}, LineCol{{32, 7}}},
        {"index 1 looks for the trigger's own event", &idle, {"api.go", "dev.start"}, 1,
         std::nullopt, LineCol{{29, 7}}},
        {"the first matching clause has no such call", &idle, {"api.go", "dev.probe"}, 2,
         std::nullopt, LineCol{{29, 7}}},
        {"index 0", &idle, {"api.go", "dev.start"}, 0, std::nullopt, LineCol{{29, 7}}},
        {"a label without a dot", &idle, {"api.go", "start"}, 2, std::nullopt, LineCol{{29, 7}}},
        {"no clause for the trigger", &idle, {"api.done", "dev.start"}, 2, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line_col(step_call_loc(box, *c.state, c.labels, c.index)), c.call) << c.what;
        auto hop = label_parts_owned(box, c.labels.front());
        // Stops the test before the hop is dereferenced on the next line.
        ASSERT_TRUE(hop) << c.what;
        EXPECT_EQ(line_col(trigger_handler_loc(box, *c.state, *hop)), c.clause) << c.what;
    }
    model::restore_model_state(box, busy.view());
    EXPECT_EQ(line_col(handler_call_loc(box, go, "probe")), (LineCol{{32, 22}}));
    model::restore_model_state(box, idle.view());
    EXPECT_EQ(line_col(handler_call_loc(box, go, "probe")), std::nullopt)
        << "a later clause that has the call is not looked at";

    // This search goes by what an arm does, not by what triggers it: asking for "done" finds the
    // arm for "ready". An event that no arm acts on gives a null pointer.
    const auto clauses = box.model().slots[0].arms;
    const model::HandlerArm* acting = engine::detail::find_handler_acting_on(clauses, "done");
    ASSERT_NE(acting, nullptr);
    EXPECT_EQ(acting->event, "ready");
    EXPECT_EQ(engine::detail::find_handler_acting_on(clauses, "stop"), nullptr);
}

TEST(VerdictLocations, AnOutEventsNodeIsPlacedAtItsStatement) {
    // The handler of api.go sends api.done twice: the node each send leads to is placed at its
    // own statement; the node the call leads to has no recorded place.
    model::ModelContext counter =
        testing::load_model("tests/replay/engine/fixtures/emits.tvn", "Counter");
    exec::Session session(exec::compile_exec_program(counter.core));
    session.exact_states = true;
    // Captured before the queues are reset, and handed to the exploration as the state to start
    // from.
    const model::StateRecord start = testing::replay_start_state(counter);
    model::reset_queues(counter);
    const walk::RecordedGraph g = walk::graph_of_exploration(
        exec::explore_state_recorded(session, counter, start.view()), counter.model());
    std::vector<LineCol> sends, calls;
    // Places belong to nodes, not edges, so each edge is looked up by the node it leads to and
    // sorted by its label.
    for (const lts::Transition& t : g.graph.edges) {
        if (lts::label_text(t.label) == "api.done")
            sends.push_back(line_col(engine::detail::node_location(g.out_locations, t.target)));
        if (lts::label_text(t.label) == "api.go")
            calls.push_back(line_col(engine::detail::node_location(g.out_locations, t.target)));
    }
    // Without this, the count of unplaced sends below would also be zero for a graph with no sends
    // at all.
    ASSERT_FALSE(sends.empty());
    EXPECT_NE(std::find(sends.begin(), sends.end(), LineCol{{32, 32}}), sends.end());
    EXPECT_NE(std::find(sends.begin(), sends.end(), LineCol{{32, 44}}), sends.end());
    EXPECT_EQ(std::count(sends.begin(), sends.end(), std::nullopt), 0);
    // Comparing whole lists also fixes the number of api.go edges at one.
    EXPECT_EQ(calls, (std::vector<LineCol>{std::nullopt}));
}

TEST(VerdictLocations, ModalHandlers) {
    // The device's optional arm only sends: no reply to point at; the provides port and a port
    // without queue are never searched.
    model::ModelContext box = testing::load_model(kBox);
    // The search gets the ports alone, with no state or trigger, so the result depends on the
    // model's declarations.
    EXPECT_EQ(find_modal_handler_loc(box.model().ports), std::nullopt);
}

// On an interface model the port name in the hop does not matter: "anything" with event flip still
// finds the clause at 6:5. The call search gives nothing, since the clause has no call named
// "nothing".
TEST(VerdictLocations, InterfaceClausesAnswerAnyPort) {
    const model::ModelContext lamp = testing::load_model("tests/replay/engine/fixtures/lamp.tvn",
                                                         "ISwitch");
    EXPECT_EQ(line_col(handler_call_loc(lamp, TriggerHop{"anything", "flip"}, "nothing")),
              std::nullopt);
    model::ModelContext copy = lamp;
    EXPECT_EQ(line_col(trigger_handler_loc(copy, model::capture_model_state(lamp),
                                           TriggerHop{"anything", "flip"})),
              (LineCol{{6, 5}}));
}

} // namespace
} // namespace corvane::replay
