// System checks: the names and components of a system's instances, every binding (endpoints,
// wildcards, direction, interface type, `external` and `blocking`), ports bound twice or not at
// all, cyclic bindings and systems that contain themselves. Components are always found through
// the symbol an instance's name is bound to, so a name written relative to a namespace counts.
#include "frontend/check/detail/behaviour_checks.h"

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

// Looks the component up once per name id and caches the outcome in `resolved_components`,
// failures included. A null entry means the name has no symbol, its symbol is not a component, or
// no declaration was found for it. A failure is not retried, so the symbol table and
// `ctx.decls.components` must be complete before the first call.
std::optional<ResolvedComponent> resolve_component_decl(CheckContext& ctx, syntax::AstId name_id) {
    auto [cached, fresh] = ctx.resolved_components.try_emplace(name_id, nullptr);
    if (fresh) {
        auto sym = ctx.symbols.name_symbol(name_id);
        if (sym && ctx.symbols.symbol(*sym).kind == SymbolKind::Component)
            cached->second = ctx.component_of_symbol.find(ctx.decls.components, ctx.symbols, *sym);
    }
    if (!cached->second)
        return std::nullopt;
    return ResolvedComponent{cached->second->first, cached->second->second};
}

// `system` must be spelled like a key of `ctx.decls.components`; an unknown name gives false. If A
// holds a B and B holds an A, both give true, but a C that merely holds an A gives false, since no
// path leads back to C.
bool system_reaches(CheckContext& ctx, std::string_view system) {
    // One graph for the run: every component is a node, every instance of a system an edge to
    // the component it names. A system contains itself exactly when it lies on a cycle.
    if (!ctx.recursive_systems) {
        std::vector<std::pair<const std::string*, const syntax::ComponentDecl*>> nodes;
        // Keys view the table's names, which stay in place.
        std::unordered_map<std::string_view, std::uint32_t, FastTextHash, FastTextEq> ids;
        ids.reserve(ctx.decls.components.size());
        nodes.reserve(ctx.decls.components.size());
        for (const auto& [name, decl] : ctx.decls.components) {
            // The size is read before the node is appended, so the id equals the node's index in
            // `nodes` and in `successors`.
            ids.emplace(name, static_cast<std::uint32_t>(nodes.size()));
            nodes.emplace_back(&name, decl);
        }
        Successors successors(nodes.size());
        // Components without a system body get no outgoing edges, and an instance whose component
        // does not resolve adds none. The `ids` lookup needs no test for the end, because a
        // resolved name is a key of the same component map.
        for (std::uint32_t v = 0; v < nodes.size(); ++v)
            if (const auto* body = std::get_if<syntax::SystemBody>(&nodes[v].second->body.kind))
                for (const syntax::InstanceDecl& inst : body->instances)
                    if (auto rc = resolve_component_decl(ctx, inst.component.id))
                        successors[v].push_back(ids.find(rc->name)->second);
        const std::vector<bool> on_cycle = nodes_on_cycles(successors);
        NameSet recursive;
        for (std::uint32_t v = 0; v < nodes.size(); ++v)
            if (on_cycle[v])
                recursive.insert(*nodes[v].first);
        // Stored only when complete: a filled optional is what tells later calls that the graph
        // need not be built again.
        ctx.recursive_systems = std::move(recursive);
    }
    return ctx.recursive_systems->contains(system);
}

namespace {

// What the binding rules need to know of one port, both for the system's own ports and for those
// of its instances.
struct PortInfo {
    std::string interface;
    syntax::SrcLoc loc;
    syntax::PortDirection direction = syntax::PortDirection::Provides;
    bool external = false;
    bool injected = false;
    bool blocking = false;
};

PortInfo port_info(const CheckContext& ctx, const syntax::Port& p) {
    // The resolved name is preferred so that two ports naming one interface differently, one
    // relative and one qualified, compare equal in `check_pair`. Only an unresolved interface
    // keeps the text as written.
    auto iface = resolve_interface_decl(ctx, p.interface.id);
    return PortInfo{iface ? std::move(iface->name) : syntax::joined_segments(p.interface),
                    loc_or_unknown(present_loc(p.loc)),
                    p.direction,
                    p.external,
                    p.injected,
                    p.blocking};
}

// "a.b.C" gives "C", and a name without a dot is returned whole. The result views the argument's
// text and must not outlive it.
std::string_view after_last_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// An empty name gives an empty view, so callers need no check before comparing or printing it.
std::string_view last_segment(const syntax::CompoundName& n) {
    return n.segments.empty() ? std::string_view() : std::string_view(n.segments.back());
}

// Only the last segment counts, so both `*` and `i.*` are wildcards.
bool is_wildcard(const syntax::CompoundName& n) {
    return last_segment(n) == "*";
}

const char* direction_word(syntax::PortDirection d) {
    return d == syntax::PortDirection::Provides ? "provides" : "requires";
}

// The short names of all components, built once per run for the instance-name rule.
const NameSet& component_short_names(CheckContext& ctx) {
    if (!ctx.component_short_names) {
        NameSet names;
        // Components of different namespaces may share a short name: "a.Foo" and "b.Foo" leave the
        // single entry "Foo".
        for (const auto& [name, decl] : ctx.decls.components)
            names.emplace(after_last_dot(name));
        ctx.component_short_names = std::move(names);
    }
    return *ctx.component_short_names;
}

// Checks one system. The tables fill up as `run` proceeds and are never cleared, so an object
// serves for one run; it holds references and views into the tree, which must stay unchanged
// meanwhile.
class SystemCheck {
  public:
    SystemCheck(CheckContext& ctx, const syntax::ComponentDecl& decl,
                const syntax::SystemBody& body)
        : ctx_(ctx), out_(ctx.diagnostics), decl_(decl), body_(body) {}

    // The order matters: instances are entered by name before endpoints are looked up, the port
    // table is full before bindings are checked, and the bound ports are complete before the
    // reports on double and absent bindings read them.
    void run() {
        // Ports go in first, so an instance that shares a port's name is the one reported, with a
        // note pointing at the port.
        for (const syntax::Port& p : decl_.ports)
            if (auto at = present_loc(p.loc))
                defined_names_.put(p.name, *at);
        for (const syntax::InstanceDecl& inst : body_.instances)
            check_instance(inst);
        fill_port_table();
        // With an untyped port no binding is checked and `bound_ports_` stays empty.
        // `report_unbound` must then be skipped too, or it would report ports that the model does
        // bind.
        const bool untyped = has_untyped_port();
        if (!untyped)
            for (const syntax::BindingDecl& b : body_.bindings)
                check_binding(b);
        const bool bound_twice = report_bound_twice();
        // An endpoint that names no port often means a misspelt one, and the port that was meant
        // would then be reported as unbound as well. One such endpoint therefore silences the
        // unbound report for the whole system.
        if (!untyped && !undefined_seen_)
            report_unbound();
        // The cycle check is left out when some port has several bindings, but still runs when the
        // bindings themselves were not checked.
        if (!bound_twice)
            check_binding_cycles(ctx_, body_);
        check_recursive_composition();
    }

  private:
    void check_instance(const syntax::InstanceDecl& inst) {
        const std::optional<syntax::SrcLoc> own = present_loc(inst.loc);
        const syntax::SrcLoc l = loc_or_unknown(own);
        // The first definition stays in the table: with three instances named `i`, the second and
        // the third are both reported with a note at the first.
        if (const syntax::SrcLoc* previous = defined_names_.find(inst.name)) {
            push_error(out_, l, fmt::format("identifier `{}' defined before", inst.name));
            push_note(out_, *previous, fmt::format("previous `{}' definition here", inst.name));
        } else {
            defined_names_.put(inst.name, l);
        }
        instances_by_name_.put(inst.name, &inst);
        // The rule looks at the components of the whole model, so an instance may not take the
        // short name of a component even from another namespace.
        if (component_short_names(ctx_).contains(inst.name))
            push_error(
                out_, l,
                fmt::format("component expected, found: `instance {}.{}'", decl_.name, inst.name));
        // Only an instance with a location of its own gets this error; the other messages here
        // fall back to the unknown location.
        if (own && !resolve_component_decl(ctx_, inst.component.id)) {
            // The number of diagnostics so far is the index of the next one, which tells
            // `mark_fault` where the new messages begin.
            const std::size_t from = out_.size();
            push_error(
                out_, *own,
                fmt::format("undefined component `{}'", syntax::joined_segments(inst.component)));
            mark_fault(ctx_, from);
        }
    }

    // A port of the system is keyed by its bare name, "p", and a port of instance `i` by "i.p",
    // the same keys that `endpoint_key` produces. An instance whose component does not resolve
    // adds no ports, so its endpoints are later found undefined.
    void fill_port_table() {
        for (const syntax::Port& p : decl_.ports)
            port_table_.put(p.name, port_info(ctx_, p));
        for (const syntax::InstanceDecl& inst : body_.instances)
            if (auto rc = resolve_component_decl(ctx_, inst.component.id))
                for (const syntax::Port& p : rc->decl->ports)
                    port_table_.put(syntax::joined_segments(inst.name, p.name), port_info(ctx_, p));
    }

    // A port of the system whose interface is not known leaves the bindings unchecked.
    bool has_untyped_port() const {
        // The name as written is tried first, then the resolved one; a port counts as untyped only
        // when both fail. Ports of the instances are not considered.
        for (const syntax::Port& p : decl_.ports)
            if (!ctx_.decls.interfaces.contains(syntax::joined_segments(p.interface)) &&
                !resolve_interface_decl(ctx_, p.interface.id))
                return true;
        return false;
    }

    // Gives the key under which an endpoint is tabled, or nothing for an unknown instance, an
    // unknown port of the system or a name of any other length. For `i.p` only the instance is
    // checked, so a key may still have no entry in the port table.
    std::optional<std::string> endpoint_key(const syntax::CompoundName& n) const {
        const auto& s = n.segments;
        if (s.size() == 2 && instances_by_name_.contains(s[0]))
            return syntax::joined_segments(s[0], s[1]);
        if (s.size() == 1)
            for (const syntax::Port& p : decl_.ports)
                if (p.name == s[0])
                    return s[0];
        return std::nullopt;
    }

    // The pointer leads into `port_table_`, so nothing may be added to the table while bindings
    // are being checked.
    const PortInfo* port_of(const std::optional<std::string>& key) const {
        if (!key)
            return nullptr;
        return port_table_.find(*key);
    }

    // Prefers the endpoint's own position, so that the two ends of a binding can be told apart in
    // messages. A position without a file name borrows the binding's.
    static syntax::SrcLoc endpoint_loc(const syntax::CompoundName& n,
                                       const syntax::SrcLoc& binding) {
        if (!n.loc)
            return binding;
        syntax::SrcLoc at = *n.loc;
        if (at.file.empty())
            at.file = binding.file;
        return at;
    }

    // The list of places grows by one for each binding that names the port; a length of two or
    // more is what `report_bound_twice` looks for.
    void bind(const std::string& key, syntax::SrcLoc at) {
        if (std::vector<syntax::SrcLoc>* locs = bound_ports_.find(key))
            locs->push_back(std::move(at));
        else
            bound_ports_.put(key, {std::move(at)});
    }

    void port_note(const syntax::CompoundName& endpoint, const PortInfo& port) {
        push_note(out_, port.loc, fmt::format("port `{}' defined here", last_segment(endpoint)));
    }

    void check_binding(const syntax::BindingDecl& b) {
        const syntax::SrcLoc at = loc_or_unknown(present_loc(b.loc));
        const bool wl = is_wildcard(b.left);
        const bool wr = is_wildcard(b.right);
        if (wl && wr) {
            push_error(out_, at, "cannot bind two wildcards");
            return;
        }
        // Only the named end is recorded as bound, as the wildcard stands for no single port. The
        // named port may be a provides port but not a requires port.
        if (wl || wr) {
            const syntax::CompoundName& other = wl ? b.right : b.left;
            auto key = endpoint_key(other);
            if (!key)
                return;
            bind(*key, at);
            if (const PortInfo* p = port_of(key);
                p && p->direction == syntax::PortDirection::Requires) {
                push_error(
                    out_, at,
                    fmt::format("cannot bind wildcard to requires port `{}'", last_segment(other)));
                port_note(other, *p);
            }
            return;
        }
        const auto kl = endpoint_key(b.left);
        const auto kr = endpoint_key(b.right);
        const PortInfo* pl = port_of(kl);
        const PortInfo* pr = port_of(kr);
        if (pl && pr) {
            check_pair(b, at, *pl, *pr);
            // Both ends count as bound even when `check_pair` objected, so a faulty binding does
            // not also make its ports appear unbound.
            bind(*kl, endpoint_loc(b.left, at));
            bind(*kr, endpoint_loc(b.right, at));
            return;
        }
        undefined_seen_ = true;
        // The end that is known is still recorded, so a second binding of it is noticed. When
        // neither end is known, only the left one is reported, which keeps it to one error per
        // binding.
        if (pl) {
            bind(*kl, at);
            report_undefined(b.right, at);
        } else {
            if (kr)
                bind(*kr, at);
            report_undefined(b.left, at);
        }
    }

    // A binding to no port: the composition would leave its other end unserved.
    void report_undefined(const syntax::CompoundName& endpoint, const syntax::SrcLoc& binding) {
        const std::size_t from = out_.size();
        report_undefined_port(endpoint, binding);
        mark_fault(ctx_, from);
    }

    void report_undefined_port(const syntax::CompoundName& endpoint,
                               const syntax::SrcLoc& binding) {
        const std::string_view p = last_segment(endpoint);
        const syntax::SrcLoc at = endpoint_loc(endpoint, binding);
        const auto& s = endpoint.segments;
        if (s.size() == 2) {
            const std::string& n = s[0];
            // The map stores pointers, so the search gives a pointer to the stored pointer, hence
            // the double dereference below.
            if (const syntax::InstanceDecl* const* inst = instances_by_name_.find(n)) {
                auto rc = resolve_component_decl(ctx_, (*inst)->component.id);
                if (!rc) {
                    // The instance's component is reported undefined on its own; the endpoint
                    // still names a port nobody declared.
                    push_error(out_, at, fmt::format("undefined port `{}' for `{}'", p, n));
                    return;
                }
                const std::string_view short_name = after_last_dot(rc->decl->name);
                push_error(out_, at, fmt::format("undefined port `{}' for `{}'", p, short_name));
                if (auto dl = present_loc(rc->decl->loc))
                    push_note(out_, *dl, fmt::format("`{}' defined here", short_name));
                return;
            }
            // Every instance was handled above, so a name found here is a port of the system
            // itself, as in `p.q` where `p` is such a port.
            if (const syntax::SrcLoc* def = defined_names_.find(n)) {
                push_error(out_, at, fmt::format("undefined port `{}' for `{}'", p, n));
                push_note(out_, *def, fmt::format("`{}' defined here", n));
                return;
            }
            push_error(out_, at, fmt::format("undefined port `{}'", p));
            return;
        }
        // Names that do not have two segments are charged to the system: `q` in system `a.Sys`
        // gives "undefined port `q' for `Sys'".
        const std::string_view short_name = after_last_dot(decl_.name);
        push_error(out_, at, fmt::format("undefined port `{}' for `{}'", p, short_name));
        if (auto dl = present_loc(decl_.loc))
            push_note(out_, *dl, fmt::format("`{}' defined here", short_name));
    }

    // The four rules of a binding whose two ports are known.
    void check_pair(const syntax::BindingDecl& b, const syntax::SrcLoc& at, const PortInfo& l,
                    const PortInfo& r) {
        // One segment means a port of the system itself, two a port of an instance; `endpoint_key`
        // lets no other length through.
        const bool l_boundary = b.left.segments.size() == 1;
        const bool r_boundary = b.right.segments.size() == 1;
        const std::string_view nl = last_segment(b.left);
        const std::string_view nr = last_segment(b.right);
        // Provides counts 0 and requires 1; a port of the system itself faces the other way.
        const int dl = (l.direction == syntax::PortDirection::Requires) != l_boundary ? 1 : 0;
        // A sound pair has different values. The system's provides port bound to an instance's
        // provides port gives 1 and 0 and passes; bound to an instance's requires port it gives 1
        // and 1 and is refused.
        const int dr = (r.direction == syntax::PortDirection::Requires) != r_boundary ? 1 : 0;
        // These two flags mark a port of the system that is external while the instance's port is
        // not. Such a pair gets the external error further down instead of a direction error. The
        // reverse, an external port only on the instance, sets neither flag.
        const bool external_out = l_boundary && l.external && !r_boundary && !r.external;
        const bool external_in = !l_boundary && !l.external && r_boundary && r.external;

        if (!external_out && !external_in && dl == dr) {
            // With equal values, equal directions mean that both ends are of the same sort, two
            // instances or twice the system itself. Unequal directions mean one of each, and that
            // message names the provides port first whichever side it was written on.
            if (l.direction == r.direction) {
                const char* word = direction_word(l.direction);
                push_error(
                    out_, at,
                    fmt::format("cannot bind {} port `{}' to {} port `{}'", word, nl, word, nr));
                port_note(b.left, l);
                port_note(b.right, r);
            } else {
                const bool left_provides = l.direction == syntax::PortDirection::Provides;
                const syntax::CompoundName& prov = left_provides ? b.left : b.right;
                const syntax::CompoundName& req = left_provides ? b.right : b.left;
                push_error(out_, at,
                           fmt::format("cannot bind provides port `{}' to requires port `{}'",
                                       last_segment(prov), last_segment(req)));
                port_note(prov, left_provides ? l : r);
                port_note(req, left_provides ? r : l);
            }
        }
        // An empty interface name is not compared, so it never causes a mismatch. This rule is
        // independent of the others, and one binding can collect several errors.
        if (!l.interface.empty() && !r.interface.empty() && l.interface != r.interface) {
            push_error(out_, at,
                       fmt::format("type mismatch: cannot bind port `{}' of type `{}' to port {} "
                                   "of type `{}'",
                                   nl, l.interface, nr, r.interface));
            port_note(b.left, l);
            port_note(b.right, r);
        }
        if (external_out) {
            push_error(
                out_, at,
                fmt::format("cannot bind non-external port `{}' to external port `{}'", nr, nl));
            port_note(b.right, r);
            port_note(b.left, l);
        } else if (external_in) {
            push_error(
                out_, at,
                fmt::format("cannot bind non-external port `{}' to external port `{}'", nl, nr));
            port_note(b.left, l);
            port_note(b.right, r);
        }
        // The end counted 0 serves the other. For the system's provides port bound to an
        // instance's provides port, the instance serves. Only a blocking server with a
        // non-blocking user is refused; the opposite pairing is accepted.
        const bool left_serves = dl == 0;
        const PortInfo& serving = left_serves ? l : r;
        const PortInfo& using_port = left_serves ? r : l;
        if (serving.blocking && !using_port.blocking) {
            const std::string_view ns = left_serves ? nl : nr;
            const std::string_view nu = left_serves ? nr : nl;
            push_error(
                out_, at,
                fmt::format("cannot bind non-blocking port `{}' to blocking port `{}'", nu, ns));
            push_note(out_, using_port.loc, fmt::format("non-blocking port `{}' defined here", nu));
            push_note(out_, serving.loc, fmt::format("blocking port `{}' defined here", ns));
        }
    }

    bool report_bound_twice() {
        bool any = false;
        // In the order the ports were first bound.
        for (const auto& [key, locs] : bound_ports_) {
            if (locs.size() < 2)
                continue;
            // Every place is reported, the first included, so three bindings of one port give
            // three errors. The result also tells `run` to leave out the cycle check.
            any = true;
            // A port bound twice: which of its ends a call or an event reaches is not the
            // model's to say, so no run composes it as written.
            for (const syntax::SrcLoc& at : locs) {
                const std::size_t from = out_.size();
                push_error(out_, at,
                           fmt::format("port `{}' is bound more than once", after_last_dot(key)));
                mark_fault(ctx_, from);
            }
        }
        return any;
    }

    void report_unbound() {
        // A port bound to nothing, the system's own or a leaf's: its calls and events would
        // have no other end.
        const auto unbound = [&](const syntax::SrcLoc& at, const syntax::Port& p) {
            const std::size_t from = out_.size();
            push_error(out_, at,
                       fmt::format("port `{}' of type `{}' not bound", p.name,
                                   syntax::joined_segments(p.interface)));
            mark_fault(ctx_, from);
        };
        // A port of the system without a location is passed over. Being injected excuses only the
        // ports of instances, in the loop below.
        for (const syntax::Port& p : decl_.ports)
            if (auto at = present_loc(p.loc); at && !bound_ports_.contains(p.name))
                unbound(*at, p);
        for (const syntax::InstanceDecl& inst : body_.instances) {
            auto rc = resolve_component_decl(ctx_, inst.component.id);
            if (!rc)
                continue;
            // An instance's unbound port is reported where the instance stands in this system, not
            // where the component declares the port, since the binding is absent here.
            const syntax::SrcLoc at = loc_or_unknown(present_loc(inst.loc));
            for (const syntax::Port& p : rc->decl->ports)
                if (!p.injected &&
                    !bound_ports_.contains(syntax::joined_segments(inst.name, p.name)))
                    unbound(at, p);
        }
    }

    // An instance of the system itself settles the question at once; longer loops, such as A to B
    // to A, need the graph of `system_reaches`. However many loops there are, the system gets at
    // most one error, and none if it has no location.
    void check_recursive_composition() {
        bool recursive = false;
        for (const syntax::InstanceDecl& inst : body_.instances) {
            if (auto rc = resolve_component_decl(ctx_, inst.component.id);
                rc && rc->name == decl_.name) {
                recursive = true;
                break;
            }
        }
        if (!recursive)
            recursive = system_reaches(ctx_, decl_.name);
        if (recursive)
            if (auto at = present_loc(decl_.loc))
                push_error(out_, *at,
                           fmt::format("system composition of `{}' is recursive", decl_.name));
    }

    CheckContext& ctx_;
    std::vector<Diagnostic>& out_;
    const syntax::ComponentDecl& decl_;
    const syntax::SystemBody& body_;
    // A system holds a few names, searched in place; names of the tree are kept as views.
    OrderedMap<syntax::SrcLoc, std::string_view> defined_names_;
    OrderedMap<const syntax::InstanceDecl*, std::string_view> instances_by_name_;
    OrderedMap<PortInfo> port_table_;
    // Iterated in the order ports were first bound, so that the messages do not depend on a
    // hash table's order.
    OrderedMap<std::vector<syntax::SrcLoc>> bound_ports_;
    // Set by `check_binding` when an end names no known port, and read by `run` before the unbound
    // report.
    bool undefined_seen_ = false;
};

} // namespace

// Each call starts with empty tables, so systems do not affect one another except through the
// caches and the diagnostics in `ctx`.
void check_system_bindings(CheckContext& ctx, const syntax::ComponentDecl& decl,
                           const syntax::SystemBody& body) {
    SystemCheck(ctx, decl, body).run();
}

} // namespace corvane::frontend::check::detail
