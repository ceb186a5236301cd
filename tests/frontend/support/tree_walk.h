/*
 * Goes through a tree of declarations and calls two callbacks, one for names that occur and one
 * for records that declare something. A test sets the callbacks and then calls `decls`, which goes
 * down through functions, behaviors, statements and expressions by recursion. Meanwhile
 * `statement` and `model` hold the current surroundings, so a callback can read from the visitor
 * where a name stands. Both are set before the calls they concern and reset afterwards.
 */
#pragma once
// Read-only walks over a whole `File` for tests: every `CompoundName` and every declaring id.
#include "frontend/syntax/ast.h"

#include <functional>
#include <string>

namespace corvane::frontend::testing {

// The callbacks get references into the tree, and `statement` points into it, so the tree must
// outlive whatever addresses a test keeps.
struct TreeVisitor {
    // Does nothing by default, so a test sets just the callback it needs. The walk calls it
    // unchecked: an empty `std::function` put here would throw `std::bad_function_call`.
    std::function<void(const syntax::CompoundName&)> on_name = [](const syntax::CompoundName&) {};
    // A declaration record's own id, with a word saying what it declares.
    std::function<void(syntax::AstId, const std::string&)> on_decl = [](syntax::AstId,
                                                                        const std::string&) {};
    // While `on_name` runs: the simple statement (an assignment, a call, a bare name, a local
    // declaration, a return or a reply) the name stands in, else null; and the qualified name of
    // the interface or component being walked, else empty.
    const syntax::Stmt* statement = nullptr;
    std::string model;

    // Reports names in reading order, the callee before the arguments: `f(x, g(y))` gives f, x, g,
    // y. Expressions that match no branch, such as literals, are passed over.
    void expr(const syntax::Expr& e) {
        if (const auto* n = get_if<syntax::Expr::Name>(&e.kind))
            on_name(n->name);
        else if (const auto* c = get_if<syntax::Expr::Call>(&e.kind)) {
            on_name(c->callee);
            for (const syntax::Expr& a : c->args)
                expr(a);
        } else if (const auto* u = get_if<syntax::Expr::Unary>(&e.kind))
            expr(*u->operand);
        else if (const auto* b = get_if<syntax::Expr::Binary>(&e.kind)) {
            expr(*b->left);
            expr(*b->right);
        }
    }
    // Serves local declarations and behavior variables. `statement` is set for the first, which
    // come through `stmt`, and null for the second, since `members` calls this directly.
    void var(const syntax::VarDecl& v) {
        on_decl(v.id, "variable " + v.name);
        on_name(v.type);
        expr(v.init);
    }
    void on(const syntax::OnClause& o) {
        for (const syntax::Trigger& t : o.triggers)
            on_name(t.name);
        if (o.guard)
            expr(*o.guard);
        stmt(*o.body);
    }
    void stmt(const syntax::Stmt& s) {
        // Kept to be put back at the end. The kinds listed below lead to expressions but to no
        // further statements, so the pointer names the innermost statement. Names in the condition
        // of an `If` or of a guarded block see null, because those kinds do not set it.
        const syntax::Stmt* outer = statement;
        if (s.is<syntax::Stmt::Assign>() || s.is<syntax::Stmt::Call>() ||
            s.is<syntax::Stmt::NameStmt>() || s.is<syntax::VarDecl>() ||
            s.is<syntax::Stmt::Return>() || s.is<syntax::Stmt::Reply>())
            statement = &s;
        // There is no final else: kinds without a branch are skipped in silence, so a new kind
        // that holds names or statements needs a branch here, or the walk misses them.
        visit(
            [&](const auto& y) {
                using T = std::decay_t<decltype(y)>;
                if constexpr (std::is_same_v<T, syntax::Stmt::Compound>) {
                    for (const syntax::Stmt& x : y.stmts)
                        stmt(x);
                } else if constexpr (std::is_same_v<T, syntax::VarDecl>) {
                    var(y);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Assign>) {
                    on_name(y.target);
                    expr(y.value);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Call>) {
                    on_name(y.callee);
                    for (const syntax::Expr& a : y.args)
                        expr(a);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::NameStmt>) {
                    on_name(y.name);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::If>) {
                    expr(y.cond);
                    stmt(*y.then_branch);
                    if (y.else_branch)
                        stmt(**y.else_branch);
                } else if constexpr (std::is_same_v<T, syntax::OnClause>) {
                    on(y);
                } else if constexpr (std::is_same_v<T, syntax::GuardedBlock>) {
                    expr(y.cond);
                    stmt(*y.body);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Defer> ||
                                     std::is_same_v<T, syntax::Stmt::Blocking>) {
                    stmt(*y.body);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Return> ||
                                     std::is_same_v<T, syntax::Stmt::Reply>) {
                    if (y.value)
                        expr(*y.value);
                }
            },
            s.kind);
        // Without this, names in a later condition or trigger would seem to belong to a statement
        // already left.
        statement = outer;
    }
    void params(const std::vector<syntax::Param>& ps) {
        for (const syntax::Param& p : ps) {
            // The word carries no name here, unlike the other words passed to `on_decl`.
            on_decl(p.id, "parameter");
            on_name(p.type);
        }
    }
    // The order is the function itself, its return type, its parameters, then the body. When the
    // body is a single expression, no `stmt` runs and its names see a null `statement`.
    void function(const syntax::FunctionDecl& f) {
        on_decl(f.id, "function " + f.name);
        on_name(f.return_type);
        params(f.params);
        if (const auto* e = std::get_if<syntax::Expr>(&f.body.kind))
            expr(*e);
        else
            for (const syntax::Stmt& s :
                 std::get<syntax::FunctionBody::Statements>(f.body.kind).stmts)
                stmt(s);
    }
    // Shared by enums in a behavior, in an interface and directly among the declarations. The
    // literals have ids of their own, reported after the id of their enum.
    void enum_decl(const syntax::EnumDecl& e) {
        on_decl(e.id, "enum " + e.name);
        for (const syntax::EnumMember& m : e.members)
            on_decl(m.id, "enum literal " + m.name);
    }
    void members(const std::vector<syntax::BehaviorMember>& ms) {
        for (const syntax::BehaviorMember& m : ms) {
            std::visit(
                [&](const auto& y) {
                    using T = std::decay_t<decltype(y)>;
                    if constexpr (std::is_same_v<T, syntax::EnumDecl>)
                        enum_decl(y);
                    else if constexpr (std::is_same_v<T, syntax::SubintDecl>)
                        on_decl(y.id, "subint " + y.name);
                    else if constexpr (std::is_same_v<T, syntax::VarDecl>)
                        var(y);
                    else if constexpr (std::is_same_v<T, syntax::FunctionDecl>)
                        function(y);
                    else if constexpr (std::is_same_v<T, syntax::InvariantDecl>) {
                        if (y.guard)
                            expr(*y.guard);
                        expr(y.expr);
                    } else if constexpr (std::is_same_v<T, syntax::OnClause>)
                        on(y);
                    else if constexpr (std::is_same_v<T, syntax::GuardedBlock>) {
                        expr(y.cond);
                        stmt(*y.body);
                    }
                },
                m.kind);
        }
    }
    void decls(const std::vector<syntax::Decl>& ds) {
        for (const syntax::Decl& d : ds) {
            std::visit(
                [&](const auto& y) {
                    using T = std::decay_t<decltype(y)>;
                    if constexpr (std::is_same_v<T, syntax::NamespaceDecl>) {
                        on_name(y.name);
                        // The whole prefix is saved and put back, so namespaces side by side do
                        // not add up. With `A` around `B`, the prefix goes from `A.` to `A.B.` and
                        // back to `A.`, and an interface `I` in `B` gets the model `A.B.I`.
                        const std::string outer = prefix_;
                        prefix_ += syntax::joined_segments(y.name) + ".";
                        decls(y.decls);
                        prefix_ = outer;
                    } else if constexpr (std::is_same_v<T, syntax::FunctionDecl>) {
                        function(y);
                    } else if constexpr (std::is_same_v<T, syntax::ExternDecl>) {
                        on_decl(y.id, "extern " + y.name);
                    } else if constexpr (std::is_same_v<T, syntax::EnumDecl>) {
                        enum_decl(y);
                    } else if constexpr (std::is_same_v<T, syntax::SubintDecl>) {
                        on_decl(y.id, "subint " + y.name);
                    } else if constexpr (std::is_same_v<T, syntax::InterfaceDecl>) {
                        // Set before the `on_decl` call, so the callback sees the model for the
                        // interface's own id too.
                        model = prefix_ + y.name;
                        on_decl(y.id, "interface " + y.name);
                        for (const syntax::Event& e : y.events) {
                            on_decl(e.id, "event " + e.name);
                            on_name(e.return_type);
                            params(e.params);
                        }
                        for (const syntax::TypeDecl& td : y.types) {
                            if (const auto* en = std::get_if<syntax::EnumDecl>(&td.kind))
                                enum_decl(*en);
                            else if (const auto* s = std::get_if<syntax::SubintDecl>(&td.kind))
                                on_decl(s->id, "subint " + s->name);
                            else if (const auto* x = std::get_if<syntax::ExternDecl>(&td.kind))
                                on_decl(x->id, "extern " + x->name);
                        }
                        if (y.behavior)
                            members(y.behavior->members);
                    } else if constexpr (std::is_same_v<T, syntax::ComponentDecl>) {
                        model = prefix_ + y.name;
                        on_decl(y.id, "component " + y.name);
                        for (const syntax::Port& p : y.ports) {
                            on_decl(p.id, "port " + p.name);
                            on_name(p.interface);
                        }
                        if (const auto* b = std::get_if<syntax::Behavior>(&y.body.kind))
                            members(b->members);
                        else {
                            // A component without a behavior must hold a system body, or
                            // `std::get` throws. Instances come before bindings; a binding reports
                            // its two end names but no id.
                            const auto& sys = std::get<syntax::SystemBody>(y.body.kind);
                            for (const syntax::InstanceDecl& i : sys.instances) {
                                on_decl(i.id, "instance " + i.name);
                                on_name(i.component);
                            }
                            for (const syntax::BindingDecl& bd : sys.bindings) {
                                on_name(bd.left);
                                on_name(bd.right);
                            }
                        }
                    }
                },
                d.kind);
            // Runs after each declaration, so a free function or enum that follows an interface
            // sees an empty `model`.
            model.clear();
        }
    }

  private:
    // Empty at the outermost level, where a model is just the plain name.
    std::string prefix_; // the namespaces around, each followed by "."
};

} // namespace corvane::frontend::testing
