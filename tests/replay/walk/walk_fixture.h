#pragma once
// Hand-built explored graphs for the walker tests, and the component they are read against.
#include "lts/label_table.h"
#include "model/state.h"
#include "replay/support_fixture.h"
#include "replay/walk/walker.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane::replay::testing {

inline model::ModelContext walked_model() {
    return load_model("tests/replay/walk/fixtures/walked.tvn", "Walked", true);
}

// A record that stands for a node's state (never restored).
inline model::StateRecord rec(std::uint32_t n) {
    return model::StateRecord{{0xABC00000u + n}};
}

// A graph with its index and the tables and slots a walk reads.
struct Graph {
    walk::ExploredGraph graph;
    walk::NodeStates overrides;
    walk::DispatchMap dispatch;
    walk::WalkOptions options;
    walk::WalkSlots slots;
    std::unique_ptr<walk::EdgeIndex> index;

    Graph& edge(walk::NodeId from, const std::string& label, walk::NodeId to) {
        graph.edges.push_back(lts::new_transition(from, label, to));
        return *this;
    }
    Graph& snap(walk::NodeId node, model::StateRecord r) {
        graph.snapshots[node] = std::move(r);
        return *this;
    }
    Graph& snap(walk::NodeId node) { return snap(node, rec(static_cast<std::uint32_t>(node))); }
    // The walk environment; edges added later are not seen.
    walk::WalkEnv env(const model::ModelContext& ctx) {
        index = std::make_unique<walk::EdgeIndex>(graph.edges);
        return walk::WalkEnv{ctx, graph, *index, overrides, dispatch, options, slots};
    }
};

inline walk::WalkStep hop(std::string label, model::StateRecord state, walk::StepKind kind,
                          walk::NodeId node, bool completion = false) {
    return walk::WalkStep{std::move(label), std::move(state), std::move(kind), node, completion};
}

// The hops as "label@node:kind" texts, for readable comparisons.
inline std::vector<std::string> hop_texts(const std::vector<walk::WalkStep>& hops) {
    std::vector<std::string> out;
    for (const walk::WalkStep& h : hops)
        out.push_back(h.label + "@" + std::to_string(h.node) + ":" + walk::step_kind_debug(h.kind) +
                      (h.completion ? "+" : ""));
    return out;
}

} // namespace corvane::replay::testing
