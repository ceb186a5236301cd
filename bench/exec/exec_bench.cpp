// The interpreter's hot path: one handler enumeration of a generated component whose handler
// makes K calls with two replies each.
//   Wide:    every reply is kept in its own component variable, so no two runs merge and the
//            enumeration ends with 2^K outcomes (a level doubles at every call).
//   Merging: every reply lands in a local that is dead at once, so the two branches of each call
//            merge and the enumeration ends with one outcome after K levels of merges.
// Reported: outcomes per second (items), runs recorded per second, and heap allocations per
// outcome and per recorded run.
#include "load/loader.h"
#include "load/select.h"
#include "exec/interpreter.h"
#include "exec/session.h"
#include "model/build.h"
#include "model/eval.h"
#include "model/state.h"
#include "support/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::exec {
namespace {

std::string wide_model(int calls, bool merging) {
    std::string s = "interface IDev {\n  in bool ask();\n"
                    "  behaviour { on ask: { [true] reply(true); [true] reply(false); } }\n}\n"
                    "interface IUser {\n  in void go();\n  in void look();\n"
                    "  behaviour { on go: {} on look: {} }\n}\n"
                    "component Wide {\n  provides IUser p;\n  requires IDev dev;\n"
                    "  behaviour {\n";
    // The merging handler keeps no variable, so its state does not grow with K.
    const int vars = merging ? 0 : calls;
    for (int i = 0; i < vars; ++i)
        s += "    bool v" + std::to_string(i) + " = false;\n";
    s += "    on p.go(): {\n";
    for (int i = 0; i < calls; ++i)
        s += merging ? "      { bool b = dev.ask(); }\n"
                     : "      v" + std::to_string(i) + " = dev.ask();\n";
    // A guard that reads every variable keeps them in the state.
    s += "    }\n    [true";
    for (int i = 0; i < vars; ++i)
        s += " && v" + std::to_string(i);
    s += "] {\n      on p.look(): {}\n    }\n  }\n}\n";
    return s;
}

struct Fixture {
    ModelContext ctx;
    std::shared_ptr<const ExecProgram> program;
    model::StateRecord start;
    model::SavedSlotLists slots;
    ListId body = kEmptyList;
    TextId port = kNoText;
};

Fixture make_fixture(int calls, bool merging) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("corvane_exec_bench_" + std::to_string(calls) + (merging ? "m" : "w") + ".tvn");
    std::ofstream(path) << wide_model(calls, merging);
    load::LoadOptions options;
    options.model_path = path.string();
    auto loaded = load::load_model(options);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
        std::abort();
    }
    auto built = model::build_model_context(loaded->file, "Wide", model::BuildOptions{});
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().message.c_str());
        std::abort();
    }
    std::filesystem::remove(path);
    Fixture f;
    f.ctx = std::move(built).value();
    model::reset_queues(f.ctx);
    f.program = compile_exec_program(f.ctx.core);
    f.start = model::capture_model_state(f.ctx);
    f.slots = model::save_slot_lists(f.ctx);
    f.port = f.program->intern("p");
    f.body = f.program->arm_bodies[0][0];
    return f;
}

void run_enumeration(benchmark::State& state, bool merging) {
    Fixture f = make_fixture(static_cast<int>(state.range(0)), merging);
    Session session(f.program);
    std::vector<lts::Transition> transitions;
    Outcomes out;
    EnumerateRequest req;
    req.start_state = f.start.words;
    req.start_slot_lists = &f.slots;
    req.body = f.body;
    req.state_id = 1;
    req.trigger_port = f.port;
    std::uint64_t outcomes = 0, steps = 0, allocations = 0;
    for (auto _ : state) {
        transitions.clear();
        std::uint64_t next_id = 2;
        model::restore_model_state(f.ctx, f.start.words);
        model::load_slot_lists(f.ctx, f.slots);
        const std::uint64_t before = corvane::bench::process_allocations();
        if (!enumerate_successors(session, f.ctx, req, transitions, next_id, out))
            state.SkipWithError("bail");
        allocations += corvane::bench::process_allocations() - before;
        outcomes += out.size();
        steps += transitions.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(outcomes));
    state.counters["transitions/s"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["outcomes"] = static_cast<double>(out.size());
    state.counters["allocs/outcome"] =
        outcomes ? static_cast<double>(allocations) / static_cast<double>(outcomes) : 0.0;
    state.counters["allocs/transition"] =
        steps ? static_cast<double>(allocations) / static_cast<double>(steps) : 0.0;
}

void BM_EnumerateWide(benchmark::State& state) {
    run_enumeration(state, false);
}
BENCHMARK(BM_EnumerateWide)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kMicrosecond);

void BM_EnumerateMerging(benchmark::State& state) {
    run_enumeration(state, true);
}
BENCHMARK(BM_EnumerateMerging)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace corvane::exec
