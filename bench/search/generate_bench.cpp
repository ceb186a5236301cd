// Component generation against the composer on the same LTS: the Counters model
// (examples/counters/counters.tvn, four wrapping counters) with counters 0..N, once as the
// component (`lts`) and once as a system of four one-counter leaves (`--no-compress`), at 1 and
// 8 workers. Both give (N+1)^4 stable states and eight two-step moves from each; the component's
// time per state is the interpreter's per-state cost plus the search, the system's the
// composer's. A five-counter component 0..15 is the second model of the shape. The component
// once more as `verify` generates it (reachability markers in every handler, the in-process
// compliance verdicts), which the outcome cache serves as it serves `lts`. Reported: states per
// second and nanoseconds per stable state.
#include "compose/generate.h"
#include "load/loader.h"
#include "model/build.h"
#include "search/generate.h"
#include "support/model_text.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace corvane;

// `count` counters 0..`top` in one component.
std::string counters_component_text(int top, int count = 4) {
    const std::string n = std::to_string(top);
    const std::string names = std::string("abcdefgh").substr(0, static_cast<std::size_t>(count));
    std::string s = "interface ICounters {\n";
    for (char c : names)
        s += std::string("  in void up_") + c + "();\n  in void down_" + c + "();\n";
    s += "  behaviour {\n";
    for (char c : names)
        s += std::string("    on up_") + c + ": {}\n    on down_" + c + ": {}\n";
    s += "  }\n}\ncomponent Counters {\n  provides ICounters counters;\n  behaviour {\n"
         "    subint Value { 0.." + n + " };\n";
    for (char c : names)
        s += std::string("    Value ") + c + " = 0;\n";
    for (char c : names) {
        const std::string v(1, c);
        s += "    on counters.up_" + v + "(): { if (" + v + " == " + n + ") " + v + " = 0; else " +
             v + " = " + v + " + 1; }\n";
        s += "    on counters.down_" + v + "(): { if (" + v + " == 0) " + v + " = " + n +
             "; else " + v + " = " + v + " - 1; }\n";
    }
    return s + "  }\n}\n";
}

std::string counters_system_text(int top) {
    const std::string n = std::to_string(top);
    std::string s = "interface ICounter {\n  in void up();\n  in void down();\n"
                    "  behaviour { on up: {} on down: {} }\n}\n"
                    "component Counter {\n  provides ICounter counter;\n  behaviour {\n"
                    "    subint Value { 0.." + n + " };\n    Value v = 0;\n"
                    "    on counter.up(): { if (v == " + n + ") v = 0; else v = v + 1; }\n"
                    "    on counter.down(): { if (v == 0) v = " + n + "; else v = v - 1; }\n"
                    "  }\n}\ncomponent FourCounters {\n";
    for (char c : std::string("abcd"))
        s += std::string("  provides ICounter ") + c + ";\n";
    s += "  system {\n";
    for (char c : std::string("abcd"))
        s += std::string("    Counter k") + c + ";\n";
    for (char c : std::string("abcd"))
        s += std::string("    ") + c + " <=> k" + c + ".counter;\n";
    return s + "  }\n}\n";
}

// The component has `count` counters; the system four. `as_verify`: generated as `verify` does.
void run_generation(benchmark::State& state, bool system, int count = 4, bool as_verify = false) {
    const int top = static_cast<int>(state.range(0));
    const std::string key =
        (system ? "system" : "component") + std::to_string(top) + "x" + std::to_string(count);
    const load::LoadedModel& model =
        bench::loaded_model_text(key, system ? counters_system_text(top)
                                             : counters_component_text(top, count));
    const char* name = system ? "FourCounters" : "Counters";
    model::BuildOptions build;
    build.reach_markers = as_verify;
    model::BuildResult built = model::select_model(model, name, key, {}, build);
    if (!built)
        std::abort();
    const model::ModelContext selection = std::move(built).value();
    search::GenerateOptions options;
    options.workers = static_cast<std::uint64_t>(state.range(1));
    options.compress_leaves = false;
    options.search.progress = false;
    options.exec.native_compliance = as_verify;
    compose::ComposerSwitches switches;
    std::uint64_t states = 0;
    for (auto _ : state) {
        lib::Result<search::SearchLts> lts =
            compose::generate_model_lts(model, selection, options, switches);
        if (!lts)
            std::abort();
        states = lts->num_states;
        benchmark::DoNotOptimize(lts->transitions.data());
    }
    const double stable = std::pow(static_cast<double>(top + 1), count);
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["states"] = static_cast<double>(states);
    state.counters["states/s"] = benchmark::Counter(static_cast<double>(states) * iterations,
                                                    benchmark::Counter::kIsRate);
    state.counters["ns/stable"] = benchmark::Counter(
        stable * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CountersComponent(benchmark::State& state) {
    run_generation(state, false);
}
void BM_CountersComponentAsVerify(benchmark::State& state) {
    run_generation(state, false, 4, true);
}
void BM_CountersSystem(benchmark::State& state) {
    run_generation(state, true);
}
// A second model of the same shape, for scaling that is not tuned to the first: five counters
// 0..15 (11.5M states).
void BM_FiveCountersComponent(benchmark::State& state) {
    run_generation(state, false, 5);
}
BENCHMARK(BM_CountersComponent)
    ->ArgsProduct({{8, 14}, {1, 8}})
    ->ArgNames({"top", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CountersComponentAsVerify)
    ->ArgsProduct({{8, 14}, {1, 8}})
    ->ArgNames({"top", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CountersSystem)
    ->ArgsProduct({{8, 14}, {1, 8}})
    ->ArgNames({"top", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiveCountersComponent)
    ->ArgsProduct({{15}, {1, 8}})
    ->ArgNames({"top", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
