// The cost of a transition as a component grows wide, at one worker, in nanoseconds per
// transition of its LTS (`ns/transition`), which should not grow with the width:
// - Events: one provides port with n in-events, each handler setting `v = i` (v 0..n-1): n
//   stable states, n^2 calls with their replies, 2n^2 transitions (n = 250, 500, 1,000).
// - Ports: k provides ports of one event each; port i's handler sets `v = i` and steps a counter
//   w 0..m-1 round, m = 2^19 / k^2, so that every k gives the same 2^20 transitions (k = 16, 64,
//   128).
// - Deferred: a call defers a block that steps a counter c 0..m-1 round, the queue of deferred
//   blocks holding up to n of them (`--queue-size-defer n`), m = 2^17 / (n + 1), so that every n
//   gives about the same number of states (n = 4, 16, 64).
// The models are generated here; each is searched as `corvane --threads 1 lts --full-lts -m M`.
// Times are the process's CPU time (one worker), which a loaded machine disturbs less than the
// wall clock.
#include "compose/generate.h"
#include "load/loader.h"
#include "model/build.h"
#include "search/generate.h"
#include "support/model_text.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>

namespace {

using namespace corvane;

std::string events_model(int n) {
    std::string s = "interface IMany {\n";
    for (int i = 0; i < n; ++i)
        s += fmt::format("  in void e{}();\n", i);
    s += "  behaviour {\n";
    for (int i = 0; i < n; ++i)
        s += fmt::format("    on e{}: {{}}\n", i);
    s += fmt::format("  }}\n}}\ncomponent Wide {{\n  provides IMany p;\n  behaviour {{\n"
                     "    subint Value {{ 0..{} }};\n    Value v = 0;\n",
                     n - 1);
    for (int i = 0; i < n; ++i)
        s += fmt::format("    on p.e{}(): v = {};\n", i, i);
    return s + "  }\n}\n";
}

int ports_count_top(int k) {
    return (1 << 19) / (k * k);
}

std::string ports_model(int k) {
    const int m = ports_count_top(k);
    std::string s = "interface IOne {\n  in void e();\n  behaviour {\n    on e: {}\n  }\n}\n"
                    "component Wide {\n";
    for (int i = 0; i < k; ++i)
        s += fmt::format("  provides IOne p{};\n", i);
    s += fmt::format("  behaviour {{\n    subint Port {{ 0..{} }};\n    subint Count {{ 0..{} }};\n"
                     "    Port v = 0;\n    Count w = 0;\n",
                     k - 1, m - 1);
    for (int i = 0; i < k; ++i)
        s += fmt::format("    on p{}.e(): {{ v = {}; if (w == {}) w = 0; else w = w + 1; }}\n", i,
                         i, m - 1);
    return s + "  }\n}\n";
}

std::string deferred_model(int n) {
    const int m = (1 << 17) / (n + 1);
    return fmt::format("interface IPing {{\n  in void ping();\n  behaviour {{\n    on ping: {{}}\n"
                       "  }}\n}}\ncomponent Wide {{\n  provides IPing p;\n  behaviour {{\n"
                       "    subint Count {{ 0..{} }};\n    Count c = 0;\n"
                       "    on p.ping(): defer(c) {{ if (c == {}) c = 0; else c = c + 1; }}\n"
                       "  }}\n}}\n",
                       m - 1, m - 1);
}

void run_search(benchmark::State& state, const std::string& key, const std::string& text,
                load::ContextSettings settings = {}) {
    const load::LoadedModel& model = bench::loaded_model_text(key, text);
    model::BuildResult built = model::select_model(model, "Wide", key, settings, {});
    if (!built)
        std::abort();
    const model::ModelContext selection = std::move(built).value();
    search::GenerateOptions options;
    options.search.progress = false;
    compose::ComposerSwitches switches;
    std::uint64_t transitions = 0;
    for (auto _ : state) {
        lib::Result<search::SearchLts> lts =
            compose::generate_model_lts(model, selection, options, switches);
        if (!lts)
            std::abort();
        transitions = lts->transitions.size();
        benchmark::DoNotOptimize(lts->transitions.data());
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["transitions"] = static_cast<double>(transitions);
    state.counters["ns/transition"] =
        benchmark::Counter(static_cast<double>(transitions) * iterations,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EventsOnOnePort(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    run_search(state, "events" + std::to_string(n), events_model(n));
}
void BM_ProvidesPorts(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    run_search(state, "ports" + std::to_string(k), ports_model(k));
}
void BM_DeferredQueue(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    load::ContextSettings settings;
    settings.queue_size_defer = static_cast<std::uint64_t>(n);
    run_search(state, "deferred" + std::to_string(n), deferred_model(n), settings);
}
BENCHMARK(BM_EventsOnOnePort)
    ->ArgName("n")
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProvidesPorts)
    ->ArgName("k")
    ->Arg(16)
    ->Arg(64)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeferredQueue)
    ->ArgName("n")
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

} // namespace
