// Ports, component instances, system bindings and the instance tree.
#include "model/detail/build_steps.h"
#include "model/eval.h"
#include "model/walkers.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace corvane::model::detail {

using frontend::syntax::BehaviorMember;
using frontend::syntax::ComponentDecl;
using frontend::syntax::Expr;
using frontend::syntax::InterfaceDecl;
using frontend::syntax::Stmt;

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
            if (const auto* i =
                    core.interfaces.find(frontend::syntax::joined_segments(head) + "." + written))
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

std::vector<std::string> literals_of(const frontend::syntax::EnumDecl& e) {
    std::vector<std::string> out;
    for (const frontend::syntax::EnumMember& m : e.members)
        out.push_back(m.name);
    return out;
}

bool is_literal_true(const std::optional<Expr>& g) {
    if (!g)
        return true;
    const auto* b = get_if<Expr::BoolLiteral>(&g->kind);
    return b && b->value;
}

// A variable's initializer reads a name that names nothing: with the checks skipped, the build
// refuses it in their words, at the name (whose place keeps no file: the declaration's is the
// one).
std::string undefined_in_initializer(const Expr::Name& name, const frontend::syntax::VarDecl& v) {
    frontend::syntax::SrcLoc at = name.loc ? *name.loc : v.loc.value_or(frontend::syntax::SrcLoc{});
    if (at.file.empty() && v.loc)
        at.file = v.loc->file;
    return fmt::format("{}error: undefined identifier `{}'", location_prefix(at),
                       name.name.segments.empty() ? std::string() : name.name.segments[0]);
}

} // namespace

void build_component_instance(Builder& b, const frontend::syntax::Port& decl,
                              const std::string& owner) {
    ModelCore& core = b.core;
    TextPool& pool = *core.pool;
    ModelPort port;
    port.name = decl.name;
    const std::string written = frontend::syntax::joined_segments(decl.interface.segments);
    const InterfaceDecl* iface = find_interface(core, owner, written);
    const bool client = core.is_interface && decl.name == core.default_port_name;
    TextMap<IntRange> range_map;
    std::vector<std::pair<std::string, const frontend::syntax::FunctionDecl*>> functions;
    std::vector<std::string> function_keys;
    if (!iface) {
        port.interface_name = written;
    } else {
        port.interface_name = iface->name;
        for (const frontend::syntax::TypeDecl& t : iface->types) {
            if (const auto* e = std::get_if<frontend::syntax::EnumDecl>(&t.kind)) {
                core.enum_types.insert_or_assign(e->name, literals_of(*e));
                core.enum_types.insert_or_assign(port.interface_name + "." + e->name,
                                                 literals_of(*e));
            } else if (const auto* s = std::get_if<frontend::syntax::SubintDecl>(&t.kind)) {
                core.int_ranges.insert_or_assign(s->name, IntRange{s->low, s->high});
            }
        }
        port.events = iface->events;
        if (iface->behavior) {
            const auto& members = iface->behavior->members;
            TextMap<IntRange> local_subints;
            for (const BehaviorMember& m : members) {
                if (const auto* e = std::get_if<frontend::syntax::EnumDecl>(&m.kind)) {
                    core.enum_types.insert_or_assign(e->name, literals_of(*e));
                } else if (const auto* s = std::get_if<frontend::syntax::SubintDecl>(&m.kind)) {
                    local_subints.insert_or_assign(s->name, IntRange{s->low, s->high});
                    core.int_ranges.insert_or_assign(s->name, IntRange{s->low, s->high});
                }
            }
            for (const BehaviorMember& m : members) {
                if (const auto* v = std::get_if<frontend::syntax::VarDecl>(&m.kind)) {
                    const std::string type = frontend::syntax::joined_segments(v->type.segments);
                    port.var_types.insert_or_assign(v->name, type);
                    // The range check of the port's automaton: the behaviour's own subints
                    // first, then those of the interface and of the file, as a component's
                    // variables find theirs.
                    const auto range_of = [&](const TextMap<IntRange>& ranges)
                        -> std::optional<IntRange> {
                        auto r = ranges.find(type);
                        if (r == ranges.end())
                            r = ranges.find(last_name_segment(type));
                        return r == ranges.end() ? std::nullopt : std::optional(r->second);
                    };
                    std::optional<IntRange> range = range_of(local_subints);
                    if (!range)
                        range = range_of(core.int_ranges);
                    if (range)
                        range_map.insert_or_assign(v->name, *range);
                    if (!client) {
                        const frontend::syntax::Expr::Name* undefined = nullptr;
                        const ModelValue value = initial_value(pool, v->init, v->type.segments,
                                                               port.interface_vars, &undefined);
                        if (undefined)
                            b.fail(undefined_in_initializer(*undefined, *v));
                        port.interface_vars.push_back({pool.intern(v->name), value});
                    }
                } else if (const auto* inv =
                               std::get_if<frontend::syntax::InvariantDecl>(&m.kind)) {
                    port.invariants.push_back(inv->expr);
                } else if (const auto* f = std::get_if<frontend::syntax::FunctionDecl>(&m.kind)) {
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
        if (const auto* st =
                std::get_if<frontend::syntax::FunctionBody::Statements>(&fn->body.kind))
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
            for (const frontend::syntax::Event& e : port.events)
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

const ComponentDecl* find_instance_decl(const ModelCore& core,
                                        const frontend::syntax::CompoundName& type) {
    const std::string name = frontend::syntax::joined_segments(type.segments);
    if (const auto* c = core.components.find(name))
        return c;
    return core.components.find(qualify_type_name(core.model_decl.name, name));
}

namespace {

const frontend::syntax::SystemBody* system_body(const ComponentDecl& c) {
    return std::get_if<frontend::syntax::SystemBody>(&c.body.kind);
}

std::string nesting_error(const ModelCore& core) {
    return fmt::format("error: system `{}' nests subsystems deeper than {}", core.model_decl.name,
                       kMaxSystemDepth);
}

const frontend::syntax::InstanceDecl* instance_named(const frontend::syntax::SystemBody& body,
                                                     const std::string& name) {
    for (const frontend::syntax::InstanceDecl& i : body.instances)
        if (i.name == name)
            return &i;
    return nullptr;
}

// The inner endpoint a subsystem binds its own port `port` to: the first binding with that port
// alone on one side and an instance's port on the other (the left side tested first).
const frontend::syntax::NameSegments* inner_endpoint(const frontend::syntax::SystemBody& sub,
                                                     const std::string& port) {
    for (const frontend::syntax::BindingDecl& bd : sub.bindings) {
        const auto& l = bd.left.segments;
        const auto& r = bd.right.segments;
        if (l.size() == 1 && l[0] == port && r.size() == 2)
            return &r;
        if (r.size() == 1 && r[0] == port && l.size() == 2)
            return &l;
    }
    return nullptr;
}

} // namespace

bool nesting_within_bound(const ModelCore& core, const ComponentDecl& top) {
    if (!system_body(top))
        return true;
    // Depth first over the declarations, without recursion: each system is entered once and its
    // height (the levels of subsystems below it) memoised; a system still on the stack met again
    // contains itself.
    constexpr std::size_t on_stack = ~std::size_t{0};
    struct Visit {
        const ComponentDecl* decl;
        std::size_t next = 0;
        std::size_t height = 0;
    };
    std::unordered_map<const ComponentDecl*, std::size_t> height{{&top, on_stack}};
    std::vector<Visit> stack{{&top}};
    while (!stack.empty()) {
        Visit& v = stack.back();
        const frontend::syntax::SystemBody& body = *system_body(*v.decl);
        if (v.next < body.instances.size()) {
            const ComponentDecl* sub = find_instance_decl(core, body.instances[v.next++].component);
            if (!sub || !system_body(*sub))
                continue;
            auto [known, fresh] = height.try_emplace(sub, on_stack);
            if (!fresh) {
                if (known->second == on_stack)
                    return false;
                v.height = std::max(v.height, known->second + 1);
                if (v.height > kMaxSystemDepth)
                    return false;
                continue;
            }
            // The subsystem lies as many levels below the top as the stack holds systems.
            if (stack.size() > kMaxSystemDepth)
                return false;
            stack.push_back({sub});
            continue;
        }
        const Visit done = v;
        stack.pop_back();
        height[done.decl] = done.height;
        if (!stack.empty()) {
            stack.back().height = std::max(stack.back().height, done.height + 1);
            if (stack.back().height > kMaxSystemDepth)
                return false;
        }
    }
    return true;
}

namespace {

// The ways of endpoints down through subsystem ports, each step found once, and the endpoints
// they give from each scope they are followed from.
//
// A hop passes through the port `port` of the subsystem instance `instance` and goes on with hop
// `next`; the last hop of a way holds the endpoint that leads no further. A way is shared by every
// endpoint that reaches it: in a chain of systems each level's endpoint goes on along the way of
// the level below, and it does so from the scope one instance further down, so that the endpoint
// a level's binding names is the one the level above found on its way down.
class EndpointWays {
  public:
    explicit EndpointWays(ModelCore& core) : core_(core) {}

    // Where `endpoint` of `system`, a system at `scope`, leads: its path from the selected system
    // down, and the first entry of the boundaries it passed.
    std::pair<PathId, std::uint32_t> follow(PathId scope, const ComponentDecl& system,
                                            const frontend::syntax::NameSegments& endpoint) {
        return placed(scope, way(system, endpoint));
    }

  private:
    struct Hop {
        const std::string* instance = nullptr;
        const std::string* port = nullptr;
        std::uint32_t next = 0;
        const frontend::syntax::NameSegments* last = nullptr; // set on the way's last hop
    };
    struct PairHash {
        std::size_t operator()(const std::pair<const void*, const void*>& k) const {
            lib::FastHasher h;
            h.add_word(reinterpret_cast<std::uintptr_t>(k.first));
            h.add_word(reinterpret_cast<std::uintptr_t>(k.second));
            return static_cast<std::size_t>(h.finish());
        }
    };
    struct IdPairHash {
        std::size_t operator()(const std::pair<PathId, std::uint32_t>& k) const {
            lib::FastHasher h;
            h.add_word((std::uint64_t{k.first} << 32) | k.second);
            return static_cast<std::size_t>(h.finish());
        }
    };
    using WayKey = std::pair<const void*, const void*>; // (system, endpoint)

    std::uint32_t way(const ComponentDecl& system, const frontend::syntax::NameSegments& endpoint) {
        // Down to a known way or to the end, without recursion; each step goes one system down,
        // so the walk ends within the nesting bound. Then the hops, from the bottom up.
        std::vector<WayKey> passed;
        const ComponentDecl* at = &system;
        const frontend::syntax::NameSegments* e = &endpoint;
        std::uint32_t below = 0;
        for (;;) {
            if (auto known = ways_.find({at, e}); known != ways_.end()) {
                below = known->second;
                break;
            }
            const frontend::syntax::NameSegments* inner = nullptr;
            const ComponentDecl* sub = step(*at, *e, inner);
            if (!inner) {
                below = add_hop({at, e}, Hop{nullptr, nullptr, 0, e});
                break;
            }
            passed.push_back({at, e});
            at = sub;
            e = inner;
        }
        for (std::size_t k = passed.size(); k-- > 0;) {
            const auto& passing =
                *static_cast<const frontend::syntax::NameSegments*>(passed[k].second);
            below = add_hop(passed[k], Hop{&passing[0], &passing[1], below, nullptr});
        }
        return below;
    }

    // The subsystem that `endpoint` of `system` names and the endpoint inside it that the
    // subsystem binds the named port to; `inner` stays null when the endpoint leads no further.
    const ComponentDecl* step(const ComponentDecl& system,
                              const frontend::syntax::NameSegments& endpoint,
                              const frontend::syntax::NameSegments*& inner) const {
        const frontend::syntax::SystemBody* body =
            endpoint.size() == 2 ? system_body(system) : nullptr;
        const frontend::syntax::InstanceDecl* inst =
            body ? instance_named(*body, endpoint[0]) : nullptr;
        const ComponentDecl* sub = inst ? find_instance_decl(core_, inst->component) : nullptr;
        const frontend::syntax::SystemBody* sub_body = sub ? system_body(*sub) : nullptr;
        inner = sub_body ? inner_endpoint(*sub_body, endpoint[1]) : nullptr;
        return sub;
    }

    std::uint32_t add_hop(const WayKey& key, const Hop& hop) {
        const auto id = static_cast<std::uint32_t>(hops_.size());
        hops_.push_back(hop);
        ways_.emplace(key, id);
        return id;
    }

    // Way `hop` followed from `scope`: down to a place known before or to the way's end, then the
    // boundaries from the bottom up.
    std::pair<PathId, std::uint32_t> placed(PathId scope, std::uint32_t hop) {
        PathTable& paths = core_.paths;
        TextPool& pool = *core_.pool;
        std::vector<std::pair<PathId, std::uint32_t>> passed;
        std::pair<PathId, std::uint32_t> found;
        for (;;) {
            if (auto known = places_.find({scope, hop}); known != places_.end()) {
                found = known->second;
                break;
            }
            const Hop& h = hops_[hop];
            if (h.last) {
                found = {paths.extend(scope, {h.last->begin(), h.last->size()}, pool), kNoBoundary};
                places_.emplace(std::pair{scope, hop}, found);
                break;
            }
            passed.emplace_back(scope, hop);
            scope = paths.child(scope, *h.instance, pool);
            hop = h.next;
        }
        for (std::size_t k = passed.size(); k-- > 0;) {
            const Hop& h = hops_[passed[k].second];
            const PathId port =
                paths.child(paths.child(passed[k].first, *h.instance, pool), *h.port, pool);
            core_.boundary_links.push_back({port, found.second});
            found.second = static_cast<std::uint32_t>(core_.boundary_links.size() - 1);
            places_.emplace(passed[k], found);
        }
        return found;
    }

    ModelCore& core_;
    std::vector<Hop> hops_;
    std::unordered_map<WayKey, std::uint32_t, PairHash> ways_;
    std::unordered_map<std::pair<PathId, std::uint32_t>, std::pair<PathId, std::uint32_t>,
                       IdPairHash>
        places_;
};

} // namespace

void flatten_system_bindings(ModelCore& core, const ComponentDecl& system) {
    // Pre-order over the subsystem instances, without recursion: a system's own bindings, then
    // each subsystem instance's in declaration order; `scope` is the path of the system read.
    struct Visit {
        const frontend::syntax::SystemBody* body;
        PathId scope;
        std::size_t next = 0;
    };
    if (!system_body(system))
        return;
    EndpointWays ways(core);
    std::vector<Visit> stack;
    auto enter = [&](const ComponentDecl& decl, PathId scope) {
        const frontend::syntax::SystemBody* body = system_body(decl);
        for (const frontend::syntax::BindingDecl& bd : body->bindings) {
            const auto [left, left_via] = ways.follow(scope, decl, bd.left.segments);
            const auto [right, right_via] = ways.follow(scope, decl, bd.right.segments);
            core.bindings.push_back({left, right, scope});
            core.binding_boundaries.push_back({left_via, right_via});
        }
        stack.push_back({body, scope});
    };
    enter(system, PathTable::empty);
    while (!stack.empty()) {
        Visit& v = stack.back();
        if (v.next == v.body->instances.size()) {
            stack.pop_back();
            continue;
        }
        const frontend::syntax::InstanceDecl& inst = v.body->instances[v.next++];
        const ComponentDecl* sub = find_instance_decl(core, inst.component);
        if (!sub || !system_body(*sub))
            continue;
        enter(*sub, core.paths.child(v.scope, inst.name, *core.pool));
    }
}

std::optional<PortIndex>
find_port_by_path(const ModelCore& core, const IdMap<std::size_t>& slot_by_path, PathId endpoint) {
    const PathTable& paths = core.paths;
    const std::string_view port = paths.last(endpoint);
    if (paths.size(endpoint) == 0)
        return std::nullopt;
    if (paths.size(endpoint) == 1) {
        auto it = core.port_index.find(port);
        return it == core.port_index.end() ? std::nullopt : std::optional(it->second);
    }
    auto slot = slot_by_path.find(paths.parent(endpoint));
    if (slot == slot_by_path.end() || slot->second >= core.slot_port_maps.size())
        return std::nullopt;
    const auto& map = core.slot_port_maps[slot->second];
    auto it = map.find(port);
    return it == map.end() ? std::nullopt : std::optional(it->second);
}

// ---- the instance tree ----

namespace {

void build_component(Builder& b, const ComponentDecl& decl, const std::vector<std::string>& path,
                     std::size_t depth);

// The leaves below a system, depth first in declaration order, without recursion: `path` grows
// and shrinks by one instance name per level. The nesting was checked before.
void instantiate_system_instances(Builder& b, const frontend::syntax::SystemBody& body,
                                  std::vector<std::string> path, std::size_t depth) {
    struct Visit {
        const frontend::syntax::SystemBody* body;
        PathId scope;
        std::size_t next = 0;
    };
    std::vector<Visit> stack{{&body, PathTable::empty}};
    while (!stack.empty()) {
        Visit& v = stack.back();
        if (v.next == v.body->instances.size()) {
            stack.pop_back();
            if (!stack.empty())
                path.pop_back();
            continue;
        }
        const frontend::syntax::InstanceDecl& inst = v.body->instances[v.next++];
        const ComponentDecl* decl = find_instance_decl(b.core, inst.component);
        if (!decl)
            continue;
        path.push_back(inst.name);
        const PathId at = b.core.paths.child(v.scope, inst.name, *b.core.pool);
        if (const frontend::syntax::SystemBody* sub = system_body(*decl)) {
            stack.push_back({sub, at});
            continue;
        }
        build_component(b, *decl, path, depth + stack.size());
        b.core.slots.back().instance_path = at;
        path.pop_back();
    }
}

bool is_requires_port_of(const ComponentDecl& system, std::string_view name) {
    return std::any_of(
        system.ports.begin(), system.ports.end(), [&](const frontend::syntax::Port& p) {
            return p.name == name && p.direction == frontend::syntax::PortDirection::Requires;
        });
}

void build_system(Builder& b, const ComponentDecl& decl, const frontend::syntax::SystemBody& body,
                  const std::vector<std::string>& path, std::size_t depth) {
    ModelCore& core = b.core;
    // The nesting first: a recursive or too deep system is refused before anything is walked.
    if (!nesting_within_bound(core, decl)) {
        b.fail(nesting_error(core));
        return;
    }
    for (const frontend::syntax::Port& p : decl.ports)
        build_component_instance(b, p, decl.name);
    if (depth == 1)
        core.outer_port_index = core.port_index;
    flatten_system_bindings(core, decl);
    instantiate_system_instances(b, body, path, depth);
    // The leaf instances by their path below the selected system, the first of each path.
    IdMap<std::size_t> slot_by_path;
    for (std::size_t s = 0; s < core.slots.size(); ++s)
        slot_by_path.try_emplace(core.slots[s].instance_path, s);
    // One-part endpoints name the system's own ports. `port_index` keeps the port created last
    // under each name, which is an instance's port when an instance reuses the outer port's name;
    // the outer ports are taken from the copy made before the instances existed.
    const PathTable& paths = core.paths;
    auto find = [&](PathId endpoint) -> std::optional<PortIndex> {
        if (paths.size(endpoint) == 1 && depth == 1) {
            auto it = core.outer_port_index.find(paths.last(endpoint));
            return it == core.outer_port_index.end() ? std::nullopt : std::optional(it->second);
        }
        return find_port_by_path(core, slot_by_path, endpoint);
    };
    for (const PortBinding& binding : core.bindings) {
        const PathId l = binding.left;
        const PathId r = binding.right;
        bool taken = false;
        if (paths.size(l) == 1)
            taken = is_requires_port_of(decl, paths.last(l));
        else if (paths.size(l) == 0)
            taken = paths.size(r) == 1 && is_requires_port_of(decl, paths.last(r));
        else if (paths.size(r) == 1)
            taken = is_requires_port_of(decl, paths.last(r));
        else
            taken = paths.size(r) >= 2;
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
    for (const frontend::syntax::Port& p : decl.ports)
        build_component_instance(b, p, decl.name);
    VariableSlot slot;
    slot.component_name = decl.name;
    slot.path.assign(path.begin(), path.begin() + static_cast<long>(std::min(depth, path.size())));
    static const frontend::syntax::Behavior kNoBehaviour;
    const auto* behaviour = std::get_if<frontend::syntax::Behavior>(&decl.body.kind);
    const auto& members = behaviour ? behaviour->members : kNoBehaviour.members;
    for (const BehaviorMember& m : members) {
        if (const auto* e = std::get_if<frontend::syntax::EnumDecl>(&m.kind))
            slot.enum_types.insert_or_assign(e->name, literals_of(*e));
        else if (const auto* s = std::get_if<frontend::syntax::SubintDecl>(&m.kind))
            slot.int_ranges.insert_or_assign(s->name, IntRange{s->low, s->high});
        else if (const auto* f = std::get_if<frontend::syntax::FunctionDecl>(&m.kind))
            slot.functions.insert_or_assign(f->name, *f);
    }
    for (const BehaviorMember& m : members) {
        const auto* v = std::get_if<frontend::syntax::VarDecl>(&m.kind);
        if (!v)
            continue;
        const std::string type = frontend::syntax::joined_segments(v->type.segments);
        if (!core.extern_types.empty() && core.extern_types.contains(type) &&
            !slot.int_ranges.contains(type) && !core.int_ranges.contains(type))
            continue;
        const TextId name = pool.intern(v->name);
        if (std::any_of(slot.variables.begin(), slot.variables.end(),
                        [&](const Binding& x) { return x.name == name; }))
            continue;
        const frontend::syntax::Expr::Name* undefined = nullptr;
        const ModelValue value =
            initial_value(pool, v->init, v->type.segments, slot.variables, &undefined);
        if (undefined)
            b.fail(undefined_in_initializer(*undefined, *v));
        slot.variables.push_back({name, value});
    }
    std::vector<std::string> provides;
    for (const frontend::syntax::Port& p : decl.ports)
        if (p.direction == frontend::syntax::PortDirection::Provides)
            provides.push_back(p.name);
    compile_behaviour(members, std::nullopt, slot.arms, provides, b.stmt_ids);
    core.slots.push_back(std::move(slot));
    TextMap<PortIndex> map;
    for (const frontend::syntax::Port& p : decl.ports)
        if (auto it = core.port_index.find(p.name); it != core.port_index.end())
            map.insert_or_assign(p.name, it->second);
    core.slot_port_maps.push_back(std::move(map));
}

} // namespace

void build_instance_tree(Builder& b, const ComponentDecl& decl,
                         const std::vector<std::string>& path, std::size_t depth) {
    if (const frontend::syntax::SystemBody* body = system_body(decl))
        build_system(b, decl, *body, path, depth);
    else
        build_component(b, decl, path, depth);
}

} // namespace corvane::model::detail
