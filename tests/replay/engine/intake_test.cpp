// The intake checks of a walk step that need a model: the per-emit value check and the reply
// the interface would have given instead of a non-compliant one.
#include "replay/engine/detail/engine_parts.h"

#include "replay/support_fixture.h"
#include "replay/visible_state.h"
#include "walk_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace corvane::replay {
namespace {

using testing::hop_at;
using testing::replay_start_state;

TEST(Intake, PerEmitValueCheck) {
    const model::ModelContext ctx =
        testing::load_model("tests/replay/engine/fixtures/emits.tvn", "Counter");
    const model::StateRecord start = replay_start_state(ctx);
    const std::vector<StateEntry> view = visible_state(ctx);
    const model::TextId ev = ctx.model().intern("ev");
    const std::string failure = "per-emit value progression (spontaneous-group checkpoint-hold, batch)";
    // The device sends ev on its own with x = 1 and ends in x = 2.
    walk::WalkOutcome sent;
    sent.hops = {hop_at("dev.ev", walk::StepKind::queue_in(), 7)};
    sent.state = start;
    sent.sp_open = true;
    exec::StepRecorder captured;
    captured.recorded_port_values[{7, ev}] = {testing::port_of(ctx, "dev"), {}};
    struct Case {
        const char* what;
        bool spontaneous;
        bool at_defer;
        bool probe;
        bool captured;
        bool empty_view;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"a spontaneous send whose values progress", true, false, false, false, false, true},
        {"started at a deferred block", false, true, false, false, false, true},
        {"an ordinary step is not examined", false, false, false, false, false, false},
        {"an interactive probe is not examined", true, false, true, false, false, false},
        {"the send's values were captured", true, false, false, true, false, false},
        {"a model that shows no variables", true, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        model::ModelContext run = ctx;
        run.interactive_probe = c.probe;
        walk::WalkOutcome step = sent;
        step.sp_open = c.spontaneous;
        const std::vector<StateEntry> no_vars{StateEntry{{"sut"}, {}}};
        const auto f = engine::detail::per_emit_check(
            run, step, start, c.captured ? captured : exec::StepRecorder{},
            c.empty_view ? no_vars : view, c.at_defer, nullptr);
        EXPECT_EQ(f.has_value(), c.fails) << c.what;
        if (f) {
            EXPECT_EQ(f->message, failure) << c.what;
        }
    }
    // The explanation names the hop, the port, the event and the group.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(engine::detail::per_emit_check(ctx, sent, start, {}, view, false, out));
    std::rewind(out);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(std::string(line).rfind("[ch] hold: hop0 QueueIn dev.ev port=dev ev=ev pre_node=0 "
                                      "group_outs=[\"ev\"] captured=false target=7 ",
                                      0),
              0u)
        << line;
    std::fclose(out);
}

TEST(Intake, TheReplyTheInterfaceWouldHaveGiven) {
    const model::ModelContext ctx = testing::load_model("tests/replay/fixtures/divergence.tvn");
    const model::StateRecord start = replay_start_state(ctx);
    struct Case {
        const char* what;
        std::vector<std::string> labels;
        std::optional<std::string> marker;
        bool last_observable;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"the one reply the interface allows", {"api.ask", "api.false"}, "<non-compliance>", true,
         "true"},
        {"the reply given is that one", {"api.ask", "api.true"}, "<non-compliance>", true,
         std::nullopt},
        {"a void call answers return", {"api.go", "api.false"}, "<non-compliance>", true,
         "return"},
        {"another verdict", {"api.ask", "api.false"}, "<deadlock>", true, std::nullopt},
        {"no verdict", {"api.ask", "api.false"}, std::nullopt, true, std::nullopt},
        {"the last event names an event of the port", {"api.ask", "api.done"}, "<non-compliance>",
         true, std::nullopt},
        {"the last event entered a queue", {"api.ask", "api.false"}, "<non-compliance>", false,
         std::nullopt},
        {"an unknown port", {"api.ask", "nope.false"}, "<non-compliance>", true, std::nullopt},
    };
    for (const Case& c : cases) {
        walk::WalkOutcome step;
        step.marker = c.marker;
        step.state = start;
        for (std::size_t k = 0; k < c.labels.size(); ++k)
            step.hops.push_back(hop_at(c.labels[k],
                                       k + 1 == c.labels.size() && !c.last_observable
                                           ? walk::StepKind::queue_in()
                                           : walk::StepKind::observable(),
                                       k + 1));
        EXPECT_EQ(engine::detail::noncompliance_reply(ctx, step, start), c.want) << c.what;
    }
}

} // namespace
} // namespace corvane::replay
