// The replay engine on the counters example: a 10^5-entry trail (50,000 calls with their
// replies, in a fixed pseudo-random order), and a 1,000-entry trail whose last entry the model
// cannot take, so that the trial asks whether non-compliance is reachable (a whole generation)
// before the rerun; then the same replay again in the same session, where what it learnt is kept.
#include "load/loader.h"
#include "model/build.h"
#include "replay/engine/engine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace corvane::replay {
namespace {

struct Setup {
    load::LoadedModel loaded;
    model::ModelContext ctx;
};

Setup& setup() {
    static Setup s = [] {
        load::LoadOptions options;
        options.model_path = CORVANE_SOURCE_DIR "/examples/counters/counters.tvn";
        auto loaded = load::load_model(options);
        if (!loaded)
            std::abort();
        auto built = model::select_model(*loaded, "Counters", options.model_path, {});
        if (!built)
            std::abort();
        return Setup{std::move(*loaded), std::move(*built)};
    }();
    return s;
}

std::vector<std::string> counter_trail(std::size_t calls) {
    static const char* const events[] = {"up_a", "down_a", "up_b", "down_b",
                                         "up_c", "down_c", "up_d", "down_d"};
    std::vector<std::string> trail;
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    for (std::size_t k = 0; k < calls; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        trail.push_back(std::string("counters.") + events[x % 8]);
        trail.emplace_back("counters.return");
    }
    return trail;
}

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
        ReplaySession rs(first);
        model::ModelContext ctx = s.ctx;
        ReplayResult r = render_trace_entry(rs, s.loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StuckAtTheEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same replay again in a session that has run it once (not timed).
void BM_StuckAtTheEndAgain(benchmark::State& state) {
    Setup& s = setup();
    const std::vector<std::string> trail = stuck_trail();
    model::ModelContext first = s.ctx;
    ReplaySession rs(first);
    {
        model::ModelContext ctx = s.ctx;
        ReplayResult r = render_trace_entry(rs, s.loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
    }
    for (auto _ : state) {
        model::ModelContext ctx = s.ctx;
        ReplayResult r = render_trace_entry(rs, s.loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StuckAtTheEndAgain)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace corvane::replay
