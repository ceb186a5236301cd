// Compliance: the in-process decision on a component graph of 10^5 states and 10^6 edges with a
// verdict at every state; the preparation of the tool path (copies with refusal states, hidden
// labels, both `.aut` texts) on two 10^5-state graphs, with the text's rate; and the composition
// of two 300-state port graphs.
#include "lts/aut.h"
#include "verify/compliance.h"
#include "verify/interface_graph.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvane::verify {
namespace {

// `states` states, each with a backbone step to the next and `fan - 1` steps forward within a
// window (as breadth-first numbering leaves them); a verdict self-loop at every state, when asked.
VerifyGraph component_graph(std::uint64_t states, std::uint64_t fan, bool verdicts,
                            bool optional = true) {
    std::mt19937_64 rng(11);
    const LabelId events[] = {lts::intern_label("p.go"), lts::intern_label("p.return"),
                              lts::intern_label("r.call"), lts::intern_label("r.return"),
                              lts::intern_label("p.optional"), lts::intern_label("tau")};
    const LabelId kinds[] = {lts::intern_label("<non-compliance>"),
                             lts::intern_label("<non-compliance-crossport>"),
                             lts::intern_label("<non-compliance-refusal>"),
                             lts::intern_label("<non-compliance-inevitable>")};
    GraphEdges edges;
    edges.reserve(states * (fan + 1));
    for (std::uint64_t s = 0; s < states; ++s) {
        edges.push_back(GraphEdge{s, (s + 1) % states, events[s % 4]});
        for (std::uint64_t k = 1; k < fan; ++k)
            edges.push_back(GraphEdge{s, (s + 1 + rng() % 4096) % states,
                                      events[rng() % (optional ? 6 : 4)]});
        if (verdicts)
            edges.push_back(GraphEdge{s, s, kinds[s % 4]});
    }
    return graph_from_edges(std::move(edges), states);
}

void BM_ComplianceNative(benchmark::State& state) {
    // 10 steps per state with the verdict: 10^6 edges.
    const VerifyGraph graph = component_graph(100'000, 9, true);
    const std::vector<std::string> ports = {"p"};
    for (auto _ : state) {
        std::optional<VerifyError> found = check_compliance_native("M", graph, ports, {});
        benchmark::DoNotOptimize(found);
    }
    state.counters["edges"] = static_cast<double>(graph.edges.size());
}
BENCHMARK(BM_ComplianceNative)->Unit(benchmark::kMillisecond);

// Both files written into a scratch folder, as the check writes them; the graphs with optional
// steps almost everywhere (1), or without (0: no copy with refusal states).
void BM_ToolPreparation(benchmark::State& state) {
    const bool optional = state.range(0) != 0;
    const VerifyGraph component = component_graph(100'000, 10, false, optional);
    const VerifyGraph interfaces = component_graph(100'000, 10, false, optional);
    const std::vector<std::string> ports = {"p"};
    std::string folder = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string c_file = folder + "/c.aut", i_file = folder + "/i.aut";
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::optional<VerifyGraph> c_copy, i_copy;
        if (optional) {
            c_copy = with_optional_refusal_states(component);
            i_copy = with_optional_refusal_states(interfaces);
        }
        const VerifyGraph& c = optional ? *c_copy : component;
        const VerifyGraph& i = optional ? *i_copy : interfaces;
        const std::vector<std::string> hidden = compliance_hidden_labels(c, i, ports);
        std::filesystem::remove(c_file);
        std::filesystem::remove(i_file);
        if (write_aut_file(c_file, c) || write_aut_file(i_file, i)) {
            state.SkipWithError("cannot write");
            break;
        }
        bytes = std::filesystem::file_size(c_file) + std::filesystem::file_size(i_file);
        benchmark::DoNotOptimize(hidden);
    }
    std::filesystem::remove_all(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["aut_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToolPreparation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutText(benchmark::State& state) {
    const VerifyGraph graph = component_graph(100'000, 10, false);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = lts::aut_text(
            lts::AutGraph{graph.edges, graph.initial, graph.num_states}, lts::AutLabels::verbatim);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AutText)->Unit(benchmark::kMillisecond);

// A port graph of `states` states: a call from the rest state 0 into a ring of busy states that
// returns to 0 at its end, and a few events between its states; with `all_rest`, every state is
// a rest state (the ports interleave everywhere: the largest product).
VerifyGraph port_graph(std::string_view port, std::uint64_t states, bool all_rest) {
    std::mt19937_64 rng(5);
    const std::string prefix(port);
    const LabelId call = lts::intern_label(prefix + ".call");
    const LabelId ret = lts::intern_label(prefix + ".return");
    const LabelId ev = lts::intern_label(prefix + ".ev");
    GraphEdges edges;
    for (std::uint64_t s = 0; s < states; ++s) {
        edges.push_back(GraphEdge{s, (s + 1) % states, s + 1 == states ? ret : call});
        edges.push_back(GraphEdge{s, rng() % states, ev});
    }
    VerifyGraph g = graph_from_edges(std::move(edges), states);
    if (all_rest)
        for (std::uint64_t s = 0; s < states; ++s)
            g.rest_states.insert(s);
    return g;
}

void BM_InterfaceVerifyGraph(benchmark::State& state) {
    const bool all_rest = state.range(0) != 0;
    const std::vector<VerifyGraph> ports = {port_graph("p", 300, all_rest),
                                            port_graph("q", 300, all_rest)};
    std::uint64_t composed = 0;
    for (auto _ : state) {
        const VerifyGraph g = interface_verify_graph(ports);
        composed = g.num_states;
        benchmark::DoNotOptimize(g);
    }
    state.counters["states"] = static_cast<double>(composed);
}
BENCHMARK(BM_InterfaceVerifyGraph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane::verify
