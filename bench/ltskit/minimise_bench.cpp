// Strong and branching minimisation of generated graphs of 10^5 to 10^6 states.
#include "generators.h"
#include "ltskit/quotient.h"

#include <benchmark/benchmark.h>

namespace {

using namespace corvane::ltskit;
namespace lts = corvane::lts;

// Times lts_quotient on counter, random and tau-chain graphs, each in strong and branching mode.
// The graphs are function-local statics, built on first use and shared by later benchmarks. They
// are passed to run as arguments, so building them falls outside its timed loop, while making the
// starting Partition falls inside.
void run(benchmark::State& state, const lts::Lts& lts, bool branching) {
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        const Quotient q = lts_quotient(lts, branching, Partition(lts.num_states, 0));
        blocks = q.lts.num_states;
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["states"] = static_cast<double>(lts.num_states);
    state.counters["transitions"] = static_cast<double>(lts.transitions.size());
    state.counters["blocks"] = static_cast<double>(blocks);
}

const lts::Lts& counters() {
    static const lts::Lts lts = bench::counters_lts(4, 20);
    return lts;
}
// With two counters hidden, the increments of counters 2 and 3 become tau, while those of 0 and 1
// and the reset stay visible.
const lts::Lts& counters_hidden() {
    static const lts::Lts lts = bench::counters_lts(4, 20, 2);
    return lts;
}
// The first call builds both graphs, whichever size is asked for. Any n other than 100000 gets the
// large one, so a new Arg below needs a graph of its own here.
const lts::Lts& random_graph(std::uint64_t n) {
    static const lts::Lts small = bench::random_lts(100000, 4, 8);
    static const lts::Lts large = bench::random_lts(1000000, 4, 8);
    return n == 100000 ? small : large;
}
// Chains of 1000 states give 100 chains in the small graph and 1000 in the large one. About one
// state in eight also has a visible step.
const lts::Lts& tau_chains(std::uint64_t n) {
    static const lts::Lts small = bench::tau_chains_lts(100000, 1000, 8);
    static const lts::Lts large = bench::tau_chains_lts(1000000, 1000, 8);
    return n == 100000 ? small : large;
}

void BM_CountersStrong(benchmark::State& s) {
    run(s, counters(), false);
}
void BM_CountersBranching(benchmark::State& s) {
    run(s, counters(), true);
}
void BM_CountersHiddenBranching(benchmark::State& s) {
    run(s, counters_hidden(), true);
}
void BM_RandomStrong(benchmark::State& s) {
    run(s, random_graph(s.range(0)), false);
}
void BM_RandomBranching(benchmark::State& s) {
    run(s, random_graph(s.range(0)), true);
}
void BM_TauChainsStrong(benchmark::State& s) {
    run(s, tau_chains(s.range(0)), false);
}
void BM_TauChainsBranching(benchmark::State& s) {
    run(s, tau_chains(s.range(0)), true);
}

BENCHMARK(BM_CountersStrong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountersBranching)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountersHiddenBranching)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomStrong)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomBranching)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TauChainsStrong)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TauChainsBranching)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
