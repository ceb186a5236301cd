#pragma once
// The explored graph of one stored state, as the trace walker reads it, and its edge index.
//
// The graph is what the executor's recorded exploration of a state gives: its transitions in
// exploration order (node numbers are the exploration's state ids), the records registered at
// the nodes where a run-to-completion step ends (the boundaries), and the explored state itself
// as node 0. The index classifies every edge's label once and lists each node's outgoing edges
// in edge order, so that the walker and its searches never classify a label or scan all edges
// again.
#include "exec/expand.h"
#include "lts/label_table.h"
#include "lts/labels.h"
#include "lts/transition.h"
#include "model/core.h"
#include "model/state_record.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::replay::walk {

using NodeId = std::uint64_t;
// Node -> state record; the walker's node tables are keyed by node numbers.
using NodeStates = std::unordered_map<NodeId, model::StateRecord>;

// A queued event: (port, event).
struct PortEvent {
    std::string port;
    std::string event;
    friend bool operator==(const PortEvent&, const PortEvent&) = default;
};
// A queued event taken from its queue at a node: over the node's one silent edge, or, when
// `edgeless`, with no edge of its own (the run stays at the node; `before` is the state its
// handler starts from).
struct NodeDispatch {
    PortEvent pair;
    bool edgeless = false;
    model::StateRecord before;
};
// Node -> the queued events dispatched at that node, in the order they are taken.
using DispatchMap = std::unordered_map<NodeId, std::vector<NodeDispatch>>;
// The dispatch over the node's silent edge, if the node has one.
const NodeDispatch* edge_dispatch_at(const DispatchMap& map, NodeId node);
// Some node dispatches `pair`.
bool dispatches_anywhere(const DispatchMap& map, const PortEvent& pair);

struct ExploredGraph {
    std::vector<lts::Transition> edges;
    NodeStates snapshots;
    NodeId root = 0;
};

// The graph of a recorded exploration, and the tables the replay passes beside it.
struct RecordedGraph {
    ExploredGraph graph;
    NodeStates snapshot_overrides;                            // the recorder's states
    std::unordered_map<NodeId, frontend::syntax::SrcLoc>
        out_locations;        // the recorder's out locations
    DispatchMap dispatch_map; // the recorder's dequeues (a later edge one for a node replaces)
};
RecordedGraph graph_of_exploration(const exec::RecordedExploration& explored,
                                   const model::ModelCore& core);

// Facts of an edge's label that the walker tests, fixed by its text and class.
struct EdgeFacts {
    lts::LabelClass cls = lts::LabelClass::Normal;
    // Normal or Illegal and neither "<..." nor "__...": the label of an observable step.
    bool plain = false;
    // Tau, HandlerEntry, Inevitable, Optional, Flush or External.
    bool silent = false;
    // Inevitable or Optional.
    bool modal = false;
};
EdgeFacts edge_facts(lts::LabelId label);

// The edges of a graph by source node, in edge order; built once per graph.
class EdgeIndex {
  public:
    explicit EdgeIndex(std::span<const lts::Transition> edges);

    std::span<const lts::Transition> edges() const { return edges_; }
    // Indices into `edges()` of the edges leaving `node`, in edge order.
    std::span<const std::uint32_t> out(NodeId node) const;
    const lts::Transition& edge(std::uint32_t e) const { return edges_[e]; }
    const EdgeFacts& facts(std::uint32_t e) const { return facts_[e]; }
    // The label with the reading its text gives, for comparisons by text.
    lts::LabelId plain_id(std::uint32_t e) const { return plain_ids_[e]; }
    std::string_view text(std::uint32_t e) const { return lts::label_text(edges_[e].label); }

  private:
    std::span<const lts::Transition> edges_;
    std::vector<EdgeFacts> facts_;
    std::vector<lts::LabelId> plain_ids_;
    std::vector<std::uint32_t> by_source_; // edge indices grouped by source, edge order inside
    std::unordered_map<NodeId, std::pair<std::uint32_t, std::uint32_t>> ranges_;
};

} // namespace corvane::replay::walk
