/*
 * Replaces a group of leaves by one composite leaf that stands for them in the rest of the system,
 * so a large product can be built in stages. `hier_fold` drives it: checks on the routes may
 * refuse the group, `build_sub_lts` cuts out its routes and names the ports on its edge,
 * `search_tables` explores the group alone, `check_rtc_complete` turns that product into a leaf,
 * and `fold_tables` rewires the system around it. The boundary names tie these steps together, so
 * each has to use the same ones. `system_tables` supplies the starting tables and `compose_tables`
 * searches whatever tables are left.
 */
#include "compose/detail/fold.h"

#include "compose/detail/compress.h"
#include "compose/detail/debug_line.h"
#include "lib/failure.h"
#include "lib/utf8.h"
#include "lts/successors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace corvane::compose::detail {

namespace {

// The pointer leads into `leaf`'s own port list, so it holds only as long as that list is neither
// changed nor moved. Null means the leaf has no port of that name, which callers take as a reason
// to skip or give up.
const LeafPortInfo* find_port(const StrategyLeaf& leaf, std::string_view name) {
    for (const LeafPortInfo& p : leaf.iface.ports)
        if (p.name == name)
            return &p;
    return nullptr;
}

// A composite has no state record of its own, so the id in the group's product serves as one, a
// single 32-bit word long. Storing and looking up a resting state both go through here, which
// keeps the two forms equal.
std::vector<std::uint32_t> composite_key(std::uint64_t s) {
    CRV_ASSERT(s <= UINT32_MAX, "sub-LTS state {} does not fit a composite key", s);
    return {static_cast<std::uint32_t>(s)};
}

} // namespace

// Leaf "a.b" with port "p" gives "__b_a_b_p". The mapping is not one to one: leaf "a_b" with port
// "p", or leaf "a" with port "b_p", gives the same name, which is why `build_sub_lts` watches for
// collisions.
std::string boundary_name(std::string_view leaf, std::string_view port) {
    std::string flat(leaf);
    std::replace(flat.begin(), flat.end(), '.', '_');
    return fmt::format("__b_{}_{}", flat, port);
}

// Sorts the routes that start in the group into three cases: already external, which stay and
// become boundary ports under their outer name; between two members, which stay internal; and to a
// leaf outside, which are cut and turned into external routes under a boundary name.
SubLtsTables build_sub_lts(const std::map<LeafPort, RouteTarget>& routes,
                           const std::set<std::string>& group) {
    SubLtsTables out;
    auto add_boundary = [&](const std::string& name, const LeafPort& key, bool leaf_outside) {
        // Both owners of a doubly used name have to be read before the entry is overwritten below.
        // Only the first collision is kept; the tables are still filled to the end, and the caller
        // has to look at `collision` before using them.
        const auto [it, inserted] = out.boundary_ports.try_emplace(name, key);
        if (!inserted && !out.collision)
            out.collision = BoundaryCollision{it->second, key, name};
        it->second = key;
        out.boundary.push_back({name, key.first, key.second, leaf_outside});
    };
    // The route map is ordered by (leaf, port), bytewise: the order the boundary is listed in.
    for (const auto& [key, target] : routes) {
        // The source of the route decides: a binding recorded only from the outside leaf's side
        // adds no boundary port here.
        if (!group.contains(key.first))
            continue;
        if (const RouteTarget::External* to = target.external()) {
            out.routes.emplace(key, target);
            add_boundary(to->outer_port, key, false);
        } else if (group.contains(target.leaf()->inst)) {
            out.routes.emplace(key, target);
        } else {
            // With "a.b" in the group and "c" outside, a route from ("a.b", "p") to "c" becomes
            // one to the external port "__b_a_b_p". The group's product then shows the events of
            // that port instead of running "c", and `leaf_outside` tells it apart from a real
            // outer port.
            const std::string name = boundary_name(key.first, key.second);
            out.routes.emplace(key, RouteTarget{RouteTarget::External{name, 0, false, true}});
            add_boundary(name, key, true);
        }
    }
    return out;
}

// Builds the composite in two halves: its interface from the members' ports under their boundary
// names, and its transitions by cutting the group's product into one fragment per resting state.
// Gives nothing when the boundary is empty or names a leaf or port that `leaves` lacks.
std::optional<StrategyLeaf> check_rtc_complete(const search::SearchLts& sub,
                                               std::span<const std::uint64_t> stable,
                                               std::span<const BoundaryPort> boundary,
                                               const std::map<std::string, StrategyLeaf>& leaves,
                                               bool debug,
                                               const std::map<LeafPort, bool>& modal_taus) {
    if (boundary.empty() || leaves.empty() || !leaves.contains(boundary.front().leaf))
        return std::nullopt;
    StrategyLeaf out;
    std::vector<std::string> provides_in;
    std::vector<LeafPortInfo> stand_ins;
    for (const BoundaryPort& b : boundary) {
        const auto leaf = leaves.find(b.leaf);
        if (leaf == leaves.end())
            return std::nullopt;
        const LeafPortInfo* port = find_port(leaf->second, b.port);
        if (!port)
            return std::nullopt;
        // Direction, events and the remaining flags carry over from the member's port; the name
        // and `modal_tau` are what the composite sets anew.
        LeafPortInfo renamed = *port;
        renamed.name = b.name;
        // The group's product left out the internal step before the port's modal events: the
        // composite shows it where the member would have.
        const auto tau = modal_taus.find(LeafPort{b.leaf, b.port});
        renamed.modal_tau = tau != modal_taus.end() && tau->second;
        const bool sends =
            std::any_of(port->events.begin(), port->events.end(), [](const auto& event) {
                return event.second == frontend::syntax::EventDirection::Out;
            });
        if (b.leaf_outside && port->direction == frontend::syntax::PortDirection::Provides &&
            sends && !port->at_once) {
            LeafPortInfo stand_in = *port;
            stand_in.name = at_once_port_name(b.name);
            stand_in.at_once = true;
            stand_ins.push_back(std::move(stand_in));
        }
        out.iface.ports.push_back(std::move(renamed));
        if (port->direction == frontend::syntax::PortDirection::Provides)
            for (const auto& [event, direction] : port->events)
                if (direction == frontend::syntax::EventDirection::In)
                    provides_in.push_back(fmt::format("{}.{}", b.name, event));
    }
    out.iface.ports.insert(out.iface.ports.end(), std::make_move_iterator(stand_ins.begin()),
                           std::make_move_iterator(stand_ins.end()));
    // This list feeds nothing but the debug line; sorting it and dropping duplicates keeps that
    // line independent of the boundary's order.
    std::sort(provides_in.begin(), provides_in.end());
    provides_in.erase(std::unique(provides_in.begin(), provides_in.end()), provides_in.end());
    // Transitions by source, in the sub-LTS's order.
    const lts::SuccessorIndex by_source(sub.transitions, sub.num_states);

    // Every stable state of the group's product is one at which the group rests between two
    // steps, whichever of its ports the next one starts at: one that only a requires port or a
    // spontaneous event leaves is one too, or its step would run on inside another's.
    std::vector<std::uint64_t> complete;
    // `is_complete` below is indexed by these ids and has `num_states` entries, so an id past the
    // end must be dropped here.
    for (const std::uint64_t s : stable)
        if (s < sub.num_states)
            complete.push_back(s);
    // Fixes the order in which resting states are stored and their fragments added.
    // `add_expansion` is called without naming a state, so both loops below have to walk
    // `complete` in this same order.
    std::sort(complete.begin(), complete.end());
    if (debug) {
        std::string line = fmt::format("[rtc] stable={} rtc_complete={} provides_in={{",
                                       stable.size(), complete.size());
        for (std::size_t i = 0; i < provides_in.size(); ++i) {
            if (i > 0)
                line += ", ";
            lib::append_quoted_bytes(line, provides_in[i]);
        }
        line += "}\n";
        detail::write_debug_line(line);
    }

    // One fragment per resting state, in ascending order: everything from it up to the next
    // resting states. Its own state is local 0, the rest in order of first appearance.
    std::vector<bool> is_complete(sub.num_states, false);
    // All resting states are stored before the first fragment is built, because a fragment can end
    // in a state with a higher id, and `local_of` looks that state up in `out.lts`.
    for (const std::uint64_t s : complete) {
        is_complete[s] = true;
        out.lts.states.insert(composite_key(s));
    }
    std::unordered_map<std::uint64_t, std::uint32_t> local;
    std::vector<LeafStateIndex> locals;
    std::vector<LeafEdge> edges;
    std::vector<std::uint64_t> stack;
    std::unordered_set<std::uint64_t> visited;
    for (const std::uint64_t r : complete) {
        local.clear();
        locals.clear();
        edges.clear();
        // Seeding `visited` with the start is enough for the walk: it follows states that are not
        // resting, and `visited` keeps a cycle among those from being expanded twice.
        visited = {r};
        stack = {r};
        // Numbers a state at its first appearance and records in `locals` which leaf state it is,
        // or `no_leaf_state` for one in the middle of a step. Take resting states 2 and 7 with 2
        // -x-> 3 -y-> 7: in the fragment of 2 they become locals 0, 1 and 2, state 3 is marked
        // `no_leaf_state`, and the edges are (0, 1, x) and (1, 2, y).
        auto local_of = [&](std::uint64_t s) {
            const auto [it, inserted] =
                local.try_emplace(s, static_cast<std::uint32_t>(locals.size()));
            if (inserted)
                locals.push_back(is_complete[s] ? *out.lts.find(composite_key(s)) : no_leaf_state);
            return it->second;
        };
        // Called for its effect: it claims number 0 for the start even when no transition leaves
        // it. `callee_sends_back` relies on local 0 being the state the fragment starts from.
        local_of(r);
        while (!stack.empty()) {
            const std::uint64_t u = stack.back();
            stack.pop_back();
            for (const lts::Transition& t : by_source.transitions(sub.transitions, u)) {
                const std::uint32_t source = local_of(t.source);
                edges.push_back({source, local_of(t.target), t.label});
                // A resting target ends the fragment there, and that includes a way back to the
                // start. What happens after it belongs to that state's own fragment.
                if (!is_complete[t.target] && visited.insert(t.target).second)
                    stack.push_back(t.target);
            }
        }
        out.lts.add_expansion(edges, locals);
    }
    // A member's deferred blocks are steps of the composite that begin with "<defer>", which
    // ends the settling of a state whatever its count.
    out.iface.deferred_blocks.assign(out.lts.size(), 0);
    // The initial state of the group's product has to be one of its stable states, since the
    // lookup is used without a check.
    out.initial = *out.lts.find(composite_key(sub.initial));
    return out;
}

// The cache lists leaves by position and the flattened system holds them by path; this joins the
// two into one table by path, which is the form the folding works on.
SystemTables system_tables(const FlatSystem& flat, const LeafCache& cache) {
    SystemTables out;
    for (std::size_t i = 0; i < cache.leaf_paths.size(); ++i) {
        const std::string& path = cache.leaf_paths[i];
        const LeafContext& context = flat.leaves.at(path);
        StrategyLeaf leaf;
        leaf.lts = cache.leaves[i];
        leaf.iface = leaf_interface(context.context, leaf.lts);
        // The starting state is found by its record, so it must be in the form the cache stores.
        // After compression that is the representative, not the state first captured.
        const std::optional<LeafStateIndex> initial = leaf.lts.find(context.initial_state.view());
        CRV_ASSERT(initial.has_value(), "the initial state of leaf {} is not in its cache", path);
        leaf.initial = *initial;
        out.leaves.emplace(path, std::move(leaf));
    }
    // Routes and outer ports are copied, so later folds rewrite these tables and leave `flat` as
    // it was.
    out.routes = flat.routes;
    out.outer_ports = flat.outer_ports;
    return out;
}

// Lays the tables out in the parallel lists the product search expects and runs it. `why` and
// `modal_taus` are optional outputs, but a non-null `modal_taus` also changes the search: it marks
// the product as that of a group.
std::optional<ProductLts> search_tables(const SystemTables& tables,
                                        const InterfaceTables& interface_tables,
                                        std::uint64_t workers, bool debug, StepFailure* why,
                                        bool share_verdict_prefixes,
                                        std::map<LeafPort, bool>* modal_taus) {
    LeafCache cache;
    ProductInputs inputs;
    std::vector<LeafStateIndex> initial;
    // One pass fills all four lists, so position i means the same leaf in each of them, in path
    // order.
    for (const auto& [path, leaf] : tables.leaves) {
        cache.leaf_paths.push_back(path);
        cache.leaves.push_back(leaf.lts);
        inputs.interfaces.push_back(leaf.iface);
        initial.push_back(leaf.initial);
    }
    // The passthrough ports' idle states come after all leaf states in the row, in the order of
    // `passthrough_ports`; a row is laid out as leaves first, then ports.
    for (const PassthroughPort& port : interface_tables.passthrough_ports)
        initial.push_back(port.initial);
    cache.explored_states.resize(cache.leaves.size());
    // `inputs` holds pointers to the local cache and the caller's tables, so these have to stay in
    // place until the search and the second look at a failed state are done.
    inputs.cache = &cache;
    inputs.routes = &tables.routes;
    inputs.outer_ports = &tables.outer_ports;
    inputs.passthrough = &interface_tables.passthrough_ports;
    inputs.foreign_calls = &interface_tables.foreign_calls;
    inputs.group_product = modal_taus != nullptr;
    const ProductComposer composer(inputs);
    // Read from the composer before the search, so the answers are filled in even when the search
    // then fails.
    if (modal_taus)
        for (const auto& [path, leaf] : tables.leaves)
            for (const LeafPortInfo& port : leaf.iface.ports)
                (*modal_taus)[LeafPort{path, port.name}] =
                    composer.modal_tau(*composer.leaf_index(path), port.name);
    const std::unique_ptr<ProductStep> step = make_product_step(composer);
    ProductSearchOptions search;
    // A request for zero workers runs with one.
    search.workers = std::max<std::uint64_t>(workers, 1);
    search.debug = debug;
    search.share_verdict_prefixes = share_verdict_prefixes;
    std::optional<std::vector<std::uint32_t>> failed;
    // The row is copied into a vector of its own because it is needed after the search has
    // returned. Without `why` no hook is set, and a failure stays a bare empty result.
    if (why)
        search.on_failure = [&](std::uint64_t, ProductRow row) {
            failed.emplace(row.begin(), row.end());
        };
    std::optional<ProductLts> out = flat_product_bfs(*step, initial, search);
    // The default reason stands when no failing row was reported, or when the state's moves
    // succeed on this second attempt; otherwise the scratch space left by the failed attempt holds
    // the actual reason.
    if (!out && why) {
        // The state's moves again, alone, to say why they cannot be composed.
        *why = StepFailure::MissingExpansion;
        ProductScratch scratch;
        if (failed && !composer.successor_record(*failed, scratch))
            *why = ProductComposer::failure(scratch);
    }
    return out;
}

// Hands on the transition system alone; the list of stable states, which folding needs, is
// dropped.
std::optional<search::SearchLts> compose_tables(const SystemTables& tables,
                                                const InterfaceTables& interface_tables,
                                                std::uint64_t workers, bool debug) {
    // As on the default road, the runs of a step that end in verdicts share their prefixes.
    std::optional<ProductLts> product =
        search_tables(tables, interface_tables, workers, debug, nullptr, true);
    if (!product)
        return std::nullopt;
    return std::move(product->lts);
}

// `group`, `name` and `boundary` must be those the composite was built with, as routes are
// attached to its ports by name alone. Leaves outside the group are copied unchanged.
SystemTables fold_tables(const SystemTables& tables, const std::set<std::string>& group,
                         const std::string& name, std::span<const BoundaryPort> boundary,
                         StrategyLeaf composite) {
    SystemTables out;
    for (const auto& [path, leaf] : tables.leaves)
        if (!group.contains(path))
            out.leaves.emplace(path, leaf);
    // Added after the outside leaves, so a leaf that already has the name `name` would be
    // replaced.
    out.leaves.insert_or_assign(name, std::move(composite));
    std::map<LeafPort, std::string> boundary_of;
    for (const BoundaryPort& b : boundary)
        boundary_of.emplace(LeafPort{b.leaf, b.port}, b.name);
    std::set<std::string> stand_ins;
    for (const LeafPortInfo& p : out.leaves.at(name).iface.ports)
        if (p.at_once)
            stand_ins.insert(p.name);
    for (const auto& [key, target] : tables.routes) {
        if (group.contains(key.first)) {
            // A member's route survives if its port is on the boundary and now starts at the
            // composite: ("a", "p") to "c" becomes (`name`, "__b_a_p") to "c", with its original
            // target. Routes between members find no entry here and vanish, as the composite's
            // fragments already contain their effect.
            if (const auto b = boundary_of.find(key); b != boundary_of.end()) {
                out.routes.insert_or_assign(LeafPort{name, b->second}, target);
                // The port's at-once stand-in leads where it leads.
                if (const std::string at_once = at_once_port_name(b->second);
                    stand_ins.contains(at_once))
                    out.routes.insert_or_assign(LeafPort{name, at_once}, target);
            }
            continue;
        }
        // The opposite direction: an outside leaf bound to a member is turned to the composite and
        // keeps its binding index. If the member's port has no boundary entry, the name is
        // computed by the same rule that `build_sub_lts` uses.
        if (const RouteTarget::Leaf* to = target.leaf(); to && group.contains(to->inst)) {
            const auto b = boundary_of.find(LeafPort{to->inst, to->inner_port});
            out.routes.insert_or_assign(
                key,
                RouteTarget{RouteTarget::Leaf{
                    name,
                    b != boundary_of.end() ? b->second : boundary_name(to->inst, to->inner_port),
                    to->binding_idx}});
            continue;
        }
        out.routes.insert_or_assign(key, target);
    }
    for (const auto& [outer, leaf_port] : tables.outer_ports) {
        if (!group.contains(leaf_port.first)) {
            out.outer_ports.insert_or_assign(outer, leaf_port);
            continue;
        }
        // A port with an external route was listed under that route's outer name; one without a
        // boundary entry takes the name of the outer port that reaches it.
        const auto b = boundary_of.find(leaf_port);
        out.outer_ports.insert_or_assign(
            outer, LeafPort{name, b != boundary_of.end() ? b->second : outer});
    }
    return out;
}

// Looks for two different members joined by a path through outside leaves. With members g1 and g2
// and routes g1 to x, x to y and y to g2, the leaves x and y form one part, g1 is noted for it,
// and g2 then gives the result (g1, g2, through x). A part that touches a single member, however
// often, is no re-entry.
std::optional<GroupReentry> group_reentry(const std::map<LeafPort, RouteTarget>& routes,
                                          const std::set<std::string>& group) {
    // The leaves outside the group, joined into parts by their bindings to each other; then, per
    // part, the first member of the group bound to it.
    std::map<std::string, std::string> part; // leaf -> a leaf of its part (union-find)
    // The first loop climbs to the root, the second points each leaf on the way straight at it.
    // The leaf must already be in `part`, or `at` throws; the pass below enters each outside leaf
    // that occurs in a route between leaves.
    auto find = [&](std::string leaf) {
        std::string root = leaf;
        while (part.at(root) != root)
            root = part.at(root);
        while (part.at(leaf) != root)
            leaf = std::exchange(part.at(leaf), root);
        return root;
    };
    for (const auto& [key, target] : routes)
        if (const RouteTarget::Leaf* to = target.leaf())
            for (const std::string* leaf : {&key.first, &to->inst})
                if (!group.contains(*leaf))
                    part.try_emplace(*leaf, *leaf);
    for (const auto& [key, target] : routes)
        if (const RouteTarget::Leaf* to = target.leaf();
            to && !group.contains(key.first) && !group.contains(to->inst)) {
            const std::string a = find(key.first), b = find(to->inst);
            // The smaller path becomes the root, so a part is known by its bytewise smallest leaf
            // whatever order the bindings come in.
            if (a != b)
                part.at(std::max(a, b)) = std::min(a, b);
        }
    std::map<std::string, std::pair<std::string, std::string>> member_of_part; // -> (member, leaf)
    for (const auto& [key, target] : routes) {
        const RouteTarget::Leaf* to = target.leaf();
        // Keeps the routes with exactly one end in the group; the two lines below sort out which
        // end that is, as a binding may be recorded from either side.
        if (!to || group.contains(key.first) == group.contains(to->inst))
            continue;
        const std::string& member = group.contains(key.first) ? key.first : to->inst;
        const std::string& outside = group.contains(key.first) ? to->inst : key.first;
        const auto [it, fresh] = member_of_part.try_emplace(find(outside), member, outside);
        if (!fresh && it->second.first != member)
            return GroupReentry{std::min(it->second.first, member),
                                std::max(it->second.first, member), it->second.second};
    }
    return std::nullopt;
}

// Covers members' requires ports bound to a leaf outside. For each it asks whether the callee, in
// any of its states, can send an out event on that port after a call and before it rests again.
std::optional<CalleeSendsBack> callee_sends_back(const SystemTables& tables,
                                                 const std::set<std::string>& group) {
    for (const auto& [key, target] : tables.routes) {
        const RouteTarget::Leaf* to = target.leaf();
        const auto member = tables.leaves.find(key.first);
        const auto callee = to ? tables.leaves.find(to->inst) : tables.leaves.end();
        if (!group.contains(key.first) || !to || group.contains(to->inst) ||
            member == tables.leaves.end() || callee == tables.leaves.end())
            continue;
        const LeafPortInfo* own = find_port(member->second, key.second);
        const LeafPortInfo* port = find_port(callee->second, to->inner_port);
        if (!own || !port || own->direction != frontend::syntax::PortDirection::Requires)
            continue;
        // The labels are built with the callee's own port name, because they are compared with
        // edges of the callee's transitions, and interned so that the comparison is one of
        // numbers.
        std::unordered_set<std::uint32_t> calls, sends; // label ids of the callee's port
        for (const auto& [event, direction] : port->events)
            (direction == frontend::syntax::EventDirection::In ? calls : sends)
                .insert(lts::intern_label(fmt::format("{}.{}", port->name, event)).value);
        if (sends.empty())
            continue;
        // Each step of the callee that a call on the port starts, up to the states it rests in.
        const LeafLts& lts = callee->second.lts;
        for (LeafStateIndex s = 0; s < lts.size(); ++s) {
            const LeafExpansion e = lts.expansion(s);
            std::vector<bool> reached(e.local_states.size(), false);
            std::vector<std::uint32_t> todo;
            // Local 0 is the resting state itself, so these are the edges by which a call on this
            // port opens a step.
            for (const LeafEdge& edge : e.transitions)
                if (edge.source == 0 && calls.contains(edge.label.value) &&
                    edge.target < reached.size() && !reached[edge.target]) {
                    reached[edge.target] = true;
                    todo.push_back(edge.target);
                }
            while (!todo.empty()) {
                const std::uint32_t at = todo.back();
                todo.pop_back();
                // With 0 -call-> 1 -out-> 2 and only 2 at rest, the walk reaches 1 and finds the
                // out event. If 1 is at rest, the walk stops there, and an out event sent from it
                // later belongs to another step and does not count.
                if (e.local_states[at] != no_leaf_state)
                    continue; // at rest: the step is over
                for (const LeafEdge& edge : e.transitions) {
                    if (edge.source != at)
                        continue;
                    if (sends.contains(edge.label.value))
                        return CalleeSendsBack{key.first, to->inst};
                    if (edge.target < reached.size() && !reached[edge.target]) {
                        reached[edge.target] = true;
                        todo.push_back(edge.target);
                    }
                }
            }
        }
    }
    return std::nullopt;
}

// Needs both ends of the route in the group; the direction of the port does not matter. The first
// hit in (leaf, port) order is returned, so the message is the same on each run.
std::optional<LeafPort> queue_served_inside(const SystemTables& tables,
                                            const std::set<std::string>& group) {
    for (const auto& [key, target] : tables.routes) {
        const RouteTarget::Leaf* to = target.leaf();
        const auto member = tables.leaves.find(key.first);
        if (!to || !group.contains(key.first) || !group.contains(to->inst) ||
            member == tables.leaves.end())
            continue;
        const LeafPortInfo* port = find_port(member->second, key.second);
        if (port && port->external)
            return key;
    }
    return std::nullopt;
}

// Counts requires ports bound to a component without behaviour or to a leaf outside. An external
// port that leads to an outer port of the system is not reported.
std::optional<LeafPort> queue_fed_from_outside(const SystemTables& tables,
                                               const std::set<std::string>& group) {
    for (const auto& [key, target] : tables.routes) {
        const RouteTarget::External* ext = target.external();
        const RouteTarget::Leaf* to = target.leaf();
        const auto member = tables.leaves.find(key.first);
        if (!group.contains(key.first) || member == tables.leaves.end())
            continue;
        if (!(ext && ext->is_foreign) && !(to && !group.contains(to->inst)))
            continue;
        const LeafPortInfo* port = find_port(member->second, key.second);
        if (port && port->external && port->direction == frontend::syntax::PortDirection::Requires)
            return key;
    }
    return std::nullopt;
}

// On each refusal the caller gets the tables back as they were, with `interface_tables` untouched,
// since it is changed only once the composite exists. The reason goes to `report`, whose callbacks
// may each be unset.
SystemTables hier_fold(const SystemTables& tables, InterfaceTables& interface_tables,
                       const std::set<std::string>& group, const std::string& name,
                       const FoldOptions& options, const FoldReport& report) {
    auto unfolded = [&](const std::string& why) {
        if (report.unfolded)
            report.unfolded(why);
        return tables;
    };
    // These four checks read just the tables, so they come before the costly search of the group's
    // product.
    if (const std::optional<GroupReentry> r = group_reentry(tables.routes, group))
        return unfolded(
            fmt::format("a step can leave the group at {} and come back at {} through {}", r->first,
                        r->second, r->through));
    if (const std::optional<CalleeSendsBack> c = callee_sends_back(tables, group))
        return unfolded(fmt::format("{} calls {} outside the group, which sends out events back "
                                    "during the call",
                                    c->member, c->callee));
    if (const std::optional<LeafPort> q = queue_served_inside(tables, group))
        return unfolded(fmt::format("{}.{} is an external port that a member of the group serves: "
                                    "its queue's deliveries start at no port of the group",
                                    q->first, q->second));
    if (const std::optional<LeafPort> q = queue_fed_from_outside(tables, group))
        return unfolded(fmt::format("{}.{} is an external port that a device or a leaf outside "
                                    "the group feeds: its queue's deliveries start at no port of "
                                    "the group",
                                    q->first, q->second));
    SubLtsTables sub = build_sub_lts(tables.routes, group);
    if (sub.collision) {
        // Two ports under one name would be joined into one: the group stays as it is.
        if (report.collision)
            report.collision(sub.collision->first, sub.collision->second, sub.collision->name);
        return tables;
    }
    // The group as a small system of its own, with its boundary ports in the place of outer ports.
    // Paths in `group` that have no leaf are passed over.
    SystemTables inner;
    for (const std::string& path : group)
        if (const auto leaf = tables.leaves.find(path); leaf != tables.leaves.end())
            inner.leaves.emplace(path, leaf->second);
    inner.routes = sub.routes;
    inner.outer_ports = sub.boundary_ports;
    StepFailure why = StepFailure::None;
    std::map<LeafPort, bool> modal_taus;
    // The empty interface tables keep passthrough ports and foreign calls out of the group's
    // product; they take part later, when the folded tables are searched.
    std::optional<ProductLts> searched =
        search_tables(inner, {}, options.workers, options.debug, &why, true, &modal_taus);
    if (!searched && why == StepFailure::GroupAnswersEarly)
        return unfolded("a step of the group does not end where it answers a caller outside it");
    if (!searched && why == StepFailure::GroupEventOrder)
        return unfolded("a step of the group sends an out event out of it ahead of one that "
                        "stays inside");
    if (!searched)
        return unfolded("the group's own product cannot be composed");
    if (report.searched)
        report.searched(*searched);
    std::optional<StrategyLeaf> composite =
        check_rtc_complete(searched->lts, searched->stable_ids, sub.boundary, tables.leaves,
                           options.debug, modal_taus);
    if (!composite)
        return unfolded("the group has no port to the rest of the system");
    // Taken before minimisation replaces the transitions, so the report can show both sizes.
    const std::size_t analysed = composite->lts.size();
    // An unset `minimise` means yes; a callback that returns false keeps the composite as
    // analysed, and then `built` is not reported either.
    if (!options.minimise || options.minimise()) {
        // Resting states are stored in ascending sub-LTS id, the order the minimisation lists.
        CompressedLeaf minimised = minimise_sub_lts(composite->lts);
        // The starting index counts in the old numbering, so it is translated through the state
        // itself: old index, its representative, that state's record, and its index in the
        // minimised set. This has to happen before the old transitions are overwritten.
        const auto start = composite->lts.state(minimised.representative.at(composite->initial));
        composite->initial = *minimised.lts.find(start);
        composite->lts = std::move(minimised.lts);
        // The list holds one entry per state, so it has to shrink along with them.
        composite->iface.deferred_blocks.assign(composite->lts.size(), 0);
        if (report.built)
            report.built(analysed, searched->lts.num_states, composite->lts.size());
    }

    // Sums the members' own counts instead of counting leaves, so folds can nest: a composite of
    // three and a plain leaf counted as one give four.
    composite->iface.members = 0;
    for (const std::string& path : group)
        if (const auto leaf = tables.leaves.find(path); leaf != tables.leaves.end())
            composite->iface.members += leaf->second.iface.members;

    // A component without behaviour that calls into the group now calls the composite, on the
    // boundary port its callee's port became.
    for (ForeignCall& call : interface_tables.foreign_calls) {
        if (!group.contains(call.leaf))
            continue;
        // The lookup needs the old leaf and port, so both are replaced after it. The event and the
        // visible labels stay, and the call keeps its name in traces; a call whose port is not on
        // the boundary is left as it is.
        const auto b =
            std::find_if(sub.boundary.begin(), sub.boundary.end(), [&](const BoundaryPort& p) {
                return p.leaf == call.leaf && p.port == call.port;
            });
        if (b == sub.boundary.end())
            continue;
        call.port = b->name;
        call.leaf = name;
    }
    return fold_tables(tables, group, name, sub.boundary, std::move(*composite));
}

} // namespace corvane::compose::detail
