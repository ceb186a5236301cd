// The executor's hot path: `expand_state` on the states of a generated component with many
// provides events, many variables and a spontaneous requires port, with the heap allocations
// per expansion and the transitions it produces.
#include "load/loader.h"
#include "exec/expand.h"
#include "exec/program.h"
#include "exec/session.h"
#include "model/build.h"
#include "model/state.h"
#include "support/allocation_counter.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace corvane::exec {
namespace {

// A component with `events` provides events over `vars` bool variables: event i flips one
// variable and, when the next one is set, calls the requires port; the requires port ticks
// spontaneously; a valued event replies a variable.
std::string wide_model(int events, int vars) {
    std::string s = "interface IWide {\n";
    for (int i = 0; i < events; ++i)
        s += fmt::format("  in void e{}();\n", i);
    s += "  in bool q();\n  behaviour {\n";
    for (int i = 0; i < events; ++i)
        s += fmt::format("    on e{}: {{}}\n", i);
    s += "    on q: reply(true);\n    on q: reply(false);\n  }\n}\n";
    s += "interface IDev {\n  in void start();\n  out void tick();\n  behaviour {\n"
         "    on start: {}\n    on optional: tick;\n  }\n}\n";
    s += "component Wide {\n  provides IWide p;\n  requires IDev dev;\n  behaviour {\n";
    for (int v = 0; v < vars; ++v)
        s += fmt::format("    bool v{} = false;\n", v);
    for (int i = 0; i < events; ++i)
        s += fmt::format("    on p.e{}(): {{ v{} = !v{}; if (v{}) dev.start(); }}\n", i, i % vars,
                         i % vars, (i + 1) % vars);
    s += "    on p.q(): reply(v0);\n";
    s += fmt::format("    on dev.tick(): v{} = true;\n", vars - 1);
    s += "  }\n}\n";
    return s;
}

struct Setup {
    ModelContext ctx;
    std::unique_ptr<Session> session;
    std::vector<std::vector<std::uint32_t>> states;
};

Setup& setup() {
    static Setup s = [] {
        Setup out;
        const auto path = std::filesystem::temp_directory_path() / "corvane_expand_bench.tvn";
        std::ofstream(path) << wide_model(24, 10);
        load::LoadOptions options;
        options.model_path = path.string();
        auto loaded = load::load_model(options);
        if (!loaded)
            std::abort();
        auto built = model::build_model_context(loaded->file, "Wide", model::BuildOptions{});
        if (!built)
            std::abort();
        out.ctx = std::move(built).value();
        model::reset_queues(out.ctx);
        out.session = std::make_unique<Session>(compile_exec_program(out.ctx.core));
        // The first states of a breadth-first exploration.
        Successors all;
        std::vector<std::uint32_t> initial;
        model::capture_model_state(out.ctx, initial);
        all.add(0, initial);
        all.next_id = 1;
        for (std::size_t k = 0; k < all.size() && k < 256; ++k) {
            const std::vector<std::uint32_t> r(all.record(k).begin(), all.record(k).end());
            expand_state(*out.session, out.ctx, all.id(k), r, 0, all);
        }
        for (std::size_t k = 0; k < all.size() && k < 256; ++k)
            out.states.emplace_back(all.record(k).begin(), all.record(k).end());
        return out;
    }();
    return s;
}

void BM_ExpandState(benchmark::State& state) {
    Setup& s = setup();
    Successors sink;
    std::size_t k = 0;
    std::uint64_t transitions = 0;
    const std::uint64_t before = corvane::bench::process_allocations();
    for (auto _ : state) {
        const auto& record = s.states[k];
        sink.clear();
        sink.add(1, record);
        sink.next_id = 1'000'000'000;
        expand_state(*s.session, s.ctx, 1, record, 0, sink);
        transitions += sink.transitions.size();
        benchmark::DoNotOptimize(sink.transitions.data());
        k = (k + 1) % s.states.size();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["expansions/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["allocs/expansion"] =
        static_cast<double>(corvane::bench::process_allocations() - before) / n;
    state.counters["transitions/expansion"] = static_cast<double>(transitions) / n;
    state.counters["allocs/transition"] =
        static_cast<double>(corvane::bench::process_allocations() - before) /
        static_cast<double>(transitions);
}
BENCHMARK(BM_ExpandState);

} // namespace
} // namespace corvane::exec
