#pragma once
// The leaf cache: every leaf of a flattened system explored once, on its own, by a breadth-first
// search over its stable states, so that the product search never executes a leaf again.
//
// A leaf is stored flat. Its stable states are interned to dense leaf-state indices in the order
// they were expanded (the initial state is 0), and each state's expansion is kept as it came
// from the executor: transitions between local ids (the expanded state is local 0, the
// intermediate states of its steps and its end states further ids) and a small table from local
// id to the leaf-state index of the stable state it stands for (`no_leaf_state` for a state
// inside a step). A product state is then a fixed-width row of leaf-state indices.
#include "compose/flatten.h"
#include "exec/session.h"
#include "lib/result.h"
#include "lts/label_table.h"
#include "model/state.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::compose {

using LeafStateIndex = std::uint32_t;
inline constexpr LeafStateIndex no_leaf_state = 0xffffffffu;

// A leaf whose exploration would expand more states than this makes the cache nothing.
inline constexpr std::size_t max_leaf_states = 20'000;

// One transition of an expansion, between local ids.
struct LeafEdge {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    lts::LabelId label;
    friend bool operator==(const LeafEdge&, const LeafEdge&) = default;
};

// What the exploration of one stable state found.
struct LeafExpansion {
    std::span<const LeafEdge> transitions;
    // Local id -> leaf-state index, or `no_leaf_state`; local 0 is the expanded state.
    std::span<const LeafStateIndex> local_states;
};

// Whether nothing happens in a system after a leaf's verdict `label`: every verdict but the
// illegal actions (which go back to a waiting caller) and a broken invariant (which the system's
// state shows, and goes on from).
bool stops_the_system(lts::LabelId label);

// How the strategies that fold the leaves' own LTSs draw an edge of an expansion.
enum class FoldedEdge : std::uint8_t { Keep, Loop, Drop };

// The edges of `e` (one entry each, into `out`) with the leaf's verdicts as a composed system
// draws them, a self-loop on the state the leaf stops in: a verdict the leaf ends in a fresh
// state (a range error, an invariant, a missing or a second reply) and, inside a step, every
// verdict that stops the system (a queue overflow's "<queue-full>" among them) is that loop; the
// points that then no kept edge reaches from the expansion's own state go with their edges (the
// "<illegal>" loop behind "<queue-full>").
void folded_edges(const LeafExpansion& e, std::vector<FoldedEdge>& out);

// The explored behaviour of one leaf.
struct LeafLts {
    // Leaf-state index <-> stored state.
    model::StateTable states;
    // The expansion of state s: edges [edge_begin[s], edge_begin[s + 1]) and local ids
    // [local_begin[s], local_begin[s + 1]).
    std::vector<std::uint32_t> edge_begin{0};
    std::vector<LeafEdge> edges;
    std::vector<std::uint32_t> local_begin{0};
    std::vector<LeafStateIndex> local_states;

    std::size_t size() const { return states.size(); }
    std::span<const std::uint32_t> state(LeafStateIndex s) const { return states.get(s); }
    std::optional<LeafStateIndex> find(std::span<const std::uint32_t> record) const {
        return states.find(record);
    }
    // The number of expansions held (equal to `size()` once the exploration has finished).
    std::size_t expansions() const { return edge_begin.size() - 1; }
    LeafExpansion expansion(LeafStateIndex s) const {
        return {std::span(edges).subspan(edge_begin[s], edge_begin[s + 1] - edge_begin[s]),
                std::span(local_states)
                    .subspan(local_begin[s], local_begin[s + 1] - local_begin[s])};
    }
    // Appends the expansion of the next state.
    void add_expansion(std::span<const LeafEdge> transitions,
                       std::span<const LeafStateIndex> locals);
};

// A compressed leaf and, for every leaf-state index of the uncompressed one, the index of the
// state that represents it (in the uncompressed numbering).
struct CompressedLeaf {
    LeafLts lts;
    std::vector<LeafStateIndex> representative;
};
using CompressLeaf = std::function<CompressedLeaf(const LeafLts& leaf)>;

struct LeafCacheOptions {
    bool compress_leaves = true;
    // The compression applied to every leaf of two states or more when `compress_leaves` is on;
    // none given: leaves stay as explored.
    CompressLeaf compress;
    // Leaves are explored in parallel, each on its own context, on a pool of this many workers.
    std::uint64_t workers = 1;
    // The interpreter's switches for every leaf's session.
    exec::ExecOptions exec;
};

struct LeafCache {
    // In bytewise order; leaf i of `leaves` is `leaf_paths[i]`.
    std::vector<std::string> leaf_paths;
    std::vector<LeafLts> leaves;
    // The states of a compressed leaf as they were expanded; empty for a leaf left as explored.
    std::vector<std::optional<model::StateTable>> explored_states;

    std::optional<std::size_t> position(std::string_view leaf_path) const;
    // The states of leaf i in the order they were expanded, its initial state first.
    const model::StateTable& leaf_states(std::size_t i) const {
        return explored_states[i] ? *explored_states[i] : leaves[i].states;
    }
};

// Explores every leaf of `flat` (whose leaf contexts it changes) into the cache; a leaf that
// needs more than `max_leaf_states` expanded states makes it a refusal naming the leaf. With
// compression, a compressed leaf's initial state becomes its representative.
lib::Result<LeafCache> build_leaf_cache(FlatSystem& flat, const LeafCacheOptions& options);

// The product state the system starts in: each leaf's initial state as its leaf-state index, in
// leaf order, then each passthrough port's initial state.
std::vector<LeafStateIndex> initial_product_state(const FlatSystem& flat, const LeafCache& cache);

} // namespace corvane::compose
