// The trace cover on a long chain: states 0..n-1 in a ring of one label, one end state at n/4.
// The walk runs the chain to its end, the edge back to the start ends the one trace, and its
// completion follows the route to the end state: every state is entered once and the trace has
// n + n/4 labels. With the reduction, the quotient (one block per distance to the end state)
// comes first.
#include "search/trace_cover.h"

#include <benchmark/benchmark.h>

namespace {

namespace lts = corvane::lts;
using namespace corvane::lts;
using namespace corvane::search;

void BM_TraceCoverChain(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const bool reduce = state.range(1) != 0;
    const lts::LabelId a = intern_label("p.a");
    lts::Transitions ts;
    ts.reserve(n);
    for (std::uint64_t s = 0; s + 1 < n; ++s)
        ts.push_back(lts::Transition{s, s + 1, a});
    ts.push_back(lts::Transition{n - 1, 0, a});
    std::vector<bool> ends(n, false);
    ends[n / 4] = true;
    std::size_t length = 0;
    for (auto _ : state) {
        // The cover owns its input: each run takes a copy, made outside the measured time.
        state.PauseTiming();
        CoverInput input{ts, "p", 0, n, ends, false, false, false};
        state.ResumeTiming();
        TraceList list = trace_cover(std::move(input), TraceCoverOptions{reduce, {}});
        length = list.items.size();
        benchmark::DoNotOptimize(list.items.data());
    }
    if (length != n + n / 4)
        state.SkipWithError("the cover is not the one trace through the chain");
    state.counters["ns/state"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_TraceCoverChain)
    ->ArgNames({"states", "reduce"})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
