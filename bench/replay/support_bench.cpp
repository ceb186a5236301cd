// What a replay computes per rendered state (restore, visible state, enabled labels, stop-state
// verdict) against the executor's exploration of the same states: 10^5 states of the counters
// example met on a fixed pseudo-random walk. The support should cost well under the exploration.
#include "exec/expand.h"
#include "model/state.h"
#include "replay/enabled.h"
#include "replay/verdicts.h"
#include "replay/visible_state.h"
#include "support/replay_setup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace corvane::replay {
namespace {

constexpr std::size_t kStates = 100'000;

struct Setup {
    model::ModelContext ctx;
    std::unique_ptr<exec::Session> session;
    std::vector<model::StateRecord> states;
};

Setup& setup() {
    static Setup s = [] {
        Setup out;
        bench::ReplayModel m =
            bench::load_replay_model("examples/counters/counters.tvn", "Counters");
        out.ctx = std::move(m.ctx);
        out.session = std::move(m.session);
        // A walk that picks a successor by a fixed linear congruential sequence.
        std::uint64_t seed = 0x2545F4914F6CDD1DULL;
        exec::Successors sink;
        model::StateRecord at = out.session->capture(out.ctx);
        while (out.states.size() < kStates) {
            out.states.push_back(at);
            exec::explore_state(*out.session, out.ctx, at.view(), sink);
            if (sink.size() < 2)
                std::abort();
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const std::size_t k = 1 + (seed >> 33) % (sink.size() - 1);
            at.words.assign(sink.record(k).begin(), sink.record(k).end());
        }
        return out;
    }();
    return s;
}

void BM_ReplaySupportPerState(benchmark::State& state) {
    Setup& s = setup();
    std::size_t k = 0;
    const bench::PerItemCounters counters(state, "states/s", "allocs/state");
    for (auto _ : state) {
        model::restore_model_state(s.ctx, s.states[k].view());
        benchmark::DoNotOptimize(visible_state(s.ctx));
        benchmark::DoNotOptimize(enabled_labels(s.ctx, true));
        benchmark::DoNotOptimize(verdict_error_line(s.ctx));
        k = (k + 1) % s.states.size();
    }
}
BENCHMARK(BM_ReplaySupportPerState);

void BM_ExploreStatePerState(benchmark::State& state) {
    Setup& s = setup();
    exec::Successors sink;
    std::size_t k = 0;
    const bench::PerItemCounters counters(state, "states/s", "allocs/state");
    for (auto _ : state) {
        exec::explore_state(*s.session, s.ctx, s.states[k].view(), sink);
        benchmark::DoNotOptimize(sink.transitions.data());
        k = (k + 1) % s.states.size();
    }
}
BENCHMARK(BM_ExploreStatePerState);

} // namespace
} // namespace corvane::replay
