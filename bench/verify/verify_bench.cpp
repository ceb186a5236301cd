// The graph checks of one component on a synthetic graph of 10^6 states and 4*10^6 edges: a
// backbone of provides events, error edges, stuck states and one livelock cycle of 10^5 internal
// steps (requires-port calls). Reports the time per edge. Then what `verify` does after the
// generation of a component that passes, on an LTS of the shape and numbering the generator gives
// the Counters model (four counters 0..20 stepped up and down: 1,750,329 states, 3,111,696
// transitions, bench/support/counters_lts.h): the graph taken over from the LTS, and the checks
// on it.
#include "verify/checks.h"
#include "verify/compliance.h"

#include "support/counters_lts.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvane::verify {
namespace {

// `window` 0 draws every target from the whole graph; otherwise targets lie within `window`
// states after the source (wrapping), as in a graph numbered breadth first.
VerifyGraph synthetic_graph(std::uint64_t states, std::uint64_t edges_per_state,
                            std::uint64_t cycle, std::uint64_t window) {
    std::mt19937_64 rng(7);
    const LabelId events[] = {lts::intern_label("p.go"),     lts::intern_label("p.return"),
                              lts::intern_label("p.stop"),   lts::intern_label("r.call"),
                              lts::intern_label("r.return"), lts::intern_label("r.optional")};
    const LabelId errors[] = {lts::intern_label("<illegal>"), lts::intern_label("<queue-full>"),
                              lts::intern_label("<range-error>")};
    const LabelId internal = lts::intern_label("r.call");
    GraphEdges edges;
    edges.reserve(states * edges_per_state);
    // The cycle of internal steps at the far end of the graph.
    const std::uint64_t cycle_start = states - cycle;
    for (std::uint64_t s = 0; s < states; ++s) {
        if (s >= cycle_start) {
            edges.push_back(GraphEdge{s, s + 1 < states ? s + 1 : cycle_start, internal});
        } else {
            // A backbone through every state keeps it reachable; now and then a stuck state,
            // whose only step is optional.
            edges.push_back(GraphEdge{s, s + 1, s % 100'000 == 11 ? events[5] : events[0]});
        }
        for (std::uint64_t k = 1; k < edges_per_state; ++k) {
            const std::uint64_t target =
                window == 0 ? rng() % states : (s + 1 + rng() % window) % states;
            if (s % 50'000 == 7 && k == 1) {
                edges.push_back(GraphEdge{s, target, errors[(s / 50'000) % 3]});
            } else if (s % 100'000 == 11) {
                continue;
            } else {
                // Provides events only, apart from the cycle: no second internal cycle.
                edges.push_back(GraphEdge{s, target, events[rng() % 3]});
            }
        }
    }
    return graph_from_edges(std::move(edges), states);
}

void BM_CheckComponent(benchmark::State& state) {
    const VerifyGraph graph =
        synthetic_graph(1'000'000, 4, 100'000, static_cast<std::uint64_t>(state.range(0)));
    const std::vector<std::string> ports = {"r"};
    for (auto _ : state) {
        std::vector<VerifyError> findings = check_component(graph, "M", ports, {});
        benchmark::DoNotOptimize(findings);
    }
    state.counters["ns_per_edge"] = benchmark::Counter(
        static_cast<double>(graph.edges.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["edges"] = static_cast<double>(graph.edges.size());
}
// Targets anywhere (every step a cache miss), and within 4096 states (breadth-first numbering).
BENCHMARK(BM_CheckComponent)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

const search::SearchLts& counters_20() {
    static const search::SearchLts lts = bench::counters_lts<search::SearchLts>(20, 4);
    return lts;
}

void BM_TakeVerifyGraph(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        search::SearchLts lts = counters_20();
        state.ResumeTiming();
        const VerifyGraph graph = take_verify_graph(lts);
        benchmark::DoNotOptimize(graph.edges.data());
    }
    state.counters["ns_per_edge"] = benchmark::Counter(
        static_cast<double>(counters_20().transitions.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TakeVerifyGraph)->Unit(benchmark::kMillisecond);

// The component's checks as `verify` runs them with in-process compliance: the graph checks,
// then compliance (no verdict in this graph).
void BM_GeneratedComponentChecks(benchmark::State& state) {
    search::SearchLts lts = counters_20();
    const VerifyGraph graph = take_verify_graph(lts);
    const std::vector<std::string> requires_ports;
    const std::vector<std::string> provides_ports = {"counters"};
    for (auto _ : state) {
        std::vector<VerifyError> findings =
            check_component(graph, "Counters", requires_ports, CheckOptions{true, false});
        std::optional<VerifyError> compliance =
            check_compliance_native("Counters", graph, provides_ports, [] { return nullptr; });
        benchmark::DoNotOptimize(findings);
        benchmark::DoNotOptimize(compliance);
        if (!findings.empty() || compliance)
            state.SkipWithError("the Counters graph has a finding");
    }
    state.counters["ns_per_edge"] = benchmark::Counter(
        static_cast<double>(graph.edges.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GeneratedComponentChecks)->Unit(benchmark::kMillisecond);

// The breadth-first tree every witness is read from, on the same graph: the adjacency's cost
// where the search visits the states in about the order the generator listed their edges.
void BM_GeneratedBfsTree(benchmark::State& state) {
    search::SearchLts lts = counters_20();
    const VerifyGraph graph = take_verify_graph(lts);
    for (auto _ : state) {
        const BfsTree tree = bfs_tree(graph);
        benchmark::DoNotOptimize(tree.order.data());
    }
    state.counters["ns_per_edge"] = benchmark::Counter(
        static_cast<double>(graph.edges.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GeneratedBfsTree)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane::verify
