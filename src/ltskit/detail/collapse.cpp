/*
 * Merges states that reach each other by tau steps within one start block and builds the graph
 * over the merged nodes. A first pass assigns each state a component, a counting sort then gathers
 * the members of each node, and a last pass copies their steps with targets mapped to nodes. That
 * last pass depends on the component numbering, because it reads the levels of lower nodes while
 * computing those of higher ones.
 */
#include "ltskit/detail/collapse.h"

#include <algorithm>

namespace corvane::ltskit::detail {

namespace {

constexpr std::uint32_t unset = UINT32_MAX;

// Tarjan's strongly connected components over the steps labelled `tau` that stay inside a start
// block, without recursion. Returns the component of every state, numbered in completion order.
lib::PooledVector<std::uint32_t> inert_tau_components(const CompactGraph& graph,
                                                      std::span<const std::uint32_t> start_block,
                                                      std::uint32_t tau, std::uint32_t& count) {
    // A state passes through three stages: index unset while unseen, index set but component unset
    // while on `stack`, and both set once its component is complete. `frames` holds the current
    // search path and replaces the call stack, so long tau chains cannot overflow it.
    const std::uint32_t n = graph.num_states();
    lib::PooledVector<std::uint32_t> index(n, unset);
    lib::PooledVector<std::uint32_t> low(n, 0);
    lib::PooledVector<std::uint32_t> component(n, unset);
    lib::PooledVector<std::uint32_t> stack;
    struct Frame {
        std::uint32_t state;
        std::uint32_t next_step;
    };
    lib::PooledVector<Frame> frames;
    std::uint32_t counter = 0;
    count = 0;

    auto is_inert_tau = [&](std::uint32_t s, const Step& step) {
        return step.label == tau && step.target != s && start_block[step.target] == start_block[s];
    };

    for (std::uint32_t root = 0; root < n; ++root) {
        if (index[root] != unset)
            continue;
        // A state without inert tau steps is a component of its own; skip the frame work.
        bool has_tau = false;
        for (const Step& step : graph.steps_of(root))
            if (is_inert_tau(root, step)) {
                has_tau = true;
                break;
            }
        if (!has_tau) {
            index[root] = counter++;
            component[root] = count++;
            continue;
        }
        index[root] = low[root] = counter++;
        stack.push_back(root);
        frames.push_back({root, graph.offsets[root]});
        while (!frames.empty()) {
            // This reference dies when a child frame is pushed below, so nothing may use it after
            // that push. Its next_step has already advanced by then, and the search resumes behind
            // the step it descended through.
            Frame& frame = frames.back();
            const std::uint32_t v = frame.state;
            bool descended = false;
            while (frame.next_step < graph.offsets[v + 1]) {
                const Step& step = graph.steps[frame.next_step++];
                if (!is_inert_tau(v, step))
                    continue;
                const std::uint32_t t = step.target;
                if (index[t] == unset) {
                    index[t] = low[t] = counter++;
                    stack.push_back(t);
                    frames.push_back({t, graph.offsets[t]});
                    descended = true;
                    break;
                }
                // A target whose component is set belongs to a finished component and cannot lead
                // back to v; counting its index would merge separate components.
                if (component[t] == unset)
                    low[v] = std::min(low[v], index[t]);
            }
            if (descended)
                continue;
            // No state from v upwards on the stack reaches below v, so they form one component.
            // With inert steps 0→1, 1→0 and 1→2, state 2 closes first as component 0, then states
            // 1 and 0 as component 1.
            if (low[v] == index[v]) {
                std::uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    component[w] = count;
                } while (w != v);
                ++count;
            }
            frames.pop_back();
            if (!frames.empty()) {
                const std::uint32_t parent = frames.back().state;
                low[parent] = std::min(low[parent], low[v]);
            }
        }
    }
    return component;
}

} // namespace

CollapsedGraph collapse_inert_tau_cycles(const CompactGraph& graph,
                                         std::span<const std::uint32_t> start_block,
                                         std::uint32_t tau, bool with_state_steps) {
    const std::uint32_t n = graph.num_states();
    CollapsedGraph out;
    std::uint32_t nodes = 0;
    out.node_of = inert_tau_components(graph, start_block, tau, nodes);

    // Members of every node, states ascending.
    lib::PooledVector<std::uint32_t> member_offsets(nodes + 1, 0);
    for (std::uint32_t s = 0; s < n; ++s)
        ++member_offsets[out.node_of[s] + 1];
    for (std::uint32_t v = 0; v < nodes; ++v)
        member_offsets[v + 1] += member_offsets[v];
    lib::PooledVector<std::uint32_t> members(n);
    {
        // The cursors are a copy because the offsets are still needed to delimit the members of
        // each node.
        lib::PooledVector<std::uint32_t> fill(member_offsets.begin(), member_offsets.end() - 1);
        for (std::uint32_t s = 0; s < n; ++s)
            members[fill[out.node_of[s]]++] = s;
    }

    out.start_block.resize(nodes);
    out.level.assign(nodes, 0);
    CompactGraph& g = out.graph;
    g.offsets.assign(nodes + 1, 0);
    g.steps.reserve(graph.steps.size());
    if (with_state_steps) {
        out.state_first.resize(n);
        out.state_end.resize(n);
    }
    // Ascending order matters: an inert tau step to another node leads to a lower number, whose
    // level is already final.
    for (std::uint32_t v = 0; v < nodes; ++v) {
        const std::uint32_t first_member = members[member_offsets[v]];
        // Any member would do, since components never cross a start block.
        const std::uint32_t block = start_block[first_member];
        out.start_block[v] = block;
        std::uint32_t level = 0;
        for (std::uint32_t i = member_offsets[v]; i < member_offsets[v + 1]; ++i) {
            const std::uint32_t s = members[i];
            // Members are copied one after another, so the kept steps of a state form one slice,
            // empty when first equals end.
            if (with_state_steps)
                out.state_first[s] = static_cast<std::uint32_t>(g.steps.size());
            for (const Step& step : graph.steps_of(s)) {
                const std::uint32_t target = out.node_of[step.target];
                // Tau self-loops go too, but a step with another label between two members stays
                // as a step from v to v.
                if (step.label == tau && target == v)
                    continue; // inert in every refinement of the start block
                // If node 1 steps to 0, and node 2 to both, the levels are 0, 1 and 2.
                if (step.label == tau && start_block[step.target] == block)
                    level = std::max(level, out.level[target] + 1);
                g.steps.push_back({step.label, target});
            }
            if (with_state_steps)
                out.state_end[s] = static_cast<std::uint32_t>(g.steps.size());
        }
        out.level[v] = level;
        g.offsets[v + 1] = static_cast<std::uint32_t>(g.steps.size());
    }
    return out;
}

} // namespace corvane::ltskit::detail
