// The intake of a walk step that needs a model: the reply the interface would have given instead
// of a non-compliant one.
#include "replay/engine/detail/engine_parts.h"

#include "replay/support_fixture.h"
#include "walk_fixture.h"

#include <gtest/gtest.h>


namespace corvane::replay {
namespace {

using testing::hop_at;
using testing::replay_start_state;

// Nothing is walked here: each case builds a walk outcome by hand and compares what
// noncompliance_reply makes of it with `want`.
TEST(Intake, TheReplyTheInterfaceWouldHaveGiven) {
    const model::ModelContext ctx = testing::load_model("tests/replay/fixtures/divergence.tvn");
    const model::StateRecord start = replay_start_state(ctx);
    struct Case {
        const char* what;
        std::vector<std::string> labels;
        std::optional<std::string> marker;
        // Touches the last hop alone: false makes it one that entered a queue, while the hops
        // before it stay observable.
        bool last_observable;
        // The bare reply name without its port, so "true" stands for api.true; nullopt means no
        // reply is offered.
        std::optional<std::string> want;
    };
    // Every later row changes one thing in the first, so a failing row points at one condition.
    // With api.ask, for example, a last label of api.false yields "true", but api.true yields
    // nothing.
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
        // Positions passed to hop_at count from 1, so two labels get 1 and 2, and k = 1 is the
        // last.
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
