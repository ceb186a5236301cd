#pragma once
// Leaves written by hand for the composer's tests: each expansion as its local ids (the leaf
// state each names, or `fresh` for a point inside a step) and its transitions between local ids.
// Leaf state s is stored as the record {100 + s}.
#include "compose/leaf_cache.h"
#include "lts/label_table.h"

#include <cstdint>
#include <tuple>
#include <vector>

namespace corvane::compose::testing {

inline constexpr int fresh = -1;

struct Expansion {
    std::vector<int> locals;
    std::vector<std::tuple<std::uint32_t, lts::LabelId, std::uint32_t>> edges;
};

inline lts::LabelId label(const char* text) { return lts::intern_label(text); }

inline std::vector<std::uint32_t> hand_record(std::uint32_t s) { return {100 + s}; }

inline LeafLts make_leaf(const std::vector<Expansion>& expansions) {
    LeafLts leaf;
    for (std::uint32_t s = 0; s < expansions.size(); ++s)
        leaf.states.insert(hand_record(s));
    for (const Expansion& e : expansions) {
        std::vector<LeafEdge> edges;
        for (const auto& [source, l, target] : e.edges)
            edges.push_back({source, target, l});
        std::vector<LeafStateIndex> locals;
        for (const int l : e.locals)
            locals.push_back(l == fresh ? no_leaf_state : static_cast<LeafStateIndex>(l));
        leaf.add_expansion(edges, locals);
    }
    return leaf;
}

} // namespace corvane::compose::testing
