#include "compose/flatten.h"

#include "exec/behaviour.h"
#include "lts/label_table.h"
#include "lts/labels.h"
#include "model/checks.h"
#include "model/iface_lts.h"
#include "model/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <span>

namespace corvane::compose {

namespace {

using model::ModelContext;
using model::ModelCore;
using model::ModelPort;

// One side of a binding: an instance port (instance path, port) or an outer port of the system.
struct Endpoint {
    bool outer = false;
    std::string instance;
    std::string port;
};

Endpoint split_endpoint(const model::PathTable& paths, model::PathId endpoint) {
    if (paths.size(endpoint) < 2)
        return {true, {}, std::string(paths.last(endpoint))};
    return {false, std::string(paths.text(paths.parent(endpoint))),
            std::string(paths.last(endpoint))};
}

bool declared_by_selected_system(const model::PortBinding& b) {
    return b.scope == model::PathTable::empty;
}

bool is_wildcard(const model::PathTable& paths, model::PathId endpoint) {
    return paths.size(endpoint) > 0 && paths.last(endpoint) == "*";
}

// The instance list as flattening reads it: the leaf path of every entry, the first entry of
// each path, and the paths of the entries without behaviour.
class Instances {
  public:
    explicit Instances(const ModelCore& core) : core_(core) {
        for (std::size_t s = 0; s < core.slots.size(); ++s) {
            paths_.push_back(leaf_path_of(core.slots[s].path));
            first_.try_emplace(paths_.back(), s);
            if (core.slots[s].arms.empty())
                foreign_.insert(paths_.back());
        }
    }

    std::size_t size() const { return paths_.size(); }
    const std::string& path(std::size_t s) const { return paths_[s]; }
    bool is_foreign(const std::string& path) const { return foreign_.contains(path); }
    std::optional<std::size_t> first(const std::string& path) const {
        auto it = first_.find(path);
        return it == first_.end() ? std::nullopt : std::optional(it->second);
    }
    // The port `port` of the first entry of `path`, through that entry's port map.
    const ModelPort* port_of(const std::string& path, const std::string& port,
                             model::PortIndex* index = nullptr) const {
        auto s = first(path);
        if (!s || *s >= core_.slot_port_maps.size() || core_.slot_port_maps[*s].empty())
            return nullptr;
        const auto& map = core_.slot_port_maps[*s];
        auto it = map.find(port);
        if (it == map.end())
            return nullptr;
        if (index)
            *index = it->second;
        return &core_.ports[it->second];
    }

  private:
    const ModelCore& core_;
    std::vector<std::string> paths_;
    std::map<std::string, std::size_t> first_;
    std::set<std::string> foreign_;
};

// Step 1: a context per leaf. Instances of one component share one construction: a copy of a
// context is a fresh context of the same model.
lib::Result<void> build_leaves(FlatSystem& flat, const ModelContext& system,
                               const frontend::syntax::File& file,
                               const model::BuildOptions& build) {
    const ModelCore& core = *system.core;
    std::map<std::string, ModelContext> built;
    for (const model::VariableSlot& slot : core.slots) {
        if (slot.arms.empty())
            continue;
        auto known = built.find(slot.component_name);
        if (known == built.end()) {
            model::BuildResult ctx = model::build_model_context(file, slot.component_name, build);
            if (!ctx)
                return ctx.error();
            known = built.emplace(slot.component_name, std::move(ctx).value()).first;
        }
        ModelContext ctx = known->second;
        if (ctx.core->is_system)
            continue;
        ctx.model_path = system.model_path;
        ctx.queue_size = system.queue_size;
        ctx.queue_size_defer = system.queue_size_defer;
        ctx.queue_size_external = system.queue_size_external;
        model::reset_queues(ctx);
        model::StateRecord initial = model::capture_model_state(ctx);
        flat.leaves.insert_or_assign(leaf_path_of(slot.path),
                                     LeafContext{std::move(ctx), std::move(initial), {}});
    }
    return {};
}

// A provides port bound to the wildcard "*" of the system that declares the binding: it serves
// the injected requires ports of its interface in that system, at any depth below it.
struct InjectionProvider {
    std::vector<std::string> scope; // the declaring system's instance path below "sut"
    std::string interface_name;
    LeafPort port;
    bool leaf = false; // else a port of a component without behaviour
    std::uint64_t binding_idx = 0;
};

std::vector<InjectionProvider> injection_providers(const FlatSystem& flat, const ModelCore& core,
                                                   const Instances& instances) {
    std::vector<InjectionProvider> out;
    for (std::uint64_t i = 0; i < core.bindings.size(); ++i) {
        const model::PortBinding& b = core.bindings[i];
        const model::PathTable& paths = core.paths;
        if (is_wildcard(paths, b.left) == is_wildcard(paths, b.right))
            continue;
        const model::PathId star = is_wildcard(paths, b.left) ? b.left : b.right;
        const model::PathId other = is_wildcard(paths, b.left) ? b.right : b.left;
        // Only the system's own wildcard: "*" written in it, not "instance.*".
        if (paths.parent(star) != b.scope)
            continue;
        const std::vector<std::string> scope = paths.segments(b.scope);
        const Endpoint end = split_endpoint(paths, other);
        if (end.outer)
            continue;
        const bool leaf = flat.leaves.contains(end.instance);
        if (!leaf && !instances.is_foreign(end.instance))
            continue;
        const ModelPort* port = instances.port_of(end.instance, end.port);
        if (!port || port->direction != frontend::syntax::PortDirection::Provides)
            continue;
        out.push_back({scope, port->interface_name, LeafPort{end.instance, end.port}, leaf, i});
    }
    return out;
}

// Injected requires ports: each is bound, like a port bound to its peer, to the provider of its
// interface on the wildcard of the nearest system around its leaf (the first such binding when
// a system has several). The provider's own route answers the first port it serves. A port
// without a provider stays unbound.
void bind_injected_ports(FlatSystem& flat, const ModelCore& core, const Instances& instances) {
    const std::vector<InjectionProvider> providers = injection_providers(flat, core, instances);
    if (providers.empty())
        return;
    for (const auto& [path, leaf] : flat.leaves) {
        const auto slot = instances.first(path);
        if (!slot)
            continue;
        // The systems around the leaf: its instance path without "sut" and without itself.
        const std::vector<std::string>& instance_path = core.slots[*slot].path;
        if (instance_path.size() < 2)
            continue;
        const std::span<const std::string> around(instance_path.begin() + 1,
                                                  instance_path.end() - 1);
        for (const frontend::syntax::Port& p : leaf.context.core->model_decl.ports) {
            if (!p.injected || p.direction != frontend::syntax::PortDirection::Requires ||
                flat.routes.contains(LeafPort{path, p.name}))
                continue;
            const ModelPort* port = instances.port_of(path, p.name);
            if (!port)
                continue;
            const InjectionProvider* best = nullptr;
            for (const InjectionProvider& c : providers)
                if (c.interface_name == port->interface_name && c.scope.size() <= around.size() &&
                    std::equal(c.scope.begin(), c.scope.end(), around.begin()) &&
                    (!best || c.scope.size() > best->scope.size()))
                    best = &c;
            if (!best)
                continue;
            if (best->leaf) {
                flat.routes.emplace(LeafPort{path, p.name},
                                    RouteTarget{RouteTarget::Leaf{
                                        best->port.first, best->port.second, best->binding_idx}});
                flat.routes.try_emplace(
                    best->port, RouteTarget{RouteTarget::Leaf{path, p.name, best->binding_idx}});
            } else {
                flat.routes.emplace(LeafPort{path, p.name},
                                    RouteTarget{RouteTarget::External{
                                        fmt::format("{}.{}", best->port.first, best->port.second),
                                        best->binding_idx, true}});
            }
        }
    }
}

// Steps 2 to 5: routes and outer ports.
void build_routes(FlatSystem& flat, const ModelCore& core, const Instances& instances) {
    auto is_leaf = [&](const std::string& path) { return flat.leaves.contains(path); };
    // Step 2, direct bindings; a later binding of the same leaf port replaces an earlier one.
    // A binding to the wildcard names no peer: its provider serves injected ports (below).
    const model::PathTable& paths = core.paths;
    for (std::uint64_t i = 0; i < core.bindings.size(); ++i) {
        if (is_wildcard(paths, core.bindings[i].left) || is_wildcard(paths, core.bindings[i].right))
            continue;
        const Endpoint a = split_endpoint(paths, core.bindings[i].left);
        const Endpoint b = split_endpoint(paths, core.bindings[i].right);
        if (a.outer && b.outer)
            continue;
        if (a.outer || b.outer) {
            const Endpoint& outer = a.outer ? a : b;
            const Endpoint& inner = a.outer ? b : a;
            if (is_leaf(inner.instance)) {
                flat.outer_ports.insert_or_assign(outer.port, LeafPort{inner.instance, inner.port});
                flat.routes.insert_or_assign(
                    LeafPort{inner.instance, inner.port},
                    RouteTarget{RouteTarget::External{outer.port, i, false}});
            } else if (!instances.is_foreign(inner.instance)) {
                flat.unreached_outer_bindings.push_back(
                    {outer.port, inner.instance, inner.port, i});
            }
            continue;
        }
        if (is_leaf(a.instance) && is_leaf(b.instance)) {
            flat.routes.insert_or_assign(LeafPort{a.instance, a.port},
                                         RouteTarget{RouteTarget::Leaf{b.instance, b.port, i}});
            flat.routes.insert_or_assign(LeafPort{b.instance, b.port},
                                         RouteTarget{RouteTarget::Leaf{a.instance, a.port, i}});
        } else if (is_leaf(a.instance) != is_leaf(b.instance)) {
            const Endpoint& leaf = is_leaf(a.instance) ? a : b;
            const Endpoint& other = is_leaf(a.instance) ? b : a;
            if (instances.is_foreign(other.instance))
                flat.routes.insert_or_assign(
                    LeafPort{leaf.instance, leaf.port},
                    RouteTarget{RouteTarget::External{
                        fmt::format("{}.{}", other.instance, other.port), i, true}});
        }
    }

    // Step 3: the leaf ports bound to each junction port (a port of an instance that is neither
    // a leaf nor without behaviour, such as a nested system's), junction ports in the order of
    // their first binding.
    struct Entry {
        LeafPort leaf;
        std::uint64_t binding_idx;
    };
    std::map<LeafPort, std::size_t> junction_index;
    std::vector<std::vector<Entry>> junctions;
    for (std::uint64_t i = 0; i < core.bindings.size(); ++i) {
        if (is_wildcard(paths, core.bindings[i].left) || is_wildcard(paths, core.bindings[i].right))
            continue;
        const Endpoint a = split_endpoint(paths, core.bindings[i].left);
        const Endpoint b = split_endpoint(paths, core.bindings[i].right);
        if (a.outer || b.outer || is_leaf(a.instance) == is_leaf(b.instance))
            continue;
        const Endpoint& leaf = is_leaf(a.instance) ? a : b;
        const Endpoint& other = is_leaf(a.instance) ? b : a;
        if (instances.is_foreign(other.instance))
            continue;
        auto [at, fresh] =
            junction_index.try_emplace(LeafPort{other.instance, other.port}, junctions.size());
        if (fresh)
            junctions.emplace_back();
        junctions[at->second].push_back({LeafPort{leaf.instance, leaf.port}, i});
    }
    // Step 4: the leaf ports of one junction lead to each other; both directions of a pair carry
    // the earlier entry's binding.
    for (const std::vector<Entry>& entries : junctions)
        for (std::size_t x = 0; x < entries.size(); ++x)
            for (std::size_t y = x + 1; y < entries.size(); ++y) {
                const Entry& a = entries[x];
                const Entry& b = entries[y];
                flat.routes.try_emplace(
                    a.leaf,
                    RouteTarget{RouteTarget::Leaf{b.leaf.first, b.leaf.second, a.binding_idx}});
                flat.routes.try_emplace(
                    b.leaf,
                    RouteTarget{RouteTarget::Leaf{a.leaf.first, a.leaf.second, a.binding_idx}});
            }

    bind_injected_ports(flat, core, instances);

    // Step 5: a requires port bound to nothing leads out under its own name.
    for (const auto& [path, leaf] : flat.leaves)
        for (const frontend::syntax::Port& p : leaf.context.core->model_decl.ports)
            if (p.direction == frontend::syntax::PortDirection::Requires)
                flat.routes.try_emplace(
                    LeafPort{path, p.name},
                    RouteTarget{RouteTarget::External{fmt::format("{}.{}", path, p.name), 0, true}});
}

// The steps of outer port `port` from each idle state of `graph` (its interface's graph seen
// through the port): every path from an idle state to the next idle state or to a verdict. The
// graph's steps never branch past their first label, so each first label gives one path; the
// in events come first, in declaration order, so that a stateless interface shows its events
// as the declaration lists them.
PassthroughPort passthrough_port(std::string port, const lts::Lts& graph,
                                 const lts::IdSet& idle_nodes,
                                 std::span<const frontend::syntax::Event> events) {
    PassthroughPort out;
    out.port = std::move(port);
    std::vector<std::uint64_t> idle(idle_nodes.begin(), idle_nodes.end());
    std::sort(idle.begin(), idle.end());
    std::map<std::uint64_t, std::uint32_t> index;
    for (std::uint64_t n : idle)
        index.emplace(n, static_cast<std::uint32_t>(index.size()));
    std::vector<std::vector<std::uint32_t>> from(graph.num_states);
    for (std::uint32_t t = 0; t < graph.transitions.size(); ++t)
        from.at(graph.transitions[t].source).push_back(t);
    if (auto it = index.find(graph.initial); it != index.end())
        out.initial = it->second;
    using KindView = lts::BasicLabelKind<std::string_view>;
    auto is_verdict = [](lts::LabelId l) {
        return std::holds_alternative<KindView::Verdict>(lts::label_kind(l));
    };
    // Follows a path from the first edge `t` on; a node with no way on (cannot occur in an
    // interface's graph) gives no step.
    auto follow = [&](std::uint32_t t, std::vector<PassthroughStep>& into) {
        PassthroughStep step;
        for (std::size_t guard = 0; guard <= graph.transitions.size(); ++guard) {
            const lts::Transition& tr = graph.transitions[t];
            step.labels.emplace_back(lts::label_text(tr.label));
            if (is_verdict(tr.label)) {
                step.verdict = true;
                into.push_back(std::move(step));
                return;
            }
            if (auto it = index.find(tr.target); it != index.end()) {
                step.target = it->second;
                into.push_back(std::move(step));
                return;
            }
            if (from[tr.target].empty())
                return;
            t = from[tr.target].front();
        }
    };
    for (std::uint64_t n : idle) {
        std::vector<PassthroughStep>& steps = out.states.emplace_back();
        std::vector<bool> taken(from[n].size(), false);
        for (const frontend::syntax::Event& e : events) {
            if (e.direction != frontend::syntax::EventDirection::In)
                continue;
            const std::string call = fmt::format("{}.{}", out.port, e.name);
            for (std::size_t k = 0; k < from[n].size(); ++k)
                if (!taken[k] && lts::label_text(graph.transitions[from[n][k]].label) == call) {
                    taken[k] = true;
                    follow(from[n][k], steps);
                }
        }
        for (std::size_t k = 0; k < from[n].size(); ++k)
            if (!taken[k])
                follow(from[n][k], steps);
    }
    return out;
}

// Step 6: the outer ports bound straight to a component without behaviour, each with its
// interface's graph, as the replay walks it.
void build_passthrough_ports(FlatSystem& flat, const ModelContext& system,
                             const Instances& instances) {
    const ModelCore& core = *system.core;
    for (const model::PortBinding& b : core.bindings) {
        if (!declared_by_selected_system(b))
            continue;
        const model::PathTable& paths = core.paths;
        model::PathId outer = model::PathTable::empty;
        model::PathId inner = model::PathTable::empty;
        if (paths.size(b.left) == 1 && paths.size(b.right) >= 2) {
            outer = b.left;
            inner = b.right;
        } else if (paths.size(b.right) == 1 && paths.size(b.left) >= 2) {
            outer = b.right;
            inner = b.left;
        } else {
            continue;
        }
        const std::string p(paths.last(outer));
        // The wildcard is no outer port: a component without behaviour on it serves injected
        // ports (their routes lead to it), never calls from the environment.
        if (p == "*")
            continue;
        const Endpoint foreign = split_endpoint(paths, inner);
        if (!instances.is_foreign(foreign.instance))
            continue;
        const ModelPort* m = instances.port_of(foreign.instance, foreign.port);
        if (!m)
            continue;
        if (m->automaton) {
            const model::Lts graph =
                model::interface_transition_labels(*m->automaton, *core.pool, m->events, p);
            flat.passthrough_ports.push_back(
                passthrough_port(p, graph, graph.end_states, m->events));
            continue;
        }
        // No automaton to follow: each in event runs the port's arms and returns.
        PassthroughPort port;
        port.port = p;
        std::vector<PassthroughStep>& steps = port.states.emplace_back();
        std::vector<model::TextId> sent;
        for (const frontend::syntax::Event& e : m->events) {
            if (e.direction != frontend::syntax::EventDirection::In)
                continue;
            PassthroughStep step;
            step.labels.push_back(fmt::format("{}.{}", p, e.name));
            for (const model::PortArm& arm : m->arms) {
                if (arm.event != e.name)
                    continue;
                sent.clear();
                exec::statement_tree_walk(arm.body, m->events, nullptr, *core.pool, sent);
                for (model::TextId out : sent)
                    step.labels.push_back(fmt::format("{}.{}", p, core.text(out)));
            }
            step.labels.push_back(fmt::format("{}{}", p, lts::text::reply_suffix));
            steps.push_back(std::move(step));
        }
        flat.passthrough_ports.push_back(std::move(port));
    }
}

// Step 7: the calls components without behaviour make on leaves' provides ports.
void build_foreign_calls(FlatSystem& flat, const ModelCore& core, const Instances& instances) {
    for (const model::PortBinding& b : core.bindings) {
        const model::PathTable& paths = core.paths;
        if (!declared_by_selected_system(b) || paths.size(b.left) < 2 || paths.size(b.right) < 2)
            continue;
        const Endpoint left = split_endpoint(paths, b.left);
        const Endpoint right = split_endpoint(paths, b.right);
        for (const auto& [caller, callee] : {std::pair{&left, &right}, std::pair{&right, &left}}) {
            if (!instances.is_foreign(caller->instance))
                continue;
            const ModelPort* m = instances.port_of(caller->instance, caller->port);
            if (!m || m->direction != frontend::syntax::PortDirection::Requires)
                continue;
            auto leaf = instances.first(callee->instance);
            if (!leaf || core.slots[*leaf].arms.empty())
                continue;
            const std::string call =
                caller->instance.empty() ? fmt::format("sut.{}", caller->port)
                                         : fmt::format("sut.{}.{}", caller->instance, caller->port);
            for (const frontend::syntax::Event& e : m->events)
                if (e.direction == frontend::syntax::EventDirection::In)
                    flat.foreign_calls.push_back({callee->instance,
                                                  callee->port,
                                                  e.name,
                                                  {fmt::format("{}.{}", call, e.name)},
                                                  {}});
        }
    }
}

// A leaf port that leads to a port of the same leaf: a call through it enters the leaf while
// the leaf is still running the step that made it, and each entry makes the call again, so the
// composition nests without end. The checks refuse such a binding; with them skipped it is
// refused here, at the binding that made the first such route (in binding order), as a fault
// of the model that ends the run.
lib::Result<void> refuse_self_routes(const FlatSystem& flat, const ModelCore& core) {
    // An injected port served by its own leaf's provider is left as it was: the checks let it
    // through, and it loops only where the leaf calls through it.
    auto injected = [&](std::uint64_t i) {
        return is_wildcard(core.paths, core.bindings[i].left) ||
               is_wildcard(core.paths, core.bindings[i].right);
    };
    std::optional<std::uint64_t> first;
    for (const auto& [from, target] : flat.routes)
        if (const RouteTarget::Leaf* to = target.leaf();
            to && to->inst == from.first && !injected(to->binding_idx))
            if (!first || to->binding_idx < *first)
                first = to->binding_idx;
    if (!first)
        return {};
    const model::PortBinding& b = core.bindings[*first];
    const std::string left(core.paths.text(b.left));
    const std::string right(core.paths.text(b.right));
    const std::string message =
        fmt::format("error: binding `{} <=> {}' leads an instance's port to a port of the same "
                    "instance",
                    left, right);
    // The place of the binding, when the selected system declares it.
    if (const auto* body = std::get_if<frontend::syntax::SystemBody>(&core.model_decl.body.kind);
        body && declared_by_selected_system(b))
        for (const frontend::syntax::BindingDecl& d : body->bindings)
            if (d.loc.line != 0 && frontend::syntax::joined_segments(d.left.segments) == left &&
                frontend::syntax::joined_segments(d.right.segments) == right)
                return lib::Error{
                    fmt::format("{}:{}:{}: {}", d.loc.file, d.loc.line, d.loc.col, message), 1,
                    true};
    return lib::Error{message, 1, true};
}

} // namespace

std::vector<std::string> FlatSystem::leaf_paths() const {
    std::vector<std::string> out;
    out.reserve(leaves.size());
    for (const auto& entry : leaves)
        out.push_back(entry.first);
    return out;
}

const RouteTarget* FlatSystem::route(const std::string& leaf, const std::string& port) const {
    auto it = routes.find(LeafPort{leaf, port});
    return it == routes.end() ? nullptr : &it->second;
}

std::string leaf_path_of(const std::vector<std::string>& instance_path) {
    if (instance_path.size() < 2)
        return fmt::format("{}", fmt::join(instance_path, "."));
    return fmt::format("{}", fmt::join(instance_path.begin() + 1, instance_path.end(), "."));
}

lib::Result<std::optional<FlatSystem>> flatten_system(const ModelContext& system,
                                                      const frontend::syntax::File& file,
                                                      const model::BuildOptions& build) {
    const ModelCore& core = *system.core;
    if (!core.is_system ||
        !std::holds_alternative<frontend::syntax::SystemBody>(core.model_decl.body.kind))
        return std::optional<FlatSystem>();
    FlatSystem flat;
    flat.system = &system;
    flat.file = &file;
    if (lib::Result<void> leaves = build_leaves(flat, system, file, build); !leaves)
        return leaves.error();
    const Instances instances(core);
    build_routes(flat, core, instances);
    if (lib::Result<void> refused = refuse_self_routes(flat, core); !refused)
        return refused.error();
    build_passthrough_ports(flat, system, instances);
    build_foreign_calls(flat, core, instances);
    return std::optional<FlatSystem>(std::move(flat));
}

} // namespace corvane::compose
