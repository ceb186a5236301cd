// The .aut writer (as `lts` writes a generated LTS) and the reader, on a million edges.
#include "lts/aut.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace corvane::lts {
namespace {

// Times write_aut and read_aut on the same synthetic graph of a million states with one outgoing
// edge each. The graph and, for reading, its text are made before the timed loops, and throughput
// is counted in bytes of .aut text.
Lts million_edges() {
    Lts lts;
    lts.num_states = 1'000'000;
    const LabelId a = intern_label("port.event_with_a_name");
    const LabelId b = intern_label("other.reply");
    // As 7 shares no factor with 1,000,000, each state is the target of exactly one edge: 0 goes
    // to 1, 1 to 8. Label b goes to every third edge, starting at k = 0.
    for (std::uint64_t k = 0; k < 1'000'000; ++k)
        lts.transitions.push_back(Transition{k, (k * 7 + 1) % 1'000'000, k % 3 ? a : b});
    return lts;
}

void BM_AutWrite(benchmark::State& state) {
    const Lts lts = million_edges();
    const std::size_t bytes = aut_text(lts, AutLabels::as_generated).size();
    std::FILE* out = std::fopen("/dev/null", "w");
    for (auto _ : state)
        benchmark::DoNotOptimize(write_aut(lts, AutLabels::as_generated, out).ok());
    std::fclose(out);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_AutWrite)->Unit(benchmark::kMillisecond);

void BM_AutRead(benchmark::State& state) {
    const std::string text = aut_text(million_edges(), AutLabels::verbatim);
    for (auto _ : state)
        benchmark::DoNotOptimize(read_aut(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_AutRead)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane::lts
