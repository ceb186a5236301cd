#pragma once
// What lts-diagnose finds in a generated LTS around one target state: the edge that leads into
// it, the short path of single in-edges behind that edge, and its outgoing edges in a fixed order.
#include "lts/transition.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::search {

// The first non-"tau" transition into `state`, else the first one into it at all.
std::optional<lts::Transition> diagnose_in_edge(std::span<const lts::Transition> transitions,
                                                std::uint64_t state);

// Starting at `from`, the sources of single in-edges followed backwards: at most 32 ids after the
// first, stopping at state 0, at a state with no or several in-edges.
std::vector<std::uint64_t> diagnose_back_path(std::span<const lts::Transition> transitions,
                                              std::uint64_t from);

struct OutEdge {
    std::string label;
    std::uint64_t target = 0;
    friend bool operator==(const OutEdge&, const OutEdge&) = default;
};

// The transitions leaving `state`, sorted by label (bytes) and then by target.
std::vector<OutEdge> diagnose_out_edges(std::span<const lts::Transition> transitions,
                                        std::uint64_t state);

} // namespace corvane::search
