// Binding cycles: an instance whose requires port is bound to another instance's provides port
// calls into that instance. Instances on a cycle of such calls, and instances bound to
// themselves, are reported once each. The graph search is iterative, so a long chain of
// instances cannot exhaust the stack.
#include "frontend/check/detail/behaviour_checks.h"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::frontend::check::detail {

std::vector<std::uint32_t> strongly_connected_components(const Successors& successors) {
    // Kosaraju's two passes, both with explicit stacks. The predecessor lists lie in one array
    // (the lists of node v at [first[v], first[v + 1])): the graphs are many and small, and a
    // list per node would be an allocation per node.
    const std::size_t n = successors.size();
    if (std::all_of(successors.begin(), successors.end(),
                    [](const std::vector<std::uint32_t>& s) { return s.empty(); })) {
        // Without an edge every node is a component of its own, numbered as the passes below
        // would number them (the last node first); most graphs here have no edge.
        std::vector<std::uint32_t> component(n);
        for (std::size_t v = 0; v < n; ++v)
            component[v] = static_cast<std::uint32_t>(n - 1 - v);
        return component;
    }
    std::vector<std::uint32_t> first(n + 1, 0);
    for (std::uint32_t v = 0; v < n; ++v)
        for (std::uint32_t w : successors[v])
            ++first[w + 1];
    for (std::size_t v = 0; v < n; ++v)
        first[v + 1] += first[v];
    std::vector<std::uint32_t> predecessors(first[n]);
    {
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (std::uint32_t v = 0; v < n; ++v)
            for (std::uint32_t w : successors[v])
                predecessors[fill[w]++] = v;
    }

    std::vector<std::uint32_t> finished;
    finished.reserve(n);
    std::vector<bool> seen(n, false);
    std::vector<std::pair<std::uint32_t, std::size_t>> stack;
    for (std::uint32_t root = 0; root < n; ++root) {
        if (seen[root])
            continue;
        seen[root] = true;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto& [v, next] = stack.back();
            if (next < successors[v].size()) {
                const std::uint32_t w = successors[v][next++];
                if (!seen[w]) {
                    seen[w] = true;
                    stack.emplace_back(w, 0);
                }
            } else {
                finished.push_back(v);
                stack.pop_back();
            }
        }
    }

    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> component(n, kNone);
    std::uint32_t count = 0;
    std::vector<std::uint32_t> work;
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        if (component[*it] != kNone)
            continue;
        component[*it] = count;
        work.push_back(*it);
        while (!work.empty()) {
            const std::uint32_t v = work.back();
            work.pop_back();
            for (std::uint32_t i = first[v]; i < first[v + 1]; ++i) {
                const std::uint32_t w = predecessors[i];
                if (component[w] == kNone) {
                    component[w] = count;
                    work.push_back(w);
                }
            }
        }
        ++count;
    }
    return component;
}

std::vector<bool> nodes_on_cycles(const Successors& successors,
                                  const std::vector<std::uint32_t>& component) {
    std::vector<std::uint32_t> size(successors.size(), 0);
    for (std::uint32_t c : component)
        ++size[c];
    std::vector<bool> on_cycle(successors.size(), false);
    for (std::uint32_t v = 0; v < successors.size(); ++v) {
        if (size[component[v]] > 1)
            on_cycle[v] = true;
        for (std::uint32_t w : successors[v])
            if (w == v)
                on_cycle[v] = true;
    }
    return on_cycle;
}

std::vector<bool> nodes_on_cycles(const Successors& successors) {
    return nodes_on_cycles(successors, strongly_connected_components(successors));
}

void check_binding_cycles(CheckContext& ctx, const syntax::SystemBody& body) {
    // A system holds a few instances and ports: the tables are searched in place, and names of
    // the tree are kept as views.
    OrderedMap<syntax::PortDirection> directions;
    for (const syntax::InstanceDecl& inst : body.instances)
        if (auto rc = resolve_component_decl(ctx, inst.component.id))
            for (const syntax::Port& p : rc->decl->ports)
                directions.put(syntax::joined_segments(inst.name, p.name), p.direction);

    // Nodes are instance names, numbered in declaration order; two instances of one name are
    // one node.
    OrderedMap<std::uint32_t, std::string_view> node_of;
    for (const syntax::InstanceDecl& inst : body.instances)
        if (!node_of.contains(inst.name))
            node_of.put(inst.name, static_cast<std::uint32_t>(node_of.size()));
    Successors successors(node_of.size());
    OrderedMap<bool, std::string_view> self_bound;
    auto direction = [&](const syntax::CompoundName& n) -> std::optional<syntax::PortDirection> {
        const syntax::PortDirection* d =
            directions.find(syntax::joined_segments(n.segments[0], n.segments[1]));
        return d ? std::optional(*d) : std::nullopt;
    };
    for (const syntax::BindingDecl& b : body.bindings) {
        if (b.left.segments.size() != 2 || b.right.segments.size() != 2)
            continue;
        const std::string& a = b.left.segments[0];
        const std::string& c = b.right.segments[0];
        if (a == c) {
            self_bound.put(a, true);
            continue;
        }
        const auto da = direction(b.left);
        const auto dc = direction(b.right);
        // A key in the directions table names a declared instance, so both nodes exist.
        if (!da || !dc || *da == *dc)
            continue;
        const std::uint32_t from = *node_of.find(*da == syntax::PortDirection::Requires ? a : c);
        const std::uint32_t to = *node_of.find(*da == syntax::PortDirection::Requires ? c : a);
        successors[from].push_back(to);
    }
    const std::vector<bool> cyclic = nodes_on_cycles(successors);

    OrderedMap<syntax::SrcLoc, std::string_view> last_loc;
    for (const syntax::InstanceDecl& inst : body.instances)
        last_loc.put(inst.name, inst.loc);
    for (const syntax::InstanceDecl& inst : body.instances) {
        if (!self_bound.contains(inst.name) && !cyclic[*node_of.find(inst.name)])
            continue;
        if (auto at = present_loc(*last_loc.find(inst.name)))
            push_error(ctx.diagnostics, *at,
                       fmt::format("instance `{}' is in a cyclic binding", inst.name));
    }
}

} // namespace corvane::frontend::check::detail
