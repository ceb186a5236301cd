/*
 * Answers lookup questions for the cascade by walking its routes, leaves, states and walks and
 * collecting lists or a single match. The functions share no state and leave the caller's data
 * unchanged. A list follows the order of the container walked, except where port names are sorted.
 * Entries that do not apply are skipped silently, so an empty result means that nothing matched; a
 * leaf model fetched with at() throws when it is missing.
 */
#include "replay/cascade/detail/helpers.h"

#include "model/core.h"
#include "model/state.h"
#include "model/value.h"
#include "replay/cascade/detail/leaf_checks.h"
#include "replay/labels.h"
#include "replay/verdict_locations.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <ranges>

namespace corvane::replay::cascade::detail {

namespace {

std::string joined_interface_name(const frontend::syntax::Port& port) {
    return fmt::format("{}", fmt::join(port.interface.segments, "."));
}

} // namespace

// The text is split and the key is kept whole. With names {a: "x.y", b: "z"} and keys {b}, both
// come back: a for its dot, b because its key is listed. Without keys only a does.
std::vector<DottedName> split_dotted_values(const std::map<std::string, std::string>& names,
                                            const std::set<std::string>& keys) {
    std::vector<DottedName> out;
    for (const auto& [key, text] : names)
        if (text.find('.') != std::string::npos || keys.contains(key))
            out.push_back({split_at_dots(text), key});
    return out;
}

std::vector<OpenProvidesPort> unbound_provides_ports(const compose::FlatSystem& flat) {
    std::vector<OpenProvidesPort> out;
    for (const auto& [leaf, context] : flat.leaves)
        for (const frontend::syntax::Port& port : context.context.core->model_decl.ports) {
            if (port.direction != frontend::syntax::PortDirection::Provides)
                continue;
            // A port counts as open when it has no route at all, or when its route leads to the
            // outer port "*". A route to another leaf or to a named outer port binds it.
            const compose::RouteTarget* route = flat.route(leaf, port.name);
            const compose::RouteTarget::External* external = route ? route->external() : nullptr;
            if (route && !(external && external->outer_port == "*"))
                continue;
            out.push_back({leaf, port.name, joined_interface_name(port)});
        }
    return out;
}

// Puts the leaf's name in place of whatever follows the marker text; a line without the marker
// comes back unchanged.
std::string queue_owner_named(std::string line, std::string_view leaf) {
    constexpr std::string_view text = "queue-full in component ";
    const std::size_t at = line.rfind(text);
    if (at == std::string::npos)
        return line;
    // The cut falls just after the last marker, so the old name and all text behind it go, while a
    // location in front of the marker stays.
    line.resize(at + text.size());
    line += leaf;
    return line;
}

// Gives at most one line for each entry of `leaves`, in that order. A leaf without a model, or one
// in whose ports no modal handler is found, adds nothing.
std::vector<std::string>
queue_full_lines(const std::vector<std::string>& leaves,
                 const std::map<std::string, model::ModelContext>& leaf_models) {
    std::vector<std::string> out;
    for (const std::string& leaf : leaves) {
        auto it = leaf_models.find(leaf);
        if (it == leaf_models.end())
            continue;
        if (auto found = find_modal_handler_loc(it->second.model().ports))
            out.push_back(fmt::format("{}: error: queue-full in component {}",
                                      model::location_text(found->first), leaf));
    }
    return out;
}

// A leaf's state in `first` hides the one in `second`; a leaf in neither is skipped. Entries come
// out in leaf order, then in queue order, without the name of their leaf.
std::vector<model::DeferredBlock>
matching_pending_entries(const std::vector<std::string>& leaves,
                         const std::map<std::string, model::StateRecord>& first,
                         const std::map<std::string, model::StateRecord>& second,
                         const std::map<std::string, model::ModelContext>& leaf_models) {
    std::vector<model::DeferredBlock> out;
    for (const std::string& leaf : leaves) {
        auto status = first.find(leaf);
        if (status == first.end()) {
            status = second.find(leaf);
            if (status == second.end())
                continue;
        }
        // The queue and the slot values must come from the same decoded state, as each entry is
        // tested against the values that stand beside it.
        const model::DecodedState decoded =
            model::decode_state(leaf_models.at(leaf).model(), status->second.view());
        for (const model::DeferredBlock& entry : decoded.defer_queue)
            if (deferred_block_still_matches(entry, decoded.slot_values))
                out.push_back(entry);
    }
    return out;
}

std::vector<InstanceProvidesPort> instance_provides_port_names(const model::ModelContext& system) {
    const model::ModelCore& core = system.model();
    std::vector<InstanceProvidesPort> out;
    for (std::size_t s = 0; s < core.slots.size(); ++s) {
        const model::VariableSlot& slot = core.slots[s];
        // The index test must come before slot_port_maps[s] is read below, since that table may be
        // shorter than the slots. The path needs two segments because the first is dropped: {top,
        // a, b} with port p gives "a.b.p".
        if (!slot.arms.empty() || slot.path.size() < 2 || s >= core.slot_port_maps.size())
            continue;
        const std::string prefix =
            fmt::format("{}", fmt::join(slot.path.begin() + 1, slot.path.end(), "."));
        // The port table is a hash map: its keys in byte order.
        std::vector<std::pair<std::string, model::PortIndex>> ports;
        for (const auto& [name, index] : core.slot_port_maps[s])
            ports.emplace_back(std::string(name), index);
        std::sort(ports.begin(), ports.end());
        for (const auto& [name, index] : ports) {
            const model::ModelPort& port = core.ports.at(index);
            if (port.direction == frontend::syntax::PortDirection::Provides)
                out.push_back({fmt::format("{}.{}", prefix, name), port.interface_name});
        }
    }
    return out;
}

// Each result names the target leaf and its inner port first, then the leaf and port of the
// route's key. Routes that lead out of the leaves are left out.
std::vector<CrossLeafRoute> cross_leaf_routes(const RouteMap& routes) {
    std::vector<CrossLeafRoute> out;
    for (const auto& [key, route] : routes)
        if (const Route::Leaf* leaf = route.leaf())
            out.push_back({leaf->inst, leaf->inner_port, key.first, key.second});
    return out;
}

// The pairs compare by side first and position second: provides 0, other roles 1, requires 2. With
// `start` 3, a requires lifeline at index 1 gets {2, 4}. When two lifelines have the same joined
// path, the later one replaces the earlier.
LifelineOrder index_ports_by_name(const std::vector<Lifeline>& lifelines, std::size_t start) {
    LifelineOrder out;
    for (std::size_t i = 0; i < lifelines.size(); ++i) {
        const Lifeline& l = lifelines[i];
        const int side = l.role == LifelineRole::Provides ? 0
                         : l.role == LifelineRole::Requires ? 2
                                                            : 1;
        out.insert_or_assign(fmt::format("{}", fmt::join(l.path, ".")),
                             std::pair{side, i + start});
    }
    return out;
}

// Searches backwards from an outer port to the key that leads there. The first match in map order
// wins.
std::optional<RouteKey> find_external_route(const RouteMap& routes, std::string_view outer_port) {
    for (const auto& [key, route] : routes)
        if (const Route::External* external = route.external();
            external && external->outer_port == outer_port)
            return key;
    return std::nullopt;
}

std::vector<PendingRequiresStep>
pending_requires_out_steps(const std::map<std::string, LeafWalk>& walks,
                           const std::map<std::string, model::ModelContext>& leaf_models) {
    std::vector<PendingRequiresStep> out;
    for (const auto& [leaf, walk] : walks) {
        // A walk whose position has reached the end has no next hop, and its label must not be
        // read.
        if (walk.pos >= walk.hops.size())
            continue;
        const model::ModelContext& ctx = leaf_models.at(leaf);
        const std::string& label = walk.hops[walk.pos].label;
        const std::size_t dot = label.find('.');
        if (dot == std::string::npos || !label_is_requires_return(ctx, label))
            continue;
        // Only the first dot separates the port, so "p.q.e" gives "p" and "q.e".
        out.push_back({leaf, label.substr(0, dot), label.substr(dot + 1)});
    }
    return out;
}

// Finds the route whose outer port is a whole dotted prefix of `name`, and returns the prefix
// length so that the caller can cut the rest off.
std::optional<SutPrefixedRoute> find_sut_prefixed(const RouteMap& routes, std::string_view name) {
    for (const auto& [key, route] : routes) {
        const Route::External* external = route.external();
        if (!external)
            continue;
        const std::string& outer = external->outer_port;
        // The length test keeps name[outer.size()] in range, and the dot test stops a match inside
        // a segment. Outer port "sut.p" fits "sut.p.e" with length 5, but not "sut.port.e", where
        // index 5 holds 'o'.
        if (outer.size() >= 4 && outer.starts_with("sut.") && name.size() > outer.size() &&
            name.starts_with(outer) && name[outer.size()] == '.')
            return SutPrefixedRoute{key, outer.size()};
    }
    return std::nullopt;
}

} // namespace corvane::replay::cascade::detail
