// Component declaration checks for the three forms of a component: with a behaviour, foreign
// (ports only) and system. The name and the ports are checked here; systems continue into the
// system checks, the others into the behaviour checks of their members.
#include "frontend/check/detail/behaviour_checks.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

// The callback steers the search: Found ends it with true, Enter goes on into the children, and
// Skip passes over the statement with all it holds. An on-clause in a compound inside a guard is
// therefore found, since both wrappers answer Enter.
bool stmt_contains_on(const syntax::Stmt& s) {
    using syntax::Search;
    return syntax::search_stmts(s, [](const syntax::Stmt& x) {
        return visit(
            lib::overloaded{
                [](const syntax::OnClause&) { return Search::Found; },
                [](const lib::one_of<syntax::Stmt::Compound, syntax::Stmt::If, syntax::GuardedBlock,
                                     syntax::Stmt::Blocking> auto&) { return Search::Enter; },
                // A deferred on-clause does not count.
                [](const lib::one_of<syntax::Stmt::Defer, syntax::VarDecl, syntax::Stmt::Assign,
                                     syntax::Stmt::Call, syntax::Stmt::NameStmt,
                                     syntax::Stmt::Return, syntax::Stmt::Reply,
                                     syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal,
                                     syntax::Stmt::Empty> auto&) { return Search::Skip; },
            },
            x.kind);
    });
}

namespace {

// Reports the ports' names, qualifiers and interfaces; true when some port's interface is
// undefined or not an interface, which keeps the behaviour from being checked.
bool check_ports(CheckContext& ctx, const syntax::ComponentDecl& decl) {
    auto& out = ctx.diagnostics;
    TextMap<syntax::SrcLoc> names;
    bool skip_behaviour = false;
    for (const syntax::Port& p : decl.ports) {
        // The map keeps the first port of each name and is not updated on a repeat. With three
        // ports named `p`, the second and the third each get an error whose note points at the
        // first.
        if (auto it = names.find(p.name); it != names.end()) {
            push_error(out, p.loc, fmt::format("identifier `{}' defined before", p.name));
            push_note(out, it->second, fmt::format("previous `{}' definition here", p.name));
        } else {
            names.emplace(p.name, p.loc);
        }
        if (p.name == decl.name)
            push_error(out, p.loc,
                       fmt::format("port `{}' must not have the same name as the model it is "
                                   "defined in",
                                   p.name));
        if (p.direction == syntax::PortDirection::Provides) {
            if (p.external)
                push_error(out, p.loc,
                           fmt::format("provides port `{}' cannot be external", p.name));
            if (p.injected)
                push_error(out, p.loc,
                           fmt::format("provides port `{}' cannot be injected", p.name));
        }

        auto sym = ctx.symbols.name_symbol(p.interface.id);
        // A port of no interface, or of a name that is no interface: the run has no protocol
        // for it, and would leave it out or take another declaration of the same text.
        const std::size_t from = out.size();
        if (!sym) {
            push_error(
                out, p.loc,
                fmt::format("undefined interface `{}'", syntax::joined_segments(p.interface)));
            // `from` was taken before the error was pushed, so it is the index of this port's
            // interface error, not of the name or qualifier errors above. Taking it later would
            // leave that error out of the marked range.
            mark_fault(ctx, from);
            skip_behaviour = true;
            continue;
        }
        const Symbol& s = ctx.symbols.symbol(*sym);
        if (s.kind == SymbolKind::Interface)
            continue;
        std::string found;
        switch (s.kind) {
        case SymbolKind::Enum:
            found = fmt::format("enum {}", ctx.symbols.qualified_name(*sym));
            break;
        case SymbolKind::Subint:
            found = fmt::format("subint {}", ctx.symbols.qualified_name(*sym));
            break;
        case SymbolKind::Extern:
            found = fmt::format("extern {}", ctx.symbols.qualified_name(*sym));
            break;
        // The kinds without a case of their own are shown as the port's source spells the name,
        // while the three above use the qualified name of the symbol.
        default:
            found = fmt::format("type {}", syntax::joined_segments(p.interface));
            break;
        }
        push_error(out, p.loc, fmt::format("interface expected, found: `{}'", found));
        mark_fault(ctx, from);
        skip_behaviour = true;
    }
    return skip_behaviour;
}

// Reports each injected port whose interface has out events, with one error per port that names
// them all. Ports whose interface does not resolve are passed over, because `check_ports` already
// reports undefined names and names of other kinds.
void check_injected_ports(CheckContext& ctx, const syntax::ComponentDecl& decl) {
    for (const syntax::Port& p : decl.ports) {
        if (!p.injected)
            continue;
        auto iface = resolve_interface_decl(ctx, p.interface.id);
        if (!iface)
            continue;
        std::string outs;
        const syntax::Event* first_out = nullptr;
        for (const syntax::Event& ev : iface->decl->events) {
            if (ev.direction != syntax::EventDirection::Out)
                continue;
            // The first out event is remembered for the note and gets no separator before it, so
            // events `a` and `b` give "a, b". A null `first_out` after the loop means there is
            // nothing to report.
            if (!first_out)
                first_out = &ev;
            else
                outs += ", ";
            outs += ev.name;
        }
        if (!first_out)
            continue;
        push_error(ctx.diagnostics, p.loc,
                   fmt::format("injected port `{}' has out events: {}", p.name, outs));
        push_note(ctx.diagnostics, first_out->loc, "port defined here");
    }
}

bool has_provides_port(const syntax::ComponentDecl& decl) {
    for (const syntax::Port& p : decl.ports)
        if (p.direction == syntax::PortDirection::Provides)
            return true;
    return false;
}

bool has_duplicate_port_name(const syntax::ComponentDecl& decl) {
    NameSet seen;
    for (const syntax::Port& p : decl.ports)
        if (!seen.insert(p.name).second)
            return true;
    return false;
}

// Looks at on-clauses that are members themselves and at those inside guarded members; other
// member kinds are not searched. `lacks_trigger` takes one such clause as enough, without looking
// at what triggers it.
bool behaviour_has_on(const syntax::Behavior& behavior) {
    for (const syntax::BehaviorMember& m : behavior.members) {
        if (std::holds_alternative<syntax::OnClause>(m.kind))
            return true;
        if (const auto* g = std::get_if<syntax::GuardedBlock>(&m.kind);
            g && stmt_contains_on(*g->body))
            return true;
    }
    return false;
}

// Without an on-clause a component is still triggered when it has a provides port and every
// port's interface is known and has in-events only. Interfaces are found through the symbol the
// port's name is bound to, so a name written relative to a namespace counts as known.
bool lacks_trigger(const CheckContext& ctx, const syntax::ComponentDecl& decl,
                   const syntax::Behavior& behavior) {
    // Duplicate port names give false even when there is no on-clause, so the trigger error is not
    // added to the duplicate error `check_ports` has already pushed.
    if (has_duplicate_port_name(decl) || behaviour_has_on(behavior))
        return false;
    // A component with neither an on-clause nor a provides port gets two errors from
    // `check_component_model`, one for the missing port and one for the missing trigger, unless
    // its port names repeat.
    if (!has_provides_port(decl))
        return true;
    for (const syntax::PortDirection dir :
         {syntax::PortDirection::Requires, syntax::PortDirection::Provides}) {
        for (const syntax::Port& p : decl.ports) {
            if (p.direction != dir)
                continue;
            auto iface = resolve_interface_decl(ctx, p.interface.id);
            if (!iface)
                return true;
            for (const syntax::Event& ev : iface->decl->events)
                if (ev.direction == syntax::EventDirection::Out)
                    return true;
        }
    }
    return false;
}

} // namespace

// Builds the record the member checks work on, with the component's ports entered before any
// member is looked at. `check_behavior` later goes from a trigger's port name to its `PortRecord`,
// from there to the interface name, and from that to the event table, so `ports` and `interfaces`
// must use the same interface name.
ModelCheckContext new_component_check_context(CheckContext& ctx, const syntax::ComponentDecl& decl,
                                              const std::string& prefix) {
    ModelCheckContext mcx = new_model_check_context(ctx, decl.name, false, prefix);
    for (const syntax::Port& p : decl.ports) {
        auto iface = resolve_interface_decl(ctx, p.interface.id);
        std::string iname = iface ? iface->name : syntax::joined_segments(p.interface);
        // The kind "port" has an effect: `check_duplicate_definition` lets a later definition of
        // another kind take over a name stored with it, where it would otherwise report a
        // duplicate.
        declare_name(mcx.scopes, p.name, "port", p.loc);
        // Two ports of one interface share a single entry. An interface missing from the
        // declaration table gets no entry, yet its port is still recorded below, so lookups by
        // interface name must expect null. The entry is a pointer to the event table, which has to
        // outlive this record.
        if (!mcx.interfaces.contains(iname)) {
            auto it = ctx.decls.interfaces.find(iname);
            if (it != ctx.decls.interfaces.end())
                mcx.interfaces.put(iname, &event_table(ctx, *it->second));
        }
        // `iname` is moved into the record, so this has to stay after the lookups above that still
        // read it.
        mcx.ports.put(p.name, PortRecord{p.loc, std::move(iname), p.direction, p.external,
                                         p.injected, p.blocking});
    }
    return mcx;
}

void check_component_model(CheckContext& ctx, const syntax::ComponentDecl& decl,
                           const std::string& prefix) {
    // Kept as an index because the pushes below may reallocate the list. It marks where this
    // component's diagnostics begin, so the final call leaves those of earlier declarations out.
    const std::size_t first_diagnostic = ctx.diagnostics.size();
    auto& out = ctx.diagnostics;
    // The table normally holds this very declaration too, so finding the name is not enough: only
    // an entry at a different location means that the name was defined elsewhere.
    if (auto it = ctx.decls.definitions.find(decl.name);
        it != ctx.decls.definitions.end() && it->second.loc != decl.loc) {
        push_error(out, decl.loc, fmt::format("identifier `{}' defined before", decl.name));
        push_note(out, it->second.loc, fmt::format("previous `{}' definition here", decl.name));
    }
    const bool skip_behaviour = check_ports(ctx, decl);
    check_injected_ports(ctx, decl);

    if (const auto* system = std::get_if<syntax::SystemBody>(&decl.body.kind)) {
        check_blocking_ports(ctx, decl);
        check_system_bindings(ctx, decl, *system);
    } else {
        // Every body that is not a system must hold a `Behavior`, foreign components included;
        // `std::get` throws otherwise.
        const syntax::Behavior& behavior = std::get<syntax::Behavior>(decl.body.kind);
        if (!decl.foreign) {
            if (!has_provides_port(decl))
                push_error(out, decl.loc, "component with behavior must define a provides port");
            if (lacks_trigger(ctx, decl, behavior))
                push_error(out, decl.loc, "component with behavior must have a trigger");
        }
        check_blocking_ports(ctx, decl);
        ModelCheckContext mcx = new_component_check_context(ctx, decl, prefix);
        // Only an undefined or wrong interface holds back the member checks, as triggers on such a
        // port could not be resolved to events. Duplicate names and wrong qualifiers are reported,
        // but the members are still checked.
        if (!skip_behaviour)
            check_declarations(mcx, behavior.members, false);
        // A foreign component without ports may share the name of its file; the clash is reported
        // only once it has at least one port.
        if (decl.foreign && decl.name == ctx.file_stem && !decl.ports.empty())
            push_error(out, decl.loc,
                       fmt::format("foreign component cannot have the same name as its file: `{}'",
                                   decl.name));
    }
    fill_missing_files(ctx.diagnostics, first_diagnostic, decl.loc);
}

} // namespace corvane::frontend::check::detail
