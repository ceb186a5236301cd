// Ports, component instances, system bindings and the instance tree.
#include "model/detail/build_steps.h"
#include "model/eval.h"
#include "model/walkers.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::model::detail {

using frontend::BehaviorMember;
using frontend::ComponentDecl;
using frontend::Expr;
using frontend::InterfaceDecl;
using frontend::Stmt;

std::string qualify_type_name(const std::string& scope, const std::string& name) {
    auto dot = scope.rfind('.');
    if (dot != std::string::npos && name.find('.') == std::string::npos)
        return scope.substr(0, dot) + "." + name;
    return name;
}

namespace {

std::vector<std::string> split_keep_empty(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        out.push_back(s.substr(start, dot - start));
        if (dot == std::string::npos)
            return out;
        start = dot + 1;
    }
}

// The interface a port names: the owner's namespaces from the innermost outward, the written
// name, then the written name with leading segments dropped one by one. The owner is the
// component that declares the port: an instance's component inside a system may live in
// another namespace than the top-level model, and its ports name interfaces relative to it.
const InterfaceDecl* find_interface(const ModelCore& core, const std::string& owner,
                                    const std::string& written) {
    const std::string& model = owner;
    if (auto dot = model.rfind('.'); dot != std::string::npos) {
        auto parts = split_keep_empty(model.substr(0, dot));
        for (std::size_t k = parts.size(); k >= 1; --k) {
            std::vector<std::string> head(parts.begin(), parts.begin() + static_cast<long>(k));
            if (const auto* i = core.interfaces.find(frontend::joined_segments(head) + "." + written))
                return i;
        }
    }
    if (const auto* i = core.interfaces.find(written))
        return i;
    std::string cur = written;
    for (auto dot = cur.find('.'); dot != std::string::npos; dot = cur.find('.')) {
        cur = cur.substr(dot + 1);
        if (const auto* i = core.interfaces.find(cur))
            return i;
    }
    return nullptr;
}

std::vector<std::string> literals_of(const frontend::EnumDecl& e) {
    std::vector<std::string> out;
    for (const frontend::EnumMember& m : e.members)
        out.push_back(m.name);
    return out;
}

bool is_literal_true(const std::optional<Expr>& g) {
    if (!g)
        return true;
    const auto* b = get_if<Expr::BoolLiteral>(&g->kind);
    return b && b->value;
}

} // namespace

void build_component_instance(Builder& b, const frontend::Port& decl, const std::string& owner) {
    ModelCore& core = b.core;
    TextPool& pool = *core.pool;
    ModelPort port;
    port.name = decl.name;
    const std::string written = frontend::joined_segments(decl.interface.segments);
    const InterfaceDecl* iface = find_interface(core, owner, written);
    const bool client = core.is_interface && decl.name == core.default_port_name;
    TextMap<IntRange> range_map;
    std::vector<std::pair<std::string, const frontend::FunctionDecl*>> functions;
    std::vector<std::string> function_keys;
    if (!iface) {
        port.interface_name = written;
    } else {
        port.interface_name = iface->name;
        for (const frontend::TypeDecl& t : iface->types) {
            if (const auto* e = std::get_if<frontend::EnumDecl>(&t.kind)) {
                core.enum_types.insert_or_assign(e->name, literals_of(*e));
                core.enum_types.insert_or_assign(port.interface_name + "." + e->name,
                                                 literals_of(*e));
            } else if (const auto* s = std::get_if<frontend::SubintDecl>(&t.kind)) {
                core.int_ranges.insert_or_assign(s->name, IntRange{s->low, s->high});
            }
        }
        port.events = iface->events;
        if (iface->behavior) {
            const auto& members = iface->behavior->members;
            TextMap<IntRange> local_subints;
            for (const BehaviorMember& m : members) {
                if (const auto* e = std::get_if<frontend::EnumDecl>(&m.kind)) {
                    core.enum_types.insert_or_assign(e->name, literals_of(*e));
                } else if (const auto* s = std::get_if<frontend::SubintDecl>(&m.kind)) {
                    local_subints.insert_or_assign(s->name, IntRange{s->low, s->high});
                    core.int_ranges.insert_or_assign(s->name, IntRange{s->low, s->high});
                }
            }
            for (const BehaviorMember& m : members) {
                if (const auto* v = std::get_if<frontend::VarDecl>(&m.kind)) {
                    const std::string type = frontend::joined_segments(v->type.segments);
                    port.var_types.insert_or_assign(v->name, type);
                    auto r = local_subints.find(type);
                    if (r == local_subints.end())
                        r = local_subints.find(last_name_segment(type));
                    if (r != local_subints.end())
                        range_map.insert_or_assign(v->name, r->second);
                    if (!client)
                        port.interface_vars.push_back(
                            {pool.intern(v->name), initial_value(pool, v->init, v->type.segments)});
                } else if (const auto* inv = std::get_if<frontend::InvariantDecl>(&m.kind)) {
                    port.invariants.push_back(inv->expr);
                } else if (const auto* f = std::get_if<frontend::FunctionDecl>(&m.kind)) {
                    auto same = std::find_if(functions.begin(), functions.end(),
                                             [&](const auto& x) { return x.first == f->name; });
                    if (same != functions.end())
                        same->second = f;
                    else
                        functions.emplace_back(f->name, f);
                }
            }
            std::vector<HandlerArm> arms;
            compile_behaviour(members, std::nullopt, arms, {std::string()}, b.stmt_ids);
            std::vector<PortArm> conditional, unconditional;
            for (HandlerArm& a : arms) {
                PortArm p;
                p.loc = a.loc;
                p.on_kw_loc = a.on_kw_loc;
                p.guard = a.guard;
                p.event = a.event;
                p.body.assign(a.body.begin(), a.body.end());
                (is_literal_true(p.guard) ? unconditional : conditional).push_back(std::move(p));
            }
            port.arms = std::move(conditional);
            std::move(unconditional.begin(), unconditional.end(), std::back_inserter(port.arms));
        }
    }
    for (const auto& f : functions)
        function_keys.push_back(f.first);
    // The arms' bodies and the statement functions, compiled for the automaton and the walkers.
    StmtProgramBuilder program(pool, function_keys);
    for (PortArm& a : port.arms) {
        a.event_id = pool.intern(a.event);
        if (a.guard)
            a.guard_code = compile_expr(pool, *a.guard);
        a.body_list = program.add_list(a.body);
    }
    std::vector<std::pair<TextId, std::uint32_t>> function_lists;
    for (const auto& [name, fn] : functions)
        if (const auto* st = std::get_if<frontend::FunctionBody::Statements>(&fn->body.kind))
            function_lists.emplace_back(pool.intern(name), program.add_list(st->stmts.get()));
    port.program = program.take();
    port.program.functions = function_lists;
    port.name_id = pool.intern(port.name);
    for (const Binding& v : port.interface_vars)
        port.var_names.push_back(v.name);

    core.port_index.insert_or_assign(decl.name, static_cast<PortIndex>(core.ports.size()));

    if (iface && iface->behavior && !port.arms.empty() && !client) {
        if (auto cached = b.automata.find(port.interface_name); cached != b.automata.end()) {
            port.automaton = cached->second;
        } else {
            IfaceLtsInput in;
            in.pool = &pool;
            in.interface_name = port.interface_name;
            in.max_states = b.max_protocol_states;
            in.program = &port.program;
            for (const PortArm& a : port.arms)
                in.arms.push_back(
                    {a.event_id, a.guard_code, a.body_list, a.on_kw_loc ? a.on_kw_loc : a.loc});
            for (const frontend::Event& e : port.events)
                in.events.push_back({pool.intern(e.name), e.direction});
            in.var_names = port.var_names;
            for (const Binding& v : port.interface_vars)
                in.initial_values.push_back(v.value);
            in.functions = function_lists;
            in.invariants = port.invariants;
            for (const Binding& v : port.interface_vars) {
                auto r = range_map.find(pool.text(v.name));
                in.ranges.push_back(r == range_map.end() ? std::nullopt : std::optional(r->second));
            }
            auto built = build_interface_lts(in);
            if (auto* message = std::get_if<std::string>(&built)) {
                b.fail(std::move(*message));
            } else {
                auto lts = std::make_shared<InterfaceLts>(std::move(std::get<InterfaceLts>(built)));
                lts->behavior_lbrace_loc = iface->behavior->lbrace_loc;
                lts->behavior_loc = iface->behavior->loc;
                port.automaton = lts;
                b.automata.emplace(port.interface_name, std::move(lts));
            }
        }
    }
    port.direction = decl.direction;
    port.external = decl.external;
    port.blocking = decl.blocking;
    port.boundary_port = !core.is_system;
    core.ports.push_back(std::move(port));
}

// ---- bindings ----

const ComponentDecl* find_instance_decl(const ModelCore& core, const frontend::CompoundName& type) {
    const std::string name = frontend::joined_segments(type.segments);
    if (const auto* c = core.components.find(name))
        return c;
    return core.components.find(qualify_type_name(core.model_decl.name, name));
}

namespace {

const frontend::SystemBody* system_body(const ComponentDecl& c) {
    return std::get_if<frontend::SystemBody>(&c.body.kind);
}

std::string nesting_error(const ModelCore& core) {
    return fmt::format("error: system `{}' nests subsystems deeper than {}", core.model_decl.name,
                       kMaxSystemDepth);
}

} // namespace

ResolvedEndpoint resolve_binding_endpoint(Builder& b, std::span<const std::string> endpoint,
                                          const ComponentDecl& system, std::size_t depth) {
    const auto unresolved = [&] {
        return ResolvedEndpoint{{endpoint.begin(), endpoint.end()}, {}};
    };
    if (endpoint.size() != 2)
        return unresolved();
    const frontend::SystemBody* body = system_body(system);
    const frontend::InstanceDecl* inst = nullptr;
    if (body)
        for (const frontend::InstanceDecl& i : body->instances)
            if (i.name == endpoint[0]) {
                inst = &i;
                break;
            }
    const ComponentDecl* sub = inst ? find_instance_decl(b.core, inst->component) : nullptr;
    const frontend::SystemBody* sub_body = sub ? system_body(*sub) : nullptr;
    if (!sub_body)
        return unresolved();
    const frontend::NameSegments* inner = nullptr;
    for (const frontend::BindingDecl& bd : sub_body->bindings) {
        const auto& l = bd.left.segments;
        const auto& r = bd.right.segments;
        if (l.size() == 1 && l[0] == endpoint[1] && r.size() == 2) {
            inner = &r;
            break;
        }
        if (r.size() == 1 && r[0] == endpoint[1] && l.size() == 2) {
            inner = &l;
            break;
        }
    }
    if (!inner)
        return unresolved();
    if (depth >= kMaxSystemDepth) {
        b.fail(nesting_error(b.core));
        return unresolved();
    }
    ResolvedEndpoint in = resolve_binding_endpoint(b, *inner, *sub, depth + 1);
    ResolvedEndpoint out;
    out.path.push_back(endpoint[0]);
    out.path.insert(out.path.end(), in.path.begin(), in.path.end());
    out.boundaries.emplace_back(endpoint.begin(), endpoint.end());
    for (auto& boundary : in.boundaries) {
        boundary.insert(boundary.begin(), endpoint[0]);
        out.boundaries.push_back(std::move(boundary));
    }
    return out;
}

void flatten_system_bindings(Builder& b, const ComponentDecl& system,
                             std::vector<FlatBindingRecord>& out, std::size_t depth) {
    const frontend::SystemBody* body = system_body(system);
    if (!body)
        return;
    for (const frontend::BindingDecl& bd : body->bindings) {
        ResolvedEndpoint l = resolve_binding_endpoint(b, bd.left.segments, system);
        ResolvedEndpoint r = resolve_binding_endpoint(b, bd.right.segments, system);
        FlatBindingRecord rec{std::move(l.path), std::move(r.path), std::move(l.boundaries), {}};
        std::move(r.boundaries.begin(), r.boundaries.end(), std::back_inserter(rec.boundaries));
        out.push_back(std::move(rec));
    }
    for (const frontend::InstanceDecl& inst : body->instances) {
        const ComponentDecl* sub = find_instance_decl(b.core, inst.component);
        if (!sub || !system_body(*sub))
            continue;
        if (depth >= kMaxSystemDepth) {
            b.fail(nesting_error(b.core));
            return;
        }
        std::vector<FlatBindingRecord> inner;
        flatten_system_bindings(b, *sub, inner, depth + 1);
        for (FlatBindingRecord& rec : inner) {
            rec.left.insert(rec.left.begin(), inst.name);
            rec.right.insert(rec.right.begin(), inst.name);
            for (auto& boundary : rec.boundaries)
                boundary.insert(boundary.begin(), inst.name);
            rec.scope.insert(rec.scope.begin(), inst.name);
            out.push_back(std::move(rec));
        }
    }
}

std::optional<PortIndex> find_port_by_path(const ModelCore& core,
                                           const std::vector<std::string>& endpoint,
                                           const std::vector<std::string>& prefix) {
    if (endpoint.empty())
        return std::nullopt;
    if (endpoint.size() == 1) {
        auto it = core.port_index.find(endpoint[0]);
        return it == core.port_index.end() ? std::nullopt : std::optional(it->second);
    }
    std::vector<std::string> path = prefix;
    path.insert(path.end(), endpoint.begin(), endpoint.end() - 1);
    for (std::size_t s = 0; s < core.slots.size(); ++s) {
        if (core.slots[s].path != path)
            continue;
        if (s >= core.slot_port_maps.size())
            return std::nullopt;
        const auto& map = core.slot_port_maps[s];
        auto it = map.find(endpoint.back());
        return it == map.end() ? std::nullopt : std::optional(it->second);
    }
    return std::nullopt;
}

// ---- the instance tree ----

namespace {

void instantiate_system_instances(Builder& b, const frontend::SystemBody& body,
                                  const std::vector<std::string>& path, std::size_t depth) {
    for (const frontend::InstanceDecl& inst : body.instances) {
        const ComponentDecl* decl = find_instance_decl(b.core, inst.component);
        if (!decl)
            continue;
        std::vector<std::string> inner = path;
        inner.push_back(inst.name);
        if (const frontend::SystemBody* sub = system_body(*decl)) {
            if (depth >= kMaxSystemDepth) {
                b.fail(nesting_error(b.core));
                return;
            }
            instantiate_system_instances(b, *sub, inner, depth + 1);
        } else {
            build_instance_tree(b, *decl, inner, depth + 1);
        }
    }
}

bool is_requires_port_of(const ComponentDecl& system, const std::string& name) {
    return std::any_of(system.ports.begin(), system.ports.end(), [&](const frontend::Port& p) {
        return p.name == name && p.direction == frontend::PortDirection::Requires;
    });
}

void build_system(Builder& b, const ComponentDecl& decl, const frontend::SystemBody& body,
                  const std::vector<std::string>& path, std::size_t depth) {
    ModelCore& core = b.core;
    for (const frontend::Port& p : decl.ports)
        build_component_instance(b, p, decl.name);
    if (depth == 1)
        core.outer_port_index = core.port_index;
    std::vector<FlatBindingRecord> records;
    flatten_system_bindings(b, decl, records);
    for (FlatBindingRecord& r : records) {
        // A nested system's binding keeps the path of the instance that declares it.
        std::vector<std::string> declared_by = path;
        declared_by.insert(declared_by.end(), r.scope.begin(), r.scope.end());
        core.bindings.push_back({r.left, r.right, std::move(declared_by)});
        core.binding_boundaries.push_back(std::move(r.boundaries));
    }
    instantiate_system_instances(b, body, path, depth);
    // One-part endpoints name the system's own ports. `port_index` keeps the port created last
    // under each name, which is an instance's port when an instance reuses the outer port's name;
    // the outer ports are taken from the copy made before the instances existed.
    auto find = [&](const std::vector<std::string>& endpoint) -> std::optional<PortIndex> {
        if (endpoint.size() == 1 && depth == 1) {
            auto it = core.outer_port_index.find(endpoint[0]);
            return it == core.outer_port_index.end() ? std::nullopt : std::optional(it->second);
        }
        return find_port_by_path(core, endpoint, path);
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& l = core.bindings[core.bindings.size() - records.size() + i].left;
        const auto& r = core.bindings[core.bindings.size() - records.size() + i].right;
        bool taken = false;
        if (l.size() == 1)
            taken = is_requires_port_of(decl, l[0]);
        else if (l.empty())
            taken = r.size() == 1 && is_requires_port_of(decl, r[0]);
        else if (r.size() == 1)
            taken = is_requires_port_of(decl, r[0]);
        else
            taken = r.size() >= 2;
        if (!taken)
            continue;
        auto li = find(l);
        auto ri = find(r);
        if (li && ri && *li != *ri)
            core.connections.emplace_back(*li, *ri);
    }
}

void build_component(Builder& b, const ComponentDecl& decl, const std::vector<std::string>& path,
                     std::size_t depth) {
    ModelCore& core = b.core;
    TextPool& pool = *core.pool;
    for (const frontend::Port& p : decl.ports)
        build_component_instance(b, p, decl.name);
    VariableSlot slot;
    slot.component_name = decl.name;
    slot.path.assign(path.begin(), path.begin() + static_cast<long>(std::min(depth, path.size())));
    static const frontend::Behavior kNoBehaviour;
    const auto* behaviour = std::get_if<frontend::Behavior>(&decl.body.kind);
    const auto& members = behaviour ? behaviour->members : kNoBehaviour.members;
    for (const BehaviorMember& m : members) {
        if (const auto* e = std::get_if<frontend::EnumDecl>(&m.kind))
            slot.enum_types.insert_or_assign(e->name, literals_of(*e));
        else if (const auto* s = std::get_if<frontend::SubintDecl>(&m.kind))
            slot.int_ranges.insert_or_assign(s->name, IntRange{s->low, s->high});
        else if (const auto* f = std::get_if<frontend::FunctionDecl>(&m.kind))
            slot.functions.insert_or_assign(f->name, *f);
    }
    for (const BehaviorMember& m : members) {
        const auto* v = std::get_if<frontend::VarDecl>(&m.kind);
        if (!v)
            continue;
        const std::string type = frontend::joined_segments(v->type.segments);
        if (!core.extern_types.empty() && core.extern_types.contains(type) &&
            !slot.int_ranges.contains(type) && !core.int_ranges.contains(type))
            continue;
        const TextId name = pool.intern(v->name);
        if (std::any_of(slot.variables.begin(), slot.variables.end(),
                        [&](const Binding& x) { return x.name == name; }))
            continue;
        slot.variables.push_back({name, initial_value(pool, v->init, v->type.segments)});
    }
    std::vector<std::string> provides;
    for (const frontend::Port& p : decl.ports)
        if (p.direction == frontend::PortDirection::Provides)
            provides.push_back(p.name);
    compile_behaviour(members, std::nullopt, slot.arms, provides, b.stmt_ids);
    core.slots.push_back(std::move(slot));
    TextMap<PortIndex> map;
    for (const frontend::Port& p : decl.ports)
        if (auto it = core.port_index.find(p.name); it != core.port_index.end())
            map.insert_or_assign(p.name, it->second);
    core.slot_port_maps.push_back(std::move(map));
}

} // namespace

void build_instance_tree(Builder& b, const ComponentDecl& decl,
                         const std::vector<std::string>& path, std::size_t depth) {
    if (const frontend::SystemBody* body = system_body(decl))
        build_system(b, decl, *body, path, depth);
    else
        build_component(b, decl, path, depth);
}

} // namespace corvane::model::detail
