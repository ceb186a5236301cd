// Minimisation of a protocol automaton by ltskit's partition-refinement engine.
//
// Two states share a class when they agree on idleness and on the observed variables and, for
// every transition label (an in event with its reply, flags and out events; a spontaneous step
// with its modality and emissions; a flush), have the same number of transitions into each
// class: the engine's counting bisimulation, from the start partition of idleness and observed
// values.
#include "model/iface_lts.h"

#include "lib/failure.h"
#include "ltskit/refine.h"

#include <algorithm>
#include <array>
#include <map>

namespace corvane::model {

namespace {

using Key = std::vector<std::uint64_t>;

// Dense numbers for keys, in order of first use.
class Interner {
  public:
    std::uint32_t operator()(Key key) {
        auto [it, inserted] = ids_.emplace(std::move(key), static_cast<std::uint32_t>(ids_.size()));
        return it->second;
    }

  private:
    std::map<Key, std::uint32_t> ids_;
};

} // namespace

std::vector<std::uint32_t> minimise_interface_lts(const InterfaceLts& lts,
                                                  std::span<const TextId> observed_vars) {
    const std::size_t n = lts.states.size();
    if (n == 0)
        return {};
    // Start blocks: idleness and the multiset of observed (name, value) pairs.
    std::vector<std::size_t> observed;
    for (std::size_t i = 0; i < lts.var_names.size(); ++i)
        if (std::find(observed_vars.begin(), observed_vars.end(), lts.var_names[i]) !=
            observed_vars.end())
            observed.push_back(i);
    Interner attribute_ids;
    std::vector<std::uint64_t> start(n);
    std::vector<std::array<std::uint64_t, 3>> pairs;
    for (std::uint32_t s = 0; s < n; ++s) {
        pairs.clear();
        auto values = lts.vars(s);
        for (std::size_t i : observed)
            pairs.push_back({lts.var_names[i], values[i].word0(), values[i].word1()});
        std::sort(pairs.begin(), pairs.end());
        Key key{lts.states[s].idle ? 1u : 0u};
        for (const auto& p : pairs)
            key.insert(key.end(), p.begin(), p.end());
        start[s] = attribute_ids(std::move(key));
    }
    // The labelled steps of every state, in state order: the rows of the engine's graph.
    Interner lists, labels;
    auto list_id = [&](const std::vector<TextId>& names) {
        return lists(Key(names.begin(), names.end()));
    };
    ltskit::CompactGraph graph;
    graph.offsets.reserve(n + 1);
    auto step = [&](std::uint32_t label, std::uint32_t target) {
        if (target >= n)
            lib::internal_error("transition target {} out of range ({} states)", target, n);
        graph.steps.push_back({label, target});
    };
    for (std::uint32_t s = 0; s < n; ++s) {
        const IfaceState& st = lts.states[s];
        for (const IfaceTransition& t : st.transitions)
            step(labels({0, t.event, t.illegal, t.range_error, t.reply.word0(), t.reply.word1(),
                         list_id(t.out_events)}),
                 t.target);
        for (const SpontaneousTransition& sp : st.spontaneous)
            step(labels({1, static_cast<std::uint64_t>(sp.modality), list_id(sp.emitted)}),
                 sp.transition.target);
        if (const IfaceTransition* flush = lts.flush(s))
            step(labels({2, list_id(flush->out_events)}), flush->target);
        graph.offsets.push_back(static_cast<std::uint32_t>(graph.steps.size()));
    }
    // Blocks are numbered by their smallest state, so a block's first state is met first.
    const ltskit::Refinement r =
        ltskit::refine_partition(graph, start, ltskit::Equivalence::counting, std::nullopt);
    std::vector<std::uint32_t> first;
    first.reserve(r.num_blocks);
    std::vector<std::uint32_t> out(n);
    for (std::uint32_t s = 0; s < n; ++s) {
        if (r.block_of[s] == first.size())
            first.push_back(s);
        out[s] = first[r.block_of[s]];
    }
    return out;
}

} // namespace corvane::model
