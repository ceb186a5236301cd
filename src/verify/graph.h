#pragma once
// The graph every check of `verify` runs on: numbered states, edges labelled with interned label
// ids (never a text per edge), the successor index over the edges (one run of edge positions per
// state, in edge order: the adjacency without a second copy of the edges), the initial state and
// two sets of states carried over from the generated LTS. The index is built when a search first
// asks for a state's edges: the checks of a model that passes them read the edge list in order
// and never need it.
// It knows nothing of models or ports; the few label texts it treats specially are those of
// lts/label_lists.h.
//
// Every search here is iterative and indexes flat per-state vectors: graphs reach millions of
// states, and a search must not depend on the depth of the call stack.
#include "lib/huge_vector.h"
#include "lts/label_table.h"
#include "lts/lts.h"
#include "lts/successors.h"
#include "search/search.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::verify {

using lts::LabelId;

// An edge is the LTS's own record (source, target, interned label), so that a graph can take
// over the transition list of the LTS it is built from.
using GraphEdge = lts::Transition;
using GraphEdges = lts::Transitions;

struct VerifyGraph {
    // In the order the builder produced them. An edge whose source is not below `num_states`
    // stays here but in no adjacency run.
    GraphEdges edges;
    // The LTS's rest states and its states never expanded because generation stopped early;
    // empty for every other builder.
    lts::IdSet rest_states;
    lts::IdSet unexpanded_states;
    std::uint64_t initial = 0;
    std::uint64_t num_states = 0;

    lts::TransitionRow adjacency(std::uint64_t state) const {
        return successors().transitions(edges, state);
    }
    // State s's out-edges, in edge order, as positions in `edges`; built on first use, and again
    // after `index_edges`, or when the edges or states have been added to since.
    const lts::SuccessorIndex& successors() const {
        if (!index_ || index_->num_states() != num_states || indexed_edges_ != edges.size())
            build_index();
        return *index_;
    }
    // Drops the index, for a caller that changed the edges' ends in place.
    void index_edges() { index_.reset(); }

  private:
    void build_index() const;

    // A cache of `edges`, owned with them: a graph is used by one thread at a time.
    mutable std::optional<lts::SuccessorIndex> index_;
    mutable std::size_t indexed_edges_ = 0;
};

// Label texts as a set of interned labels: exact, whole-text membership. Labels are compared by
// their plain ids, which stand for their texts.
class LabelSet {
  public:
    LabelSet() = default;
    LabelSet(std::initializer_list<std::string_view> texts);
    void add(std::string_view text);
    bool contains(LabelId label) const;
    std::size_t size() const { return ids_.size(); }

  private:
    std::vector<LabelId> ids_; // a few members: a scan beats hashing
};

// A per-label table of one label test, each distinct label tested once; indexed by id.
class LabelTable {
  public:
    template <typename Test> static LabelTable of(Test test) {
        LabelTable table;
        const std::size_t n = lts::interned_label_count();
        table.bits_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            table.bits_[i] = test(LabelId{static_cast<std::uint32_t>(i)}) ? 1 : 0;
        return table;
    }
    bool operator[](LabelId label) const {
        return label.value < bits_.size() && bits_[label.value] != 0;
    }

  private:
    std::vector<std::uint8_t> bits_;
};

// The graph of a generated LTS: each transition of class `Inevitable` or `Optional` whose label
// is not already a modal commitment becomes the commitment (the label's port with ".inevitable"
// or ".optional", or the bare word) into a fresh state, then the label itself from there. The
// LTS's states keep their numbers; fresh states follow in transition order.
VerifyGraph build_verify_graph(const search::SearchLts& lts);
VerifyGraph build_verify_graph(const lts::Lts& lts, const lts::IdSet& rest_states,
                               const lts::IdSet& unexpanded_states);
// The same graph, taking over the LTS's transition list when no transition needs splitting (the
// LTS is left without transitions): a large model's graph then costs its adjacency alone.
VerifyGraph take_verify_graph(search::SearchLts& lts);

// A graph of these edges and `num_states` states, initial state 0, both sets empty.
VerifyGraph graph_from_edges(GraphEdges edges, std::uint64_t num_states);

// Not shown in a witness: hidden, "tau", or containing ".qout.".
bool visible_label(LabelId label, const LabelSet& hidden);

// The visible labels of a shortest path from the initial state to `target` (of several, the one
// whose edges come first in the adjacency runs); empty when `target` is the initial state or
// unreachable, an id beyond the graph included.
std::vector<std::string> trace_to_state(const VerifyGraph& graph, std::uint64_t target,
                                        const LabelSet& hidden);

inline constexpr std::uint64_t no_parent = std::numeric_limits<std::uint64_t>::max();

// One entry of the breadth-first tree: the state and the label by which a state was first
// reached; `parent` is `no_parent` for the initial state and every unreachable state.
struct BfsParent {
    std::uint64_t parent = no_parent;
    LabelId label;
    bool reached_by_edge() const { return parent != no_parent; }
    friend bool operator==(const BfsParent&, const BfsParent&) = default;
};

// The breadth-first tree from the initial state, one entry per state, and the order in which the
// search reached the states (the initial state first).
struct BfsTree {
    std::vector<BfsParent> parents;
    std::vector<std::uint64_t> order;
};
BfsTree bfs_tree(const VerifyGraph& graph);

// The visible labels of the tree path from the initial state to `target`, in path order.
std::vector<std::string> witness_labels(std::span<const BfsParent> parents, std::uint64_t target,
                                        const LabelSet& hidden);

// Per state, how many visible labels `witness_labels` would give, without building any of them.
std::vector<std::uint64_t> witness_lengths(const BfsTree& tree, const LabelSet& hidden);

// A copy of `graph` in which every state with an optional edge ("optional" or a port's
// ".optional") may silently move to a fresh copy of itself that offers everything but its
// optional steps; `graph` is left as it is.
VerifyGraph with_optional_refusal_states(const VerifyGraph& graph);

// The items of an external tool's counter-example text split at ";", less empty items, hidden
// labels and "tau"; the items are not trimmed.
std::vector<std::string> counterexample_labels(std::string_view text,
                                               const std::vector<std::string>& hidden);

} // namespace corvane::verify
