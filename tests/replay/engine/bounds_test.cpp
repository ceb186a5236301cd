// The engine's bounded searches, counted: the silent run before a queue-full verdict and the
// walks a retried alternative may take.
#include "replay/engine/engine_fixture.h"

#include "replay/engine/detail/stuck_verdicts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvane::replay::testing {
namespace {

TEST(Bounds, TheSilentRunBeforeAQueueFullVerdictStopsAfterSixtyFourExplorations) {
    Loaded l = load_fixture("bounds.tvn");
    const model::StateRecord start = replay_start_state(l.ctx);
    // The run never ends by itself: a longer bound is used up in full.
    {
        engine::ReplaySession rs(l.ctx);
        unsigned explorations = 0;
        const std::optional<engine::detail::SilentRun> run =
            engine::detail::silent_run_to_queue_full(rs.session(), l.ctx, start, 200,
                                                     &explorations);
        ASSERT_TRUE(run.has_value());
        EXPECT_FALSE(run->offered);
        ASSERT_EQ(explorations, 200u);
    }
    engine::ReplaySession rs(l.ctx);
    unsigned explorations = 0;
    const std::vector<std::string> trail{"p.go"};
    const engine::detail::StuckInputs in{trail, 0, 1, start};
    EXPECT_FALSE(engine::detail::try_queue_full_verdict(rs.session(), l.ctx, in, &explorations));
    EXPECT_EQ(explorations, 64u);
}

// The lengths of the retries among the walks the engine asked for: every retried alternative
// here starts one entry after the stuck position 0 and walks on from there.
std::vector<std::size_t> retry_runs(const engine::detail::WalkScript& script) {
    std::vector<std::size_t> runs;
    for (const engine::detail::WalkCall& c : script.calls) {
        if (c.cursor == 1)
            runs.push_back(0);
        if (c.cursor != 0 && !runs.empty())
            ++runs.back();
    }
    return runs;
}

TEST(Bounds, EachRetriedAlternativeWalksAtMostTwoHundredFiftySixTimes) {
    // Every retry walk follows one more entry of a trail far longer than the bound, so only the
    // bound ends a retry; the stuck walk at the start offers two alternatives.
    Loaded l = load_fixture("lamp.tvn");
    l.ctx.skip_reachability_trial = true;
    const std::vector<std::string> trail(300, "s.flip");
    Scripted s(l.ctx);
    s.script->answer =
        [&](const engine::detail::WalkCall& call) -> std::optional<walk::WalkOutcome> {
        if (call.cursor != 0)
            return one_step(l.ctx, {}, 1);
        RenderFailure f = stuck_on_event("s.flip");
        for (int k = 0; k < 2; ++k)
            f.alternatives.push_back(
                std::make_shared<const walk::WalkOutcome>(one_step(l.ctx, {}, 1)));
        return walk::WalkOutcome::fail(std::move(f));
    };
    static_cast<void>(engine::render_trace(s.rs, l.model, l.ctx, trail, false));
    const std::vector<std::size_t> runs = retry_runs(*s.script);
    ASSERT_EQ(runs.size(), 2u);
    for (const std::size_t n : runs)
        EXPECT_EQ(n, 256u);
}

} // namespace
} // namespace corvane::replay::testing
