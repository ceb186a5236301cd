// The replay engine on the counters example: a 10^5-entry trail (50,000 calls with their
// replies, in a fixed pseudo-random order), and a 1,000-entry trail whose last entry the model
// cannot take, so that the trial asks whether non-compliance is reachable (a whole generation)
// before the rerun; then the same replay again in the same session, where what it learnt is kept.
#include "load/loader.h"
#include "model/build.h"
#include "replay/cascade/entry.h"
#include "replay/engine/engine.h"
#include "support/counters_trail.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace corvane::replay {
namespace {

using Setup = bench::LoadedCounters;

Setup& setup() { return bench::counters_model(); }

std::vector<std::string> counter_trail(std::size_t calls) { return bench::counters_trail(calls); }

void BM_LongTrail(benchmark::State& state) {
    Setup& s = setup();
    const std::vector<std::string> trail = counter_trail(50'000);
    for (auto _ : state) {
        model::ModelContext ctx = s.ctx;
        engine::ReplaySession rs(ctx);
        engine::ReplayResult r = cascade::render_trace_entry(rs, s.loaded, ctx, trail);
        if (!std::holds_alternative<RenderedTrace>(r))
            state.SkipWithError(std::get<RenderFailure>(r).message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LongTrail)->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<std::string> stuck_trail() {
    std::vector<std::string> trail = counter_trail(500);
    trail.back() = "counters.up_a"; // a call where its reply belongs
    return trail;
}

// The first replay of the session: the trial asks whether non-compliance is reachable.
void BM_StuckAtTheEnd(benchmark::State& state) {
    Setup& s = setup();
    const std::vector<std::string> trail = stuck_trail();
    for (auto _ : state) {
        model::ModelContext first = s.ctx;
        engine::ReplaySession rs(first);
        model::ModelContext ctx = s.ctx;
        engine::ReplayResult r = cascade::render_trace_entry(rs, s.loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StuckAtTheEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same replay again in a session that has run it once (not timed).
void BM_StuckAtTheEndAgain(benchmark::State& state) {
    Setup& s = setup();
    const std::vector<std::string> trail = stuck_trail();
    model::ModelContext first = s.ctx;
    engine::ReplaySession rs(first);
    {
        model::ModelContext ctx = s.ctx;
        engine::ReplayResult r = cascade::render_trace_entry(rs, s.loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
    }
    for (auto _ : state) {
        model::ModelContext ctx = s.ctx;
        engine::ReplayResult r = cascade::render_trace_entry(rs, s.loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StuckAtTheEndAgain)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace corvane::replay
