/*
 * Turns a recorded exploration into the graph and side tables that the walker reads, and indexes
 * the graph's edges by source node. The conversion copies transitions and state records and turns
 * the recorded dequeues into lists per node, which the two dispatch lookups then query. The index
 * is built separately over a span of edges: it classifies each label once, then sorts edge numbers
 * so that a node's outgoing edges form one contiguous range.
 */
#include "replay/walk/graph.h"

#include "lts/label_lists.h"

#include <algorithm>
#include <numeric>

namespace corvane::replay::walk {

RecordedGraph graph_of_exploration(const exec::RecordedExploration& explored,
                                   const model::ModelCore& core) {
    RecordedGraph out;
    const exec::Successors& succ = explored.exploration;
    out.graph.edges.assign(succ.transitions.begin(), succ.transitions.end());
    for (std::size_t k = 0; k < succ.size(); ++k) {
        const std::span<const std::uint32_t> rec = succ.record(k);
        // The words are copied out of the exploration's span; if an id came twice, its first
        // record would stay.
        out.graph.snapshots.try_emplace(succ.id(k), model::StateRecord{{rec.begin(), rec.end()}});
    }
    out.graph.root = 0;
    for (const auto& [node, record] : explored.recorded.recorded_states)
        out.snapshot_overrides.emplace(node, record);
    for (const auto& [node, loc] : explored.recorded.recorded_out_locations)
        out.out_locations.emplace(node, loc);
    for (const exec::RecordedEnqueue& op : explored.recorded.recorded_enqueues) {
        // Skipping enqueues before the map is touched means that a node with no dequeue gets no
        // entry.
        if (!op.dequeue)
            continue;
        std::vector<NodeDispatch>& at = out.dispatch_map[op.state_id];
        // Only an edgeless dispatch carries a filled `before`; the other kind leaves it empty.
        NodeDispatch d{PortEvent{std::string(core.text(op.port)), std::string(core.text(op.event))},
                       op.edgeless, op.edgeless ? op.before : model::StateRecord{}};
        // A node has one silent edge a dispatch takes: a later record of it replaces.
        if (!d.edgeless && !at.empty() && !at.back().edgeless)
            at.back() = std::move(d);
        else
            at.push_back(std::move(d));
    }
    return out;
}

const NodeDispatch* edge_dispatch_at(const DispatchMap& map, NodeId node) {
    const auto it = map.find(node);
    if (it == map.end())
        return nullptr;
    // A node can have an entry and still yield null, when all its dispatches are edgeless. The
    // pointer refers into the map's own list, so changing that list can invalidate it.
    for (const NodeDispatch& d : it->second)
        if (!d.edgeless)
            return &d;
    return nullptr;
}

bool dispatches_anywhere(const DispatchMap& map, const PortEvent& pair) {
    // Edgeless dispatches count here too.
    for (const auto& [node, list] : map)
        for (const NodeDispatch& d : list)
            if (d.pair == pair)
                return true;
    return false;
}

EdgeFacts edge_facts(lts::LabelId label) {
    using lts::LabelClass;
    EdgeFacts f;
    f.cls = lts::label_class(label);
    const std::string_view text = lts::label_text(label);
    // Plain and silent are not opposites: a Defer label, or a Normal one starting with "__", is
    // neither, and a bounded search passes through it.
    f.plain = (f.cls == LabelClass::Normal || f.cls == LabelClass::Illegal) &&
              !lts::is_special_label(text) && !text.starts_with("__");
    switch (f.cls) {
    case LabelClass::Tau:
    case LabelClass::HandlerEntry:
    case LabelClass::Flush:
    case LabelClass::External:
        f.silent = true;
        break;
    case LabelClass::Inevitable:
    case LabelClass::Optional:
        f.silent = true;
        f.modal = true;
        break;
    case LabelClass::Normal:
    case LabelClass::Defer:
    case LabelClass::Illegal:
        break;
    }
    return f;
}

// The index only views the edges, so their storage must outlive it and stay in place.
EdgeIndex::EdgeIndex(std::span<const lts::Transition> edges) : edges_(edges) {
    const auto n = static_cast<std::uint32_t>(edges.size());
    facts_.reserve(n);
    plain_ids_.reserve(n);
    for (const lts::Transition& t : edges) {
        facts_.push_back(edge_facts(t.label));
        plain_ids_.push_back(lts::plain_label(t.label));
    }
    by_source_.resize(n);
    std::iota(by_source_.begin(), by_source_.end(), 0u);
    // Stability keeps edge order within a source. Sources 2, 0, 2 give by_source_ = 1, 0, 2 with
    // ranges 0 -> [0, 1) and 2 -> [1, 3), so out(2) lists edges 0 and 2.
    std::stable_sort(by_source_.begin(), by_source_.end(), [&](std::uint32_t a, std::uint32_t b) {
        return edges[a].source < edges[b].source;
    });
    for (std::uint32_t i = 0; i < n;) {
        std::uint32_t j = i;
        while (j < n && edges[by_source_[j]].source == edges[by_source_[i]].source)
            ++j;
        ranges_.emplace(edges[by_source_[i]].source, std::pair{i, j});
        i = j;
    }
}

std::span<const std::uint32_t> EdgeIndex::out(NodeId node) const {
    auto it = ranges_.find(node);
    // A node with no outgoing edges has no range and gives an empty span; otherwise the span
    // points into this index and must not outlive it.
    if (it == ranges_.end())
        return {};
    return std::span<const std::uint32_t>(by_source_).subspan(
        it->second.first, it->second.second - it->second.first);
}

} // namespace corvane::replay::walk
