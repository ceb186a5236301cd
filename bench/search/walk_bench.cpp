// The successor map `lts-walk` builds of an LTS, on a generator-numbered LTS of the Counters
// model's shape (1,750,329 states, 3,111,696 transitions), and a weak step from every tenth
// stable state through it.
#include "search/walk.h"

#include "support/counters_lts.h"

#include <benchmark/benchmark.h>

namespace corvane::search {
namespace {

const lts::Lts& counters_20() {
    static const lts::Lts lts = bench::counters_lts(20, 4);
    return lts;
}

void BM_SuccessorMap(benchmark::State& state) {
    const lts::Lts& lts = counters_20();
    for (auto _ : state) {
        WalkLabels labels(false);
        const SuccessorMap map(lts.transitions, labels);
        benchmark::DoNotOptimize(map.num_states());
    }
    state.counters["ns_per_edge"] = benchmark::Counter(
        static_cast<double>(lts.transitions.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SuccessorMap)->Unit(benchmark::kMillisecond);

void BM_WeakOutgoingLabels(benchmark::State& state) {
    const lts::Lts& lts = counters_20();
    WalkLabels labels(false);
    const SuccessorMap map(lts.transitions, labels);
    std::size_t seen = 0;
    for (auto _ : state)
        for (std::uint64_t s = 0; s < map.num_states(); s += 90)
            seen += weak_outgoing_labels(s, map, labels).size();
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_WeakOutgoingLabels)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane::search
