// The client component of an interface model, and the global function table.
#include "model/detail/build_steps.h"

namespace corvane::model::detail {

using frontend::syntax::BehaviorMember;
using frontend::syntax::CompoundName;
using frontend::syntax::GuardedBlock;
using frontend::syntax::OnClause;
using frontend::syntax::Stmt;

namespace {

// Names both the port that build_client_side declares and the prefix of the rewritten triggers;
// the two must be equal for those triggers to refer to that port.
const char* const kClient = "client";

// A one-segment trigger gets the port "client".
frontend::syntax::Trigger client_trigger(const frontend::syntax::Trigger& t) {
    frontend::syntax::Trigger out = t;
    // The trigger `hello` becomes `client.hello`; a name that already has two or more segments is
    // left as it is.
    if (t.name.segments.size() == 1) {
        CompoundName n;
        n.segments = {kClient, t.name.segments[0]};
        out.name = std::move(n);
    }
    return out;
}

// The guard must have a body, since it is dereferenced. Condition, location and the otherwise mark
// carry over; only the body is rewritten.
GuardedBlock rewrite_guard_member(const GuardedBlock& g, frontend::syntax::IdCounter& stmt_ids) {
    GuardedBlock out;
    out.loc = g.loc;
    out.cond = g.cond;
    out.was_otherwise = g.was_otherwise;
    out.body = qualify_client_triggers(*g.body, stmt_ids);
    return out;
}

} // namespace

// Rebuilds the statements that can lead to a trigger (compounds, on clauses, guards) and recurses
// into their bodies; the input tree is left untouched.
Stmt qualify_client_triggers(const Stmt& s, frontend::syntax::IdCounter& stmt_ids) {
    // Children are rebuilt before their parent takes its number, so an inner compound gets id n
    // and the one around it n+1.
    auto rebuilt = [&](Stmt::Kind kind) {
        Stmt out;
        out.loc = s.loc;
        out.kind = std::move(kind);
        out.id = stmt_ids.next();
        return out;
    };
    if (const auto* c = get_if<Stmt::Compound>(&s.kind)) {
        std::vector<Stmt> items;
        for (const Stmt& x : c->stmts)
            items.push_back(qualify_client_triggers(x, stmt_ids));
        return rebuilt(Stmt::Compound{frontend::syntax::StmtList(std::move(items))});
    }
    if (const auto* on = get_if<OnClause>(&s.kind)) {
        OnClause out;
        out.loc = on->loc;
        out.on_loc = on->on_loc;
        out.guard = on->guard;
        out.blocking = on->blocking;
        for (const frontend::syntax::Trigger& t : on->triggers)
            out.triggers.push_back(client_trigger(t));
        out.body = qualify_client_triggers(*on->body, stmt_ids);
        return rebuilt(std::move(out));
    }
    if (const auto* g = get_if<GuardedBlock>(&s.kind))
        return rebuilt(rewrite_guard_member(*g, stmt_ids));
    // Statements of other kinds are not searched; the copy keeps its old id.
    return s;
}

// The result bears the interface's name, takes over its behaviour with the triggers qualified, and
// has a single provided port of that interface type.
frontend::syntax::ComponentDecl build_client_side(const frontend::syntax::InterfaceDecl& iface,
                                                  frontend::syntax::IdCounter& stmt_ids) {
    frontend::syntax::ComponentDecl c;
    c.name = iface.name;
    frontend::syntax::Behavior beh;
    if (iface.behavior) {
        beh.loc = iface.behavior->loc ? iface.behavior->loc : frontend::syntax::OptLoc(iface.loc);
        beh.lbrace_loc = iface.behavior->lbrace_loc;
        for (const BehaviorMember& m : iface.behavior->members) {
            if (const auto* on = std::get_if<OnClause>(&m.kind)) {
                // At the top level only the triggers are replaced; the body is copied with its
                // statement ids.
                OnClause out = *on;
                out.triggers.clear();
                for (const frontend::syntax::Trigger& t : on->triggers)
                    out.triggers.push_back(client_trigger(t));
                beh.members.push_back({std::move(out)});
            } else if (const auto* g = std::get_if<GuardedBlock>(&m.kind)) {
                beh.members.push_back({rewrite_guard_member(*g, stmt_ids)});
            } else {
                beh.members.push_back(m);
            }
        }
    } else {
        // An interface without behaviour still yields an empty one, so the component's body is a
        // Behavior in either case.
        beh.loc = iface.loc;
    }
    c.body.kind = std::move(beh);
    frontend::syntax::Port port;
    port.interface.segments = {iface.name};
    port.name = kClient;
    port.direction = frontend::syntax::PortDirection::Provides;
    c.ports.push_back(std::move(port));
    return c;
}

namespace {

// Recurses into namespaces, extending the dotted prefix: `f` inside namespace `a.b` is stored as
// "a.b.f". When two declarations give the same full name, the later one replaces the earlier.
void function_table(const std::vector<frontend::syntax::Decl>& decls, const std::string& prefix,
                    TextMap<frontend::syntax::FunctionDecl>& table) {
    for (const frontend::syntax::Decl& d : decls) {
        if (const auto* ns = std::get_if<frontend::syntax::NamespaceDecl>(&d.kind)) {
            std::string inner = prefix;
            for (const std::string& s : ns->name.segments)
                inner += (inner.empty() ? "" : ".") + s;
            function_table(ns->decls, inner, table);
        } else if (const auto* f = std::get_if<frontend::syntax::FunctionDecl>(&d.kind)) {
            table.insert_or_assign(prefix.empty() ? f->name : prefix + "." + f->name, *f);
        }
    }
}

} // namespace

// Adds to the table without clearing it, so entries already there stay unless a declaration has
// the same name.
void build_function_table(const std::vector<frontend::syntax::Decl>& decls,
                          TextMap<frontend::syntax::FunctionDecl>& table) {
    function_table(decls, "", table);
}

} // namespace corvane::model::detail
