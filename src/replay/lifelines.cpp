/*
 * Builds the column list of a trace: the model's provides ports, the "sut" column with any nested
 * instances, then its requires ports. For a system, instances are first ranked by the binding
 * graph, then walked depth first, so the columns of a nested system stand directly after its own.
 * Both steps turn an instance's component name into a declaration through the model's component
 * table, and a name found nowhere still gets a column. The context is only read, and lifelines are
 * appended to the caller's vector.
 */
#include "replay/lifelines.h"

#include "model/core.h"
#include "replay/detail/lookup.h"

#include <algorithm>

namespace corvane::replay {

namespace {

using frontend::syntax::PortDirection;

// The part of a dotted name before its last "." (none without one).
std::optional<std::string> name_space(std::string_view name) {
    // "a.b.C" gives "a.b", while ".C" gives an empty string rather than nothing, which is why
    // callers also test for emptiness.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    return std::string(name.substr(0, dot));
}

// An instance's component type: its declaration (if any) and the name its column shows.
struct ResolvedType {
    // Points into the model's component table and is not owned; null when neither form of the name
    // is declared.
    const frontend::syntax::ComponentDecl* decl = nullptr;
    std::string raw;
    std::string display;
};

// Looks the name up as written first, then with the model's own namespace in front. In model
// "demo.Sys", type "Pump" is tried as "Pump" and then as "demo.Pump"; a name that already has a
// dot is never prefixed. The display name becomes the qualified form whenever that form is
// declared, even if the declaration came from the name as written.
ResolvedType resolve_type(const model::ModelContext& ctx,
                          const frontend::syntax::CompoundName& type) {
    const model::ModelCore& core = ctx.model();
    ResolvedType out;
    out.raw = detail::join_with(type.segments, ".");
    out.display = out.raw;
    if (core.components.empty())
        return out;
    std::string qualified = out.raw;
    if (auto ns = name_space(core.model_decl.name);
        ns && !ns->empty() && out.raw.find('.') == std::string::npos)
        qualified = *ns + "." + out.raw;
    out.decl = core.components.find(out.raw);
    if (!out.decl)
        out.decl = core.components.find(qualified);
    if (core.components.find(qualified))
        out.display = qualified;
    return out;
}

std::vector<std::string> child(const std::vector<std::string>& path, const std::string& name) {
    std::vector<std::string> out = path;
    out.push_back(name);
    return out;
}

LifelineRole own_role(PortDirection d) {
    return d == PortDirection::Provides ? LifelineRole::Provides : LifelineRole::Requires;
}

// Used for the ports of foreign components, whose columns take the other side's role: a provides
// port is drawn as `Requires`.
LifelineRole opposite_role(PortDirection d) {
    return d == PortDirection::Provides ? LifelineRole::Requires : LifelineRole::Provides;
}

// The levels of the instances: each instance one deeper than the deepest instance requiring it.
// A cyclic binding (reachable with the checks skipped) would raise levels for ever: the passes
// stop after as many as there are instances.
std::vector<std::pair<std::size_t, std::uint64_t>>
instance_levels(const model::ModelContext& ctx, const frontend::syntax::SystemBody& system) {
    const auto& instances = system.instances;
    std::vector<std::pair<std::size_t, std::uint64_t>> order;
    for (std::size_t i = 0; i < instances.size(); ++i)
        order.emplace_back(i, 0);
    std::vector<const frontend::syntax::BindingDecl*> provided;
    for (std::size_t pass = 0; pass < instances.size(); ++pass) {
        bool changed = false;
        // Raising an instance erases and reinserts entries in `order`, so the walk needs a copy.
        // The copied level is still current, because an instance is raised only at its own turn.
        // The requirers below are read from the live `order`, so a raise made earlier in this pass
        // already counts.
        const auto snapshot = order;
        for (const auto& [x, level] : snapshot) {
            provided.clear();
            for (const frontend::syntax::BindingDecl& b : system.bindings)
                if (binding_attaches(b, instances[x], ctx, PortDirection::Provides))
                    provided.push_back(&b);
            if (provided.empty())
                continue;
            // Stays empty when no instance requires these bindings, for example when the other end
            // is a port of the system itself; the instance then keeps its level.
            std::optional<std::uint64_t> deepest;
            for (const auto& [y, y_level] : order)
                for (const frontend::syntax::BindingDecl* b : provided)
                    if (binding_attaches(*b, instances[y], ctx, PortDirection::Requires)) {
                        deepest = std::max(deepest.value_or(0), y_level);
                        break;
                    }
            // Levels only rise. If A requires B and B requires C, the first pass gives A 0, B 1
            // and C 2, and the second changes nothing and ends the loop.
            if (!deepest || level >= *deepest + 1)
                continue;
            std::erase_if(order, [x = x](const auto& p) { return p.first == x; });
            // Going to the front decides the order among equals, since the final sort is stable:
            // if A requires both B and C, C is raised last and the result is A, C, B.
            order.insert(order.begin(), {x, *deepest + 1});
            changed = true;
        }
        if (!changed)
            break;
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return order;
}

} // namespace

std::string lifeline_interface_name(const model::ModelContext& ctx,
                                    const frontend::syntax::Port& port) {
    // A header is drawn even for a context whose maps point past its ports: the declared name.
    const model::ModelCore& core = ctx.model();
    // The outer index is asked first. An empty map or a missing name passes on to the next one,
    // but an index past the ports ends the search and leaves the declared name.
    for (const auto* map : {&core.outer_port_index, &core.port_index}) {
        if (map->empty())
            continue;
        auto it = map->find(port.name);
        if (it == map->end())
            continue;
        if (it->second < core.ports.size())
            return core.ports[it->second].interface_name;
        break;
    }
    return detail::join_with(port.interface.segments, ".");
}

bool binding_attaches(const frontend::syntax::BindingDecl& binding,
                      const frontend::syntax::InstanceDecl& instance,
                      const model::ModelContext& ctx, PortDirection direction) {
    // Only an end of exactly two segments, "instance.port", can match, so a binding end that names
    // a port of the system itself is skipped. When the port has the other direction, or the type
    // is undeclared, the second end still gets its turn.
    for (const frontend::syntax::CompoundName* end : {&binding.left, &binding.right}) {
        if (end->segments.size() != 2 || end->segments[0] != instance.name)
            continue;
        const ResolvedType type = resolve_type(ctx, instance.component);
        if (!type.decl)
            continue;
        for (const frontend::syntax::Port& p : type.decl->ports)
            if (p.name == end->segments[1]) {
                if (p.direction == direction)
                    return true;
                break;
            }
    }
    return false;
}

void system_instance_lifelines(const model::ModelContext& ctx,
                               const frontend::syntax::SystemBody& system,
                               const std::vector<std::string>& path, std::vector<Lifeline>& out) {
    // Depth first without recursion (systems nest up to a thousand deep): a nested system's
    // instances follow its own lifeline. `at` is the path of the instance at hand.
    struct Level {
        const frontend::syntax::SystemBody* system;
        std::vector<std::pair<std::size_t, std::uint64_t>> order;
        std::size_t next = 0;
    };
    // While an instance is handled, `at` ends in its name. A leaf takes the name off at the end of
    // its turn, but a nested system leaves it on until its level is finished.
    std::vector<std::string> at = path;
    std::vector<Level> levels;
    levels.push_back({&system, instance_levels(ctx, system)});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.order.size()) {
            levels.pop_back();
            // The outermost level has no name of its own on `at`, only the caller's `path`, so
            // nothing is removed for it.
            if (!levels.empty())
                at.pop_back();
            continue;
        }
        // The cursor moves on before any nested level is pushed, because the push may reallocate
        // `levels` and invalidate `level`. `instance` lies in the system body and is not affected.
        const frontend::syntax::InstanceDecl& instance =
            level.system->instances[level.order[level.next++].first];
        at.push_back(instance.name);
        const ResolvedType type = resolve_type(ctx, instance.component);
        if (!type.decl) {
            out.push_back({at, type.raw, LifelineRole::Component});
        } else if (const auto* inner =
                       std::get_if<frontend::syntax::SystemBody>(&type.decl->body.kind)) {
            out.push_back({at, type.display, LifelineRole::System});
            levels.push_back({inner, instance_levels(ctx, *inner)});
            continue;
        } else if (detail::decl_members(*type.decl).empty()) {
            // A component without members is drawn as foreign, with a column for every port:
            // injected ones before its own column, the others after it. Undotted interface names
            // take the namespace of the displayed type, so "IPump" under "demo.Pump" shows as
            // "demo.IPump".
            const std::optional<std::string> ns = name_space(type.display);
            auto port_line = [&](const frontend::syntax::Port& p) {
                std::string name = detail::join_with(p.interface.segments, ".");
                if (ns && !ns->empty() && name.find('.') == std::string::npos)
                    name = *ns + "." + name;
                out.push_back({child(at, p.name), std::move(name), opposite_role(p.direction)});
            };
            for (const frontend::syntax::Port& p : type.decl->ports)
                if (p.injected)
                    port_line(p);
            out.push_back({at, type.display, LifelineRole::Foreign});
            for (const frontend::syntax::Port& p : type.decl->ports)
                if (!p.injected)
                    port_line(p);
        } else {
            // A component with members shows only its injected ports, after its own column, with
            // their own role and the interface name as declared.
            out.push_back({at, type.display, LifelineRole::Component});
            for (const frontend::syntax::Port& p : type.decl->ports)
                if (p.injected)
                    out.push_back({child(at, p.name), detail::join_with(p.interface.segments, "."),
                                   own_role(p.direction)});
        }
        at.pop_back();
    }
}

std::vector<Lifeline> trace_lifelines(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    std::vector<Lifeline> out;
    for (const frontend::syntax::Port& p : core.model_decl.ports)
        if (p.direction == PortDirection::Provides)
            out.push_back({{p.name}, lifeline_interface_name(ctx, p), LifelineRole::Provides});
    if (core.is_interface) {
        out.push_back({{"sut"}, core.model_decl.name, LifelineRole::Interface});
    } else if (const auto* system =
                   std::get_if<frontend::syntax::SystemBody>(&core.model_decl.body.kind)) {
        out.push_back({{"sut"}, core.model_decl.name, LifelineRole::System});
        // Instance paths start with "sut", so instance "a" gets the path (sut, a).
        system_instance_lifelines(ctx, *system, {"sut"}, out);
    } else {
        out.push_back({{"sut"}, core.model_decl.name, LifelineRole::Component});
    }
    for (const frontend::syntax::Port& p : core.model_decl.ports)
        if (p.direction == PortDirection::Requires)
            out.push_back({{p.name}, lifeline_interface_name(ctx, p), LifelineRole::Requires});
    return out;
}

} // namespace corvane::replay
