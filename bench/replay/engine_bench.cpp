// The replay engine on the counters example: a 10^5-entry trail (50,000 calls with their
// replies, in a fixed pseudo-random order), and a 1,000-entry trail whose last entry the model
// cannot take, so that the trial asks whether non-compliance is reachable (a whole generation)
// before the rerun; then the same replay again in the same session, where that answer is kept.
#include "load/loader.h"
#include "model/build.h"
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
        ReplaySession rs(ctx);
        ReplayResult r = render_trace_entry(rs, s.loaded, ctx, trail);
        if (!std::holds_alternative<RenderedTrace>(r))
            state.SkipWithError(std::get<RenderFailure>(r).message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LongTrail)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StuckAtTheEnd(benchmark::State& state) {
    Setup& s = setup();
    std::vector<std::string> trail = counter_trail(500);
    trail.back() = "counters.up_a"; // a call where its reply belongs
    model::ModelContext first = s.ctx;
    ReplaySession rs(first);
    for (auto _ : state) {
        model::ModelContext ctx = s.ctx;
        ReplayResult r = render_trace_entry(rs, s.loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
    }
}
// The first iteration generates the model once; later ones reuse the kept answer.
BENCHMARK(BM_StuckAtTheEnd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StuckAtTheEnd)->Unit(benchmark::kMillisecond)->Iterations(2)->Name("BM_StuckAtTheEnd_again");

} // namespace
} // namespace corvane::replay
