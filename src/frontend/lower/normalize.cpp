/*
 * Rewrites a syntax tree in place in three independent entry points. normalize_file first collects
 * the extern type names of the whole file, then replaces their uses in interface and component
 * signatures and member variables by void, leaving a flag at each place. The other two take one
 * declaration and share a single traversal: one turns statements that are just a name into calls
 * without arguments, the other replaces `otherwise` guards by the negation of their sibling
 * guards. Statement lists are unshared before they are written, so other holders keep theirs.
 */
#include "frontend/lower/normalize.h"

#include "frontend/check/queries.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <fmt/core.h>
#include <span>
#include <string>
#include <vector>

namespace corvane::frontend::lower {

namespace {

// The guard and bare-name rewrites recurse through one another (defined below).
syntax::Expr otherwise_condition(std::span<const syntax::Expr> guards);
void normalize_function_body(std::span<syntax::Stmt> list);
void normalize_stmt_guards(syntax::Stmt& stmt);
void rewrite_bare_names_in_stmt(syntax::Stmt& stmt);

// An empty prefix adds no dot: "" and "X" give "X", while "n" and "X" give "n.X".
std::string qualify(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : fmt::format("{}.{}", prefix, name);
}

syntax::CompoundName erased_type_name() {
    syntax::CompoundName n;
    n.segments = {"void"};
    return n; // id 0, no location, unresolved
}

// The first two sets are references to the file-wide names and must outlive this object. The local
// sets belong to one interface or component and are filled before the first erase, which consults
// all four.
struct ExternSets {
    const check::NameSet& bare;
    const check::NameSet& qualified;
    check::NameSet local_externs;
    check::NameSet local_types;

    // Replaces `type` by "void" when it names an extern; reports whether it did.
    bool erase(syntax::CompoundName& type) const {
        if (!check::names_contain(type.segments, bare, qualified, local_externs, local_types))
            return false;
        // The original name is lost here, so callers use the returned true to set the flag that
        // records the replacement.
        type = erased_type_name();
        return true;
    }

    void erase_params(std::vector<syntax::Param>& params) const {
        for (syntax::Param& p : params)
            if (erase(p.type))
                p.type_replaced = true;
    }
};

// Enum and subint names declared in a behaviour go into the local types, one of the sets that
// erase passes to its lookup; other members declare no type and are skipped.
void add_member_types(const syntax::Behavior& b, check::NameSet& local_types) {
    for (const syntax::BehaviorMember& m : b.members) {
        if (const auto* e = std::get_if<syntax::EnumDecl>(&m.kind))
            local_types.insert(e->name);
        else if (const auto* s = std::get_if<syntax::SubintDecl>(&m.kind))
            local_types.insert(s->name);
    }
}

// `sets` is taken by value, so names declared in this interface do not reach the next one. All its
// types, and those of its behaviour, are gathered before the first event is checked, which makes
// declaration order irrelevant. The behaviour only contributes names; the types changed are those
// of the events.
void erase_interface(syntax::InterfaceDecl& iface, ExternSets sets) {
    for (const syntax::TypeDecl& t : iface.types) {
        std::visit(lib::overloaded{
                       [&](const syntax::ExternDecl& x) { sets.local_externs.insert(x.name); },
                       [&](const lib::one_of<syntax::EnumDecl, syntax::SubintDecl> auto& d) {
                           sets.local_types.insert(d.name);
                       },
                   },
                   t.kind);
    }
    if (iface.behavior)
        add_member_types(*iface.behavior, sets.local_types);
    for (syntax::Event& ev : iface.events) {
        if (sets.erase(ev.return_type))
            ev.return_type_replaced = true;
        sets.erase_params(ev.params);
    }
}

// A component whose body is not a behaviour is left alone. Member types are gathered in a pass of
// their own, so a variable or function may precede the enum it names. Function bodies are not
// entered here: only member variables, return types and parameters change.
void erase_component(syntax::ComponentDecl& comp, ExternSets sets) {
    auto* behavior = std::get_if<syntax::Behavior>(&comp.body.kind);
    if (!behavior)
        return;
    add_member_types(*behavior, sets.local_types);
    for (syntax::BehaviorMember& m : behavior->members) {
        // std::visit needs an arm for each alternative, so a new member kind does not compile
        // until it is placed in one of these arms.
        std::visit(lib::overloaded{
                       [&](syntax::VarDecl& v) {
                           if (sets.erase(v.type))
                               v.type_replaced = true;
                       },
                       [&](syntax::FunctionDecl& f) {
                           if (sets.erase(f.return_type))
                               f.return_type_replaced = true;
                           sets.erase_params(f.params);
                       },
                       [](lib::one_of<syntax::EnumDecl, syntax::SubintDecl, syntax::InvariantDecl,
                                      syntax::OnClause, syntax::GuardedBlock> auto&) {},
                   },
                   m.kind);
    }
}

// ---- guard resolution ----

bool is_otherwise(const syntax::Expr& e) {
    return e.is<syntax::Expr::Otherwise>();
}

// Serves both behaviour members and statements. Copies are taken because the guards end up inside
// other expressions; an `otherwise` is left out, as is an `on` without a guard, so neither adds a
// term to the condition built from `out`.
template <class Element>
void gather_sibling_guard(const Element& kind, std::vector<syntax::Expr>& out) {
    if (const auto* g = get_if<syntax::GuardedBlock>(&kind)) {
        if (!is_otherwise(g->cond))
            out.push_back(g->cond);
    } else if (const auto* on = get_if<syntax::OnClause>(&kind)) {
        if (on->guard && !is_otherwise(*on->guard))
            out.push_back(*on->guard);
    }
}

// Replaces the guard of one list element when it is exactly `otherwise`, then enters its body.
// Returns true when the element was a guard or an `on` (and so has been dealt with).
template <class Element>
bool resolve_guarded_element(Element& kind, const std::vector<syntax::Expr>& siblings) {
    // The siblings concern only this element's own guard. Its body is entered without them, and a
    // compound inside gathers a fresh set from its own list.
    if (auto* g = get_if<syntax::GuardedBlock>(&kind)) {
        if (is_otherwise(g->cond)) {
            g->cond = otherwise_condition(siblings);
            g->was_otherwise = true;
        }
        normalize_stmt_guards(*g->body);
        return true;
    }
    if (auto* on = get_if<syntax::OnClause>(&kind)) {
        // An `on` with no guard at all stays without one; only an explicit `otherwise` is
        // replaced.
        if (on->guard && is_otherwise(*on->guard))
            on->guard = otherwise_condition(siblings);
        normalize_stmt_guards(*on->body);
        return true;
    }
    return false;
}

// Bodies of any other kind hold no statement list and are skipped.
void normalize_function(syntax::FunctionDecl& f) {
    if (auto* body = std::get_if<syntax::FunctionBody::Statements>(&f.body.kind))
        normalize_function_body(body->stmts.make_unshared());
}

// ---- bare names ----

void rewrite_behavior_bare_names(syntax::Behavior& b) {
    // Function bodies are lists and must be unshared here before their statements are written; the
    // bodies of `on` clauses and guarded blocks are single statements and go straight to the
    // rewrite.
    for (syntax::BehaviorMember& m : b.members) {
        std::visit(lib::overloaded{
                       [](syntax::FunctionDecl& f) {
                           if (auto* body =
                                   std::get_if<syntax::FunctionBody::Statements>(&f.body.kind))
                               for (syntax::Stmt& s : body->stmts.make_unshared())
                                   rewrite_bare_names_in_stmt(s);
                       },
                       [](syntax::OnClause& on) { rewrite_bare_names_in_stmt(*on.body); },
                       [](syntax::GuardedBlock& g) { rewrite_bare_names_in_stmt(*g.body); },
                       [](lib::one_of<syntax::EnumDecl, syntax::SubintDecl, syntax::VarDecl,
                                      syntax::InvariantDecl> auto&) {},
                   },
                   m.kind);
    }
}

// The declarations both post-check rewrites visit: namespaces recursively, the behaviours of
// interfaces and components, and the statement-list bodies of global functions.
template <class OnBehavior, class OnFunction>
void for_each_rewritable(syntax::Decl& decl, OnBehavior on_behavior, OnFunction on_function) {
    // on_behavior receives the behaviour itself, on_function an already unshared statement list.
    // Interfaces without a behaviour, components with another kind of body and all remaining
    // declarations are passed over.
    if (auto* ns = std::get_if<syntax::NamespaceDecl>(&decl.kind)) {
        for (syntax::Decl& d : ns->decls)
            for_each_rewritable(d, on_behavior, on_function);
    } else if (auto* iface = std::get_if<syntax::InterfaceDecl>(&decl.kind)) {
        if (iface->behavior)
            on_behavior(*iface->behavior);
    } else if (auto* comp = std::get_if<syntax::ComponentDecl>(&decl.kind)) {
        if (auto* b = std::get_if<syntax::Behavior>(&comp->body.kind))
            on_behavior(*b);
    } else if (auto* f = std::get_if<syntax::FunctionDecl>(&decl.kind)) {
        if (auto* body = std::get_if<syntax::FunctionBody::Statements>(&f->body.kind))
            on_function(body->stmts.make_unshared());
    }
}

// Fills the bare names of top-level and namespaced externs, and the qualified names of those and
// of the extern types declared inside interfaces.
void collect_extern_names(const std::vector<syntax::Decl>& decls, const std::string& prefix,
                          check::NameSet& extern_bare_names,
                          check::NameSet& extern_qualified_names) {
    // For a namespace `n` holding extern `X` and an interface `I` with extern `T`, the bare set
    // gets "X" and the qualified set gets "n.X" and "n.I.T".
    for (const syntax::Decl& d : decls) {
        if (const auto* ns = std::get_if<syntax::NamespaceDecl>(&d.kind)) {
            collect_extern_names(ns->decls, qualify(prefix, syntax::joined_segments(ns->name)),
                                 extern_bare_names, extern_qualified_names);
        } else if (const auto* x = std::get_if<syntax::ExternDecl>(&d.kind)) {
            extern_bare_names.insert(x->name);
            extern_qualified_names.insert(qualify(prefix, x->name));
        } else if (const auto* iface = std::get_if<syntax::InterfaceDecl>(&d.kind)) {
            std::string iface_name = qualify(prefix, iface->name);
            // No bare name is recorded for these: unqualified uses inside the interface are
            // covered by the local externs that erase_interface collects.
            for (const syntax::TypeDecl& t : iface->types)
                if (const auto* tx = std::get_if<syntax::ExternDecl>(&t.kind))
                    extern_qualified_names.insert(iface_name + "." + tx->name);
        }
    }
}

// Each interface or component starts with empty local sets. Other declarations, global functions
// among them, keep their types.
void erase_extern_types(std::vector<syntax::Decl>& decls, const check::NameSet& extern_bare_names,
                        const check::NameSet& extern_qualified_names) {
    for (syntax::Decl& d : decls) {
        if (auto* ns = std::get_if<syntax::NamespaceDecl>(&d.kind))
            erase_extern_types(ns->decls, extern_bare_names, extern_qualified_names);
        else if (auto* iface = std::get_if<syntax::InterfaceDecl>(&d.kind))
            erase_interface(*iface, ExternSets{extern_bare_names, extern_qualified_names, {}, {}});
        else if (auto* comp = std::get_if<syntax::ComponentDecl>(&d.kind))
            erase_component(*comp, ExternSets{extern_bare_names, extern_qualified_names, {}, {}});
    }
}

} // namespace

void normalize_file(syntax::File& file) {
    check::NameSet bare;
    check::NameSet qualified;
    // Collection must finish for the whole file before anything is erased, since an extern may be
    // declared after its first use. Testing both sets matters: a file whose only externs sit
    // inside interfaces fills just the qualified one.
    collect_extern_names(file.decls, "", bare, qualified);
    // A model without extern types is left untouched.
    if (!bare.empty() || !qualified.empty())
        erase_extern_types(file.decls, bare, qualified);
}

namespace {

// `true` for no guards, else not(((g1 or g2) or g3) ...) over fresh copies.
syntax::Expr otherwise_condition(std::span<const syntax::Expr> guards) {
    if (guards.empty())
        return syntax::Expr{syntax::Expr::BoolLiteral{true}};
    // A single guard skips the loop and gives not(g1). Otherwise each round moves the expression
    // so far into the left operand: for a, b, c the fold is a, then (a or b), then ((a or b) or
    // c). The guards are copied, so the same siblings can serve several elements.
    syntax::Expr fold = guards[0];
    for (std::size_t i = 1; i < guards.size(); ++i)
        fold = syntax::Expr{syntax::Expr::Binary{std::move(fold), syntax::BinaryOp::Or, guards[i]}};
    return syntax::Expr{syntax::Expr::Unary{syntax::UnaryOp::Not, std::move(fold)}};
}

void normalize_guards(std::vector<syntax::BehaviorMember>& members) {
    // Pass 1 copies the siblings before pass 2 replaces anything.
    std::vector<syntax::Expr> siblings;
    for (const syntax::BehaviorMember& m : members)
        gather_sibling_guard(m.kind, siblings);
    // With members guarded by `otherwise`, x and y in that order, the first becomes not(x or y)
    // although its siblings follow it. Two `otherwise` elements in one list get equal conditions,
    // as neither counts as a sibling guard.
    for (syntax::BehaviorMember& m : members) {
        if (resolve_guarded_element(m.kind, siblings))
            continue;
        std::visit(lib::overloaded{
                       [](syntax::FunctionDecl& f) { normalize_function(f); },
                       [](lib::one_of<syntax::OnClause, syntax::GuardedBlock> auto&) {
                       }, // dealt with above
                       [](lib::one_of<syntax::EnumDecl, syntax::SubintDecl, syntax::VarDecl,
                                      syntax::InvariantDecl> auto&) {},
                   },
                   m.kind);
    }
}

// Normalizes a list, except that a last statement still to be entered is handed back: the
// caller's loop takes it, so that an else-if chain (each arm the last statement of the block
// before) costs no recursion per arm.
syntax::Stmt* normalize_list_but_last(std::span<syntax::Stmt> list) {
    // The result points into `list`, so the list must stay in place while the caller goes on. It
    // is null for an empty list, and when the last statement is a leaf or was already dealt with
    // as a guard or `on`.
    std::vector<syntax::Expr> siblings;
    for (const syntax::Stmt& s : list)
        gather_sibling_guard(s.kind, siblings);
    for (std::size_t i = 0; i < list.size(); ++i) {
        syntax::Stmt& s = list[i];
        if (resolve_guarded_element(s.kind, siblings))
            continue;
        // True only for statements that can contain others; leaves need no further work.
        const bool enter = visit(
            lib::overloaded{
                [](lib::one_of<syntax::Stmt::Compound, syntax::Stmt::If, syntax::Stmt::Defer,
                               syntax::Stmt::Blocking> auto&) { return true; },
                [](lib::one_of<syntax::OnClause, syntax::GuardedBlock> auto&) {
                    return false; // dealt with above
                },
                [](lib::one_of<syntax::VarDecl, syntax::Stmt::Assign, syntax::Stmt::Call,
                               syntax::Stmt::NameStmt, syntax::Stmt::Return, syntax::Stmt::Reply,
                               syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal,
                               syntax::Stmt::Empty> auto&) { return false; },
            },
            s.kind);
        if (!enter)
            continue;
        if (i + 1 == list.size())
            return &s;
        normalize_stmt_guards(s);
    }
    return nullptr;
}

// Completes the list by entering the statement handed back, if there is one. It also serves
// directly as the callback for the bodies of global functions.
void normalize_function_body(std::span<syntax::Stmt> list) {
    if (syntax::Stmt* last = normalize_list_but_last(list))
        normalize_stmt_guards(*last);
}

void normalize_stmt_guards(syntax::Stmt& first) {
    for (syntax::Stmt* at = &first; at != nullptr;) {
        syntax::Stmt& stmt = *at;
        // A compound is a list whose guarded elements are siblings. A guard reached as a single
        // body (of an `if`, an `on`, ...) is not a list element: its own guard stays.
        if (stmt.is<syntax::Stmt::Compound>()) {
            at = normalize_list_but_last(stmt.as<syntax::Stmt::Compound>().stmts.make_unshared());
            continue;
        }
        syntax::Stmt* last = nullptr;
        // The callback lags one child behind: a child is recursed into only when the next one
        // arrives, and the final child becomes the next loop step. For an `if` with both branches,
        // the then branch is normalized when the else branch shows up, and the else branch
        // continues the loop. A leaf leaves `last` null, which ends it. `last` is used after the
        // traversal returns, so it must refer to a child stored in the tree.
        syntax::for_each_child_stmt(stmt, [&](syntax::Stmt& c) {
            if (last != nullptr)
                normalize_stmt_guards(*last);
            last = &c;
        });
        at = last;
    }
}

void rewrite_bare_names_in_stmt(syntax::Stmt& root) {
    syntax::walk_stmts(root, [](syntax::Stmt& stmt) {
        if (!stmt.is<syntax::Stmt::NameStmt>())
            return;
        // The call keeps the name with its id, location and resolution; the statement keeps its
        // own location and id.
        syntax::CompoundName callee = std::move(stmt.as<syntax::Stmt::NameStmt>().name);
        // The name has to be moved out before this assignment, which destroys the NameStmt that
        // held it. The empty braces are the argument list.
        stmt.kind = syntax::Stmt::Call{std::move(callee), {}};
    });
}

} // namespace

// Nothing here tests what a name refers to: each NameStmt reached becomes a call, so the caller
// decides when that reading is right.
void rewrite_bare_event_calls(syntax::Decl& decl) {
    for_each_rewritable(decl, rewrite_behavior_bare_names, [](std::span<syntax::Stmt> list) {
        for (syntax::Stmt& s : list)
            rewrite_bare_names_in_stmt(s);
    });
}

// Behaviours are handled as member lists and global functions as statement lists, both by
// gathering siblings first. Running it again changes no guard, since no list element is left with
// `otherwise` as its guard.
void resolve_otherwise_guards(syntax::Decl& decl) {
    for_each_rewritable(
        decl, [](syntax::Behavior& b) { normalize_guards(b.members); }, normalize_function_body);
}

} // namespace corvane::frontend::lower
