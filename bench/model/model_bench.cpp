// The execution model's hot paths: the protocol automaton of a 100,000-state ranged counter
// (construction and minimisation), and restore -> capture -> copy on the example models, with
// the bytes of a captured state and the heap allocations per operation.
#include "load/loader.h"
#include "load/select.h"
#include "model/build.h"
#include "model/port_update.h"
#include "model/state.h"
#include "support/allocation_counter.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::model {
namespace {

std::string source(std::string_view relative) {
    std::string path = CORVANE_SOURCE_DIR;
    path += '/';
    path += relative;
    return path;
}

load::LoadedModel load(const std::string& path) {
    load::LoadOptions options;
    options.model_path = path;
    auto loaded = load::load_model(options);
    if (!loaded)
        std::abort();
    return std::move(loaded).value();
}

ModelContext build(const std::string& path, const std::string& name) {
    load::LoadedModel m = load(path);
    auto built = build_model_context(m.file, name, BuildOptions{});
    if (!built)
        std::abort();
    return std::move(built).value();
}

// Loading and checking, protocol automaton construction and minimisation together.
void BM_CounterBuildContext(benchmark::State& state) {
    load::LoadedModel m = load(source("bench/model/counter.tvn"));
    for (auto _ : state) {
        auto built = build_model_context(m.file, "User", BuildOptions{});
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_CounterBuildContext)->Unit(benchmark::kMillisecond);

// The context of a chain of systems nested `state.range(0)` levels deep (one instance and one
// binding each, the leaf at the bottom): the nesting check, the flattening of the bindings and
// the instance tree grow linearly with the depth.
void BM_NestedChainBuildContext(benchmark::State& state) {
    const auto depth = static_cast<std::size_t>(state.range(0));
    std::string text = "interface IUser { in void go(); behaviour { on go: {} } }\n"
                       "component C { provides IUser p; behaviour { on p.go(): {} } }\n"
                       "component S0 { provides IUser p; system { C c; p <=> c.p; } }\n";
    for (std::size_t k = 1; k <= depth; ++k)
        text += "component S" + std::to_string(k) + " { provides IUser p; system { S" +
                std::to_string(k - 1) + " s; p <=> s.p; } }\n";
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("corvane-bench-chain-" + std::to_string(::getpid()) + ".tvn");
    std::ofstream(file) << text;
    load::LoadedModel m = load(file.string());
    std::filesystem::remove(file);
    const std::string top = "S" + std::to_string(depth);
    for (auto _ : state) {
        auto built = build_model_context(m.file, top, BuildOptions{});
        if (!built)
            std::abort();
        benchmark::DoNotOptimize(built);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NestedChainBuildContext)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Arg(1000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_CounterMinimise(benchmark::State& state) {
    ModelContext ctx = build(source("bench/model/counter.tvn"), "User");
    const InterfaceLts& lts = *ctx.core->ports[0].automaton;
    std::size_t classes = 0;
    for (auto _ : state) {
        auto reps = minimise_interface_lts(lts, {});
        classes = reps.size();
        benchmark::DoNotOptimize(reps);
    }
    state.counters["states"] = static_cast<double>(lts.state_count());
    state.counters["classes"] = static_cast<double>(classes);
}
BENCHMARK(BM_CounterMinimise)->Unit(benchmark::kMillisecond);

// Restore a stored state, capture it again: the per-successor work of every search.
void capture_restore(benchmark::State& state, const std::string& path, const std::string& name) {
    ModelContext ctx = build(source(path), name);
    reset_queues(ctx);
    StateRecord initial = capture_model_state(ctx);
    std::vector<std::uint32_t> out;
    out.reserve(1024);
    restore_model_state(ctx, initial.words);
    const std::uint64_t before = corvane::bench::process_allocations();
    for (auto _ : state) {
        restore_model_state(ctx, initial.words);
        capture_model_state(ctx, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_state"] = static_cast<double>(out.size() * sizeof(std::uint32_t));
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(corvane::bench::process_allocations() - before),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(capture_restore, alarm_controller, "examples/alarm/controller.tvn", "Controller");
BENCHMARK_CAPTURE(capture_restore, alarm_house, "examples/alarm/house.tvn", "House");
BENCHMARK_CAPTURE(capture_restore, alarm_interface, "examples/alarm/interfaces/alarm.tvn",
                  "IAlarm");
BENCHMARK_CAPTURE(capture_restore, home_system, "tests/model/goldens/home.tvn", "Home");

// The same with predicate domains: values outside a variable's domain collapse when captured.
void BM_CapturePredicateDomains(benchmark::State& state) {
    load::LoadedModel m = load(source("tests/model/models/predicate.tvn"));
    BuildOptions options;
    options.predicate_abstraction = true;
    auto built = build_model_context(m.file, "P", options);
    if (!built)
        std::abort();
    ModelContext ctx = std::move(built).value();
    const ModelCore& core = *ctx.core;
    // s holds a literal outside its domain, under the short spelling of its type.
    ctx.slot_vars(0)[*core.slot_var_index(0, core.intern("s"))] =
        ModelValue::enumeration(core.intern("State"), core.intern("Gone"));
    std::vector<std::uint32_t> out;
    out.reserve(1024);
    capture_model_state(ctx, out);
    const std::uint64_t before = corvane::bench::process_allocations();
    for (auto _ : state) {
        capture_model_state(ctx, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(corvane::bench::process_allocations() - before),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CapturePredicateDomains);

// A port's variables following an event with two enabled handlers (the executor's per-step
// call after a leaf step).
void BM_UpdatePortVariables(benchmark::State& state) {
    ModelContext ctx = build(source("tests/model/models/services.tvn"), "Upd");
    const ModelCore& core = *ctx.core;
    const PortIndex u = *core.find_port(core.intern("u"));
    const TextId go = core.intern("go");
    for (auto _ : state) {
        ctx.port_vars(u)[0] = ModelValue::integer(0);
        update_port_variables(ctx, u, go, ModelValue(), {});
        benchmark::DoNotOptimize(ctx.port_values.data());
    }
}
BENCHMARK(BM_UpdatePortVariables);

// A worker's copy of a context.
void BM_ContextCopy(benchmark::State& state) {
    ModelContext ctx = build(source("examples/alarm/house.tvn"), "House");
    reset_queues(ctx);
    const std::uint64_t before = corvane::bench::process_allocations();
    for (auto _ : state) {
        ModelContext copy = ctx;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(corvane::bench::process_allocations() - before),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ContextCopy);

} // namespace
} // namespace corvane::model
