// The simulator on the counters example: the batch replay of a trail of 10^3, 10^4 and 10^5
// labels (calls and their replies in a fixed pseudo-random order) printed as simulate text or as
// one sequence-diagram document, and the trace check of 100, 200 and 400 entries, whose turn k
// replays a prefix of about k entries: its cost per replayed step against a batch step is the
// figure to watch.
#include "load/loader.h"
#include "model/build.h"
#include "sim/check_trace.h"
#include "sim/simulate.h"
#include "sim/text.h"
#include "support/counters_trail.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

namespace corvane::sim {
namespace {

using bench::counters_model;

// About `labels` labels: calls and their replies.
std::vector<std::string> counter_trail(std::size_t labels) { return bench::counters_trail(labels / 2); }

std::FILE* null_out() {
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
}

// One batch run per iteration with `run` (the text or the JSON road), to /dev/null.
template <class Run> void batch_bench(benchmark::State& state, Run run) {
    bench::LoadedCounters& s = counters_model();
    const std::vector<std::string> trail = counter_trail(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        model::ModelContext ctx = s.ctx;
        replay::engine::ReplaySession rs(ctx);
        const BatchOutcome o = run(s.loaded, ctx, rs, trail, "", null_out(), null_out());
        if (o.exit_code != 0)
            state.SkipWithError(o.run_log.c_str());
    }
    state.counters["per_label"] = benchmark::Counter(
        static_cast<double>(trail.size()), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_BatchText(benchmark::State& state) { batch_bench(state, run_batch_text); }
BENCHMARK(BM_BatchText)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same trails written as one sequence-diagram document: its cost against BM_BatchText is
// the figure to watch.
void BM_BatchJson(benchmark::State& state) { batch_bench(state, run_batch_json); }
BENCHMARK(BM_BatchJson)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_CheckTrace(benchmark::State& state) {
    bench::LoadedCounters& s = counters_model();
    const std::vector<std::string> trail = counter_trail(static_cast<std::size_t>(state.range(0)));
    // Turn k replays about k entries: about n^2 / 2 replayed entries, shown per entry below.
    const double n = static_cast<double>(trail.size());
    const double replayed = n * (n + 1) / 2;
    for (auto _ : state) {
        model::ModelContext ctx = s.ctx;
        SimulateOptions options;
        options.check_trace = "golden";
        set_run_switches(ctx, options);
        set_extend_mode(ctx, 1);
        replay::engine::ReplaySession rs(ctx);
        const int code = check_trace(s.loaded, ctx, trail, rs, null_out(), null_out());
        if (code != 0)
            state.SkipWithError("the trace check did not go through");
    }
    state.counters["per_replayed_label"] = benchmark::Counter(
        replayed, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckTrace)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace corvane::sim
