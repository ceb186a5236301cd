// Costs of reading labels on the hot path of state-space generation: classifying texts, looking
// up interned labels, and appending label chains.
#include "lts/label_chain.h"
#include "lts/label_table.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace corvane::lts {
namespace {

// A mix like the labels of a generated component: mostly events and replies, some markers.
std::vector<std::string> sample_texts() {
    std::vector<std::string> texts;
    for (int p = 0; p < 8; ++p) {
        for (int e = 0; e < 8; ++e) {
            texts.push_back("port" + std::to_string(p) + ".event_" + std::to_string(e));
        }
        texts.push_back("port" + std::to_string(p) + ".return");
        texts.push_back("port" + std::to_string(p) + ".<flush>");
        texts.push_back("port" + std::to_string(p) + ".optional");
        texts.push_back("port" + std::to_string(p) + ".<external>");
    }
    for (std::string_view t : {"tau", "<illegal>", "<range-error>", "<queue-full>", "<defer>",
                               "<handler-entry port0.event_0>", "__queue_full__",
                               "<declarative-illegal>", "<defer:leaf.a>"}) {
        texts.emplace_back(t);
    }
    return texts;
}

void BM_ClassifyText(benchmark::State& state) {
    auto texts = sample_texts();
    for (auto _ : state) {
        for (const std::string& t : texts) {
            benchmark::DoNotOptimize(classify_label(t));
        }
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_ClassifyText);

void BM_ParseTextView(benchmark::State& state) {
    auto texts = sample_texts();
    for (auto _ : state) {
        for (const std::string& t : texts) {
            benchmark::DoNotOptimize(parse_label_view(t));
        }
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_ParseTextView);

void BM_ClassOfInternedLabel(benchmark::State& state) {
    std::vector<LabelId> ids;
    for (const std::string& t : sample_texts()) {
        ids.push_back(intern_label(t));
    }
    for (auto _ : state) {
        for (LabelId id : ids) {
            benchmark::DoNotOptimize(label_class(id));
        }
    }
    state.SetItemsProcessed(state.iterations() * ids.size());
}
BENCHMARK(BM_ClassOfInternedLabel);

// Looking up labels that are already interned, as every thread of a search does.
void BM_InternExisting(benchmark::State& state) {
    static const std::vector<std::string> texts = [] {
        auto t = sample_texts();
        for (const std::string& s : t) {
            intern_label(s);
        }
        return t;
    }();
    for (auto _ : state) {
        for (const std::string& t : texts) {
            benchmark::DoNotOptimize(intern_label(t));
        }
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_InternExisting)->ThreadRange(1, 8)->UseRealTime();

// One step's chain of four labels appended per iteration (edges per second).
void BM_RewriteChain(benchmark::State& state) {
    const std::vector<LabelId> labels{intern_label("p.call"), intern_label("r.req"),
                                      intern_label("r.return"), intern_label("p.return")};
    std::vector<Transition> transitions;
    transitions.reserve(1 << 16);
    std::uint64_t next_id = 1;
    for (auto _ : state) {
        if (transitions.size() + 4 > transitions.capacity()) {
            transitions.clear();
        }
        rewrite_special_labels(transitions, next_id, 0, 1, labels);
    }
    state.SetItemsProcessed(state.iterations() * labels.size());
}
BENCHMARK(BM_RewriteChain);

} // namespace
} // namespace corvane::lts
