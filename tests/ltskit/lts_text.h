#pragma once
// LTSs written with label texts for the ltskit tests: edges as (label, source, target), results
// read back as `.aut` text with every label as it is.
#include "lts/aut.h"
#include "lts/lts.h"
#include "ltskit/product.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::ltskit::test {

struct TextEdge {
    std::string_view label;
    std::uint64_t source = 0;
    std::uint64_t target = 0;
};

inline lts::Transition edge(std::string_view label, std::uint64_t source, std::uint64_t target) {
    return lts::new_transition(source, label, target);
}

// Braced arguments are drawn in order: `edge({label(), next(), next()})`.
inline lts::Transition edge(const TextEdge& e) {
    return edge(e.label, e.source, e.target);
}

inline lts::Lts lts_of(std::uint64_t initial, std::uint64_t states,
                       const std::vector<TextEdge>& edges) {
    lts::Lts out{{}, initial, states};
    for (const TextEdge& e : edges)
        out.transitions.push_back(edge(e.label, e.source, e.target));
    return out;
}

inline std::string aut(const lts::Lts& lts) {
    return lts::aut_text(lts, lts::AutLabels::verbatim);
}

inline std::vector<SyncPair>
sync_pairs(const std::vector<std::pair<std::string_view, std::string_view>>& texts) {
    std::vector<SyncPair> out;
    for (const auto& [a, b] : texts)
        out.push_back({lts::intern_label(a), lts::intern_label(b)});
    return out;
}

} // namespace corvane::ltskit::test
