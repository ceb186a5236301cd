#pragma once
// Whether two LTSs are bisimilar (strong, counting or branching), labels compared by their
// texts and some of them optionally read as "tau": the comparison of the differential tests,
// through ltskit's one refinement engine.
#include "lts/lts.h"
#include "ltskit/refine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ltskit::test {

// Which labels count as "tau" when two LTSs are compared; none by default.
using HiddenLabel = std::function<bool(std::string_view)>;

// Whether the initial states of `a` and `b` fall in one block of the bisimulation of their
// disjoint union, the labels `hidden` picks read as "tau".
inline bool bisimilar(const lts::Lts& a, const lts::Lts& b, Equivalence equivalence,
                      const HiddenLabel& hidden = {}) {
    std::map<std::string, std::uint32_t, std::less<>> labels{{"tau", 0}};
    auto id = [&](lts::LabelId l) -> std::uint32_t {
        const std::string_view text = lts::label_text(l);
        if (hidden && hidden(text))
            return 0;
        return labels.try_emplace(std::string(text), static_cast<std::uint32_t>(labels.size()))
            .first->second;
    };
    const std::uint64_t n = a.num_states + b.num_states;
    std::vector<std::vector<Step>> steps(n);
    for (const lts::Transition& t : a.transitions)
        steps[t.source].push_back({id(t.label), static_cast<std::uint32_t>(t.target)});
    for (const lts::Transition& t : b.transitions)
        steps[a.num_states + t.source].push_back(
            {id(t.label), static_cast<std::uint32_t>(a.num_states + t.target)});
    CompactGraph graph;
    for (const auto& s : steps) {
        for (const Step& step : s)
            graph.steps.push_back(step);
        graph.offsets.push_back(static_cast<std::uint32_t>(graph.steps.size()));
    }
    const Refinement r = refine_partition(graph, {}, equivalence, 0u);
    return r.block_of[a.initial] == r.block_of[a.num_states + b.initial];
}

} // namespace corvane::ltskit::test
