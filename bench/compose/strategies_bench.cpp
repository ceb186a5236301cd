// The composition strategies against the flat product search on one workload: a driver that
// forwards 16 outer events as calls to eight wrapping counters 0..2, in two nested sub-systems
// of four (driven_counters.tvn), without leaf compression, on one worker. Each strategy should
// take at most 1.5 times the flat product search's time; the incremental strategy folds the
// counters of one sub-system first. The states of each result are reported as a counter.
#include "compose/compose.h"
#include "load/loader.h"
#include "model/build.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace corvane;
using namespace corvane::compose;

const std::string& workload_path() {
    static const std::string path = std::string(CORVANE_COMPOSE_BENCH_DIR) + "/driven_counters.tvn";
    return path;
}

const load::LoadedModel& workload() {
    static const load::LoadedModel model = [] {
        load::LoadOptions options;
        options.model_path = workload_path();
        lib::Result<load::LoadedModel> loaded = load::load_model(options);
        if (!loaded)
            std::abort();
        return std::move(loaded).value();
    }();
    return model;
}

void run_strategy(benchmark::State& state, ComposerSwitches switches) {
    model::BuildResult built = model::select_model(workload(), "Driven", workload_path(), {});
    if (!built)
        std::abort();
    ComposeOptions options;
    options.workers = 1;
    options.compress_leaves = false;
    options.switches = std::move(switches);
    std::uint64_t states = 0;
    for (auto _ : state) {
        lib::Result<search::SearchLts> lts = compose_system(*built, workload().file, options);
        if (!lts)
            std::abort();
        states = lts->num_states;
        benchmark::DoNotOptimize(states);
    }
    state.counters["states"] = static_cast<double>(states);
}

void BM_FlatProduct(benchmark::State& state) {
    run_strategy(state, {});
}
BENCHMARK(BM_FlatProduct)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ltskit(benchmark::State& state) {
    ComposerSwitches s;
    s.ltskit = true;
    run_strategy(state, s);
}
BENCHMARK(BM_Ltskit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RtcProduct(benchmark::State& state) {
    ComposerSwitches s;
    s.rtc_product = true;
    run_strategy(state, s);
}
BENCHMARK(BM_RtcProduct)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Incremental(benchmark::State& state) {
    ComposerSwitches s;
    s.incr_probe = true;
    s.incr_probe_text = "g1.k0,g1.k1,g1.k2,g1.k3";
    run_strategy(state, s);
}
BENCHMARK(BM_Incremental)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Hierarchical(benchmark::State& state) {
    ComposerSwitches s;
    s.hierarchical = true;
    run_strategy(state, s);
}
BENCHMARK(BM_Hierarchical)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
