#include "frontend/lower/normalize.h"

#include "frontend/check/queries.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <fmt/core.h>
#include <span>
#include <string>
#include <vector>

namespace corvane::frontend {

namespace {

// The guard and bare-name rewrites recurse through one another (defined below).
Expr otherwise_condition(std::span<const Expr> guards);
void normalize_function_body(std::span<Stmt> list);
void normalize_stmt_guards(Stmt& stmt);
void rewrite_bare_names_in_stmt(Stmt& stmt);

std::string qualify(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : fmt::format("{}.{}", prefix, name);
}

CompoundName erased_type_name() {
    CompoundName n;
    n.segments = {"void"};
    return n; // id 0, no location, unresolved
}

struct ExternSets {
    const NameSet& bare;
    const NameSet& qualified;
    NameSet local_externs;
    NameSet local_types;

    // Replaces `type` by "void" when it names an extern; reports whether it did.
    bool erase(CompoundName& type) const {
        if (!names_contain(type.segments, bare, qualified, local_externs, local_types))
            return false;
        type = erased_type_name();
        return true;
    }

    void erase_params(std::vector<Param>& params) const {
        for (Param& p : params)
            if (erase(p.type))
                p.type_replaced = true;
    }
};

void add_member_types(const Behavior& b, NameSet& local_types) {
    for (const BehaviorMember& m : b.members) {
        if (const auto* e = std::get_if<EnumDecl>(&m.kind))
            local_types.insert(e->name);
        else if (const auto* s = std::get_if<SubintDecl>(&m.kind))
            local_types.insert(s->name);
    }
}

void erase_interface(InterfaceDecl& iface, ExternSets sets) {
    for (const TypeDecl& t : iface.types) {
        std::visit(lib::overloaded{
                       [&](const ExternDecl& x) { sets.local_externs.insert(x.name); },
                       [&](const lib::one_of<EnumDecl, SubintDecl> auto& d) {
                           sets.local_types.insert(d.name);
                       },
                   },
                   t.kind);
    }
    if (iface.behavior)
        add_member_types(*iface.behavior, sets.local_types);
    for (Event& ev : iface.events) {
        if (sets.erase(ev.return_type))
            ev.return_type_replaced = true;
        sets.erase_params(ev.params);
    }
}

void erase_component(ComponentDecl& comp, ExternSets sets) {
    auto* behavior = std::get_if<Behavior>(&comp.body.kind);
    if (!behavior)
        return;
    add_member_types(*behavior, sets.local_types);
    for (BehaviorMember& m : behavior->members) {
        std::visit(
            lib::overloaded{
                [&](VarDecl& v) {
                    if (sets.erase(v.type))
                        v.type_replaced = true;
                },
                [&](FunctionDecl& f) {
                    if (sets.erase(f.return_type))
                        f.return_type_replaced = true;
                    sets.erase_params(f.params);
                },
                [](lib::one_of<EnumDecl, SubintDecl, InvariantDecl, OnClause, GuardedBlock> auto&) {
                },
            },
            m.kind);
    }
}

// ---- guard resolution ----

bool is_otherwise(const Expr& e) {
    return e.is<Expr::Otherwise>();
}

template <class Element> void gather_sibling_guard(const Element& kind, std::vector<Expr>& out) {
    if (const auto* g = get_if<GuardedBlock>(&kind)) {
        if (!is_otherwise(g->cond))
            out.push_back(g->cond);
    } else if (const auto* on = get_if<OnClause>(&kind)) {
        if (on->guard && !is_otherwise(*on->guard))
            out.push_back(*on->guard);
    }
}

// Replaces the guard of one list element when it is exactly `otherwise`, then enters its body.
// Returns true when the element was a guard or an `on` (and so has been dealt with).
template <class Element>
bool resolve_guarded_element(Element& kind, const std::vector<Expr>& siblings) {
    if (auto* g = get_if<GuardedBlock>(&kind)) {
        if (is_otherwise(g->cond)) {
            g->cond = otherwise_condition(siblings);
            g->was_otherwise = true;
        }
        normalize_stmt_guards(*g->body);
        return true;
    }
    if (auto* on = get_if<OnClause>(&kind)) {
        if (on->guard && is_otherwise(*on->guard))
            on->guard = otherwise_condition(siblings);
        normalize_stmt_guards(*on->body);
        return true;
    }
    return false;
}

void normalize_function(FunctionDecl& f) {
    if (auto* body = std::get_if<FunctionBody::Statements>(&f.body.kind))
        normalize_function_body(body->stmts.make_unshared());
}

// ---- bare names ----

void rewrite_behavior_bare_names(Behavior& b) {
    for (BehaviorMember& m : b.members) {
        std::visit(lib::overloaded{
                       [](FunctionDecl& f) {
                           if (auto* body = std::get_if<FunctionBody::Statements>(&f.body.kind))
                               for (Stmt& s : body->stmts.make_unshared())
                                   rewrite_bare_names_in_stmt(s);
                       },
                       [](OnClause& on) { rewrite_bare_names_in_stmt(*on.body); },
                       [](GuardedBlock& g) { rewrite_bare_names_in_stmt(*g.body); },
                       [](lib::one_of<EnumDecl, SubintDecl, VarDecl, InvariantDecl> auto&) {},
                   },
                   m.kind);
    }
}

// The declarations both post-check rewrites visit: namespaces recursively, the behaviours of
// interfaces and components, and the statement-list bodies of global functions.
template <class OnBehavior, class OnFunction>
void for_each_rewritable(Decl& decl, OnBehavior on_behavior, OnFunction on_function) {
    if (auto* ns = std::get_if<NamespaceDecl>(&decl.kind)) {
        for (Decl& d : ns->decls)
            for_each_rewritable(d, on_behavior, on_function);
    } else if (auto* iface = std::get_if<InterfaceDecl>(&decl.kind)) {
        if (iface->behavior)
            on_behavior(*iface->behavior);
    } else if (auto* comp = std::get_if<ComponentDecl>(&decl.kind)) {
        if (auto* b = std::get_if<Behavior>(&comp->body.kind))
            on_behavior(*b);
    } else if (auto* f = std::get_if<FunctionDecl>(&decl.kind)) {
        if (auto* body = std::get_if<FunctionBody::Statements>(&f->body.kind))
            on_function(body->stmts.make_unshared());
    }
}

// Fills the bare names of top-level and namespaced externs, and the qualified names of those and
// of the extern types declared inside interfaces.
void collect_extern_names(const std::vector<Decl>& decls, const std::string& prefix,
                          NameSet& extern_bare_names, NameSet& extern_qualified_names) {
    for (const Decl& d : decls) {
        if (const auto* ns = std::get_if<NamespaceDecl>(&d.kind)) {
            collect_extern_names(ns->decls, qualify(prefix, joined_segments(ns->name)),
                                 extern_bare_names, extern_qualified_names);
        } else if (const auto* x = std::get_if<ExternDecl>(&d.kind)) {
            extern_bare_names.insert(x->name);
            extern_qualified_names.insert(qualify(prefix, x->name));
        } else if (const auto* iface = std::get_if<InterfaceDecl>(&d.kind)) {
            std::string iface_name = qualify(prefix, iface->name);
            for (const TypeDecl& t : iface->types)
                if (const auto* tx = std::get_if<ExternDecl>(&t.kind))
                    extern_qualified_names.insert(iface_name + "." + tx->name);
        }
    }
}

void erase_extern_types(std::vector<Decl>& decls, const NameSet& extern_bare_names,
                        const NameSet& extern_qualified_names) {
    for (Decl& d : decls) {
        if (auto* ns = std::get_if<NamespaceDecl>(&d.kind))
            erase_extern_types(ns->decls, extern_bare_names, extern_qualified_names);
        else if (auto* iface = std::get_if<InterfaceDecl>(&d.kind))
            erase_interface(*iface, ExternSets{extern_bare_names, extern_qualified_names, {}, {}});
        else if (auto* comp = std::get_if<ComponentDecl>(&d.kind))
            erase_component(*comp, ExternSets{extern_bare_names, extern_qualified_names, {}, {}});
    }
}

} // namespace

void normalize_file(File& file) {
    NameSet bare;
    NameSet qualified;
    collect_extern_names(file.decls, "", bare, qualified);
    // A model without extern types is left untouched.
    if (!bare.empty() || !qualified.empty())
        erase_extern_types(file.decls, bare, qualified);
}

namespace {

// `true` for no guards, else not(((g1 or g2) or g3) ...) over fresh copies.
Expr otherwise_condition(std::span<const Expr> guards) {
    if (guards.empty())
        return Expr{Expr::BoolLiteral{true}};
    Expr fold = guards[0];
    for (std::size_t i = 1; i < guards.size(); ++i)
        fold = Expr{Expr::Binary{std::move(fold), BinaryOp::Or, guards[i]}};
    return Expr{Expr::Unary{UnaryOp::Not, std::move(fold)}};
}

void normalize_guards(std::vector<BehaviorMember>& members) {
    // Pass 1 copies the siblings before pass 2 replaces anything.
    std::vector<Expr> siblings;
    for (const BehaviorMember& m : members)
        gather_sibling_guard(m.kind, siblings);
    for (BehaviorMember& m : members) {
        if (resolve_guarded_element(m.kind, siblings))
            continue;
        std::visit(lib::overloaded{
                       [](FunctionDecl& f) { normalize_function(f); },
                       [](lib::one_of<OnClause, GuardedBlock> auto&) {}, // dealt with above
                       [](lib::one_of<EnumDecl, SubintDecl, VarDecl, InvariantDecl> auto&) {},
                   },
                   m.kind);
    }
}

void normalize_function_body(std::span<Stmt> list) {
    std::vector<Expr> siblings;
    for (const Stmt& s : list)
        gather_sibling_guard(s.kind, siblings);
    for (Stmt& s : list) {
        if (resolve_guarded_element(s.kind, siblings))
            continue;
        visit(lib::overloaded{
                  [&](lib::one_of<Stmt::Compound, Stmt::If, Stmt::Defer, Stmt::Blocking> auto&) {
                      normalize_stmt_guards(s);
                  },
                  [](lib::one_of<OnClause, GuardedBlock> auto&) {}, // dealt with above
                  [](lib::one_of<VarDecl, Stmt::Assign, Stmt::Call, Stmt::NameStmt, Stmt::Return,
                                 Stmt::Reply, Stmt::Illegal, Stmt::DeclarativeIllegal,
                                 Stmt::Empty> auto&) {},
              },
              s.kind);
    }
}

void normalize_stmt_guards(Stmt& stmt) {
    // A compound is a list whose guarded elements are siblings. A guard reached as a single body
    // (of an `if`, an `on`, ...) is not a list element: its own guard stays.
    if (stmt.is<Stmt::Compound>())
        normalize_function_body(stmt.as<Stmt::Compound>().stmts.make_unshared());
    else
        for_each_child_stmt(stmt, normalize_stmt_guards);
}

void rewrite_bare_names_in_stmt(Stmt& stmt) {
    if (stmt.is<Stmt::NameStmt>()) {
        // The call keeps the name with its id, location and resolution; the statement keeps its
        // own location and id.
        CompoundName callee = std::move(stmt.as<Stmt::NameStmt>().name);
        stmt.kind = Stmt::Call{std::move(callee), {}};
        return;
    }
    for_each_child_stmt(stmt, rewrite_bare_names_in_stmt);
}

} // namespace

void rewrite_bare_event_calls(Decl& decl) {
    for_each_rewritable(decl, rewrite_behavior_bare_names, [](std::span<Stmt> list) {
        for (Stmt& s : list)
            rewrite_bare_names_in_stmt(s);
    });
}

void resolve_otherwise_guards(Decl& decl) {
    for_each_rewritable(
        decl, [](Behavior& b) { normalize_guards(b.members); }, normalize_function_body);
}

} // namespace corvane::frontend
