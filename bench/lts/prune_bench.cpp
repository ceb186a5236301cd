// Pruning the unreachable states of a generator-numbered LTS of the Counters model's shape
// (1,750,329 states, 3,111,696 transitions): with every state reachable (the forward pass decides
// alone), and with one unreachable state more (the successor index and the search decide, and the
// states are renumbered).
#include "lts/lts.h"

#include "support/counters_lts.h"

#include <benchmark/benchmark.h>

namespace corvane::lts {
namespace {

struct NoRecord {};

void BM_PruneUnreachable(benchmark::State& state) {
    BasicLts<NoRecord> base = bench::counters_lts<BasicLts<NoRecord>>(20, 4);
    if (state.range(0) != 0) {
        base.transitions.push_back(Transition{base.num_states, 0, known_label::tau});
        ++base.num_states;
    }
    for (auto _ : state) {
        state.PauseTiming();
        BasicLts<NoRecord> lts = base;
        state.ResumeTiming();
        prune_unreachable(lts);
        benchmark::DoNotOptimize(lts.transitions.data());
    }
    state.counters["ns_per_edge"] = benchmark::Counter(
        static_cast<double>(base.transitions.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PruneUnreachable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane::lts
