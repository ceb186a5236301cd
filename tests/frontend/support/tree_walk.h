#pragma once
// Read-only walks over a whole `File` for tests: every `CompoundName` and every declaring id.
#include "frontend/syntax/ast.h"

#include <functional>
#include <string>

namespace corvane::frontend::testing {

struct TreeVisitor {
    std::function<void(const CompoundName&)> on_name = [](const CompoundName&) {};
    // A declaration record's own id, with a word saying what it declares.
    std::function<void(AstId, const std::string&)> on_decl = [](AstId, const std::string&) {};

    void expr(const Expr& e) {
        if (const auto* n = get_if<Expr::Name>(&e.kind))
            on_name(n->name);
        else if (const auto* c = get_if<Expr::Call>(&e.kind)) {
            on_name(c->callee);
            for (const Expr& a : c->args)
                expr(a);
        } else if (const auto* u = get_if<Expr::Unary>(&e.kind))
            expr(*u->operand);
        else if (const auto* b = get_if<Expr::Binary>(&e.kind)) {
            expr(*b->left);
            expr(*b->right);
        }
    }
    void var(const VarDecl& v) {
        on_decl(v.id, "variable " + v.name);
        on_name(v.type);
        expr(v.init);
    }
    void on(const OnClause& o) {
        for (const Trigger& t : o.triggers)
            on_name(t.name);
        if (o.guard)
            expr(*o.guard);
        stmt(*o.body);
    }
    void stmt(const Stmt& s) {
        visit(
            [&](const auto& y) {
                using T = std::decay_t<decltype(y)>;
                if constexpr (std::is_same_v<T, Stmt::Compound>) {
                    for (const Stmt& x : y.stmts)
                        stmt(x);
                } else if constexpr (std::is_same_v<T, VarDecl>) {
                    var(y);
                } else if constexpr (std::is_same_v<T, Stmt::Assign>) {
                    on_name(y.target);
                    expr(y.value);
                } else if constexpr (std::is_same_v<T, Stmt::Call>) {
                    on_name(y.callee);
                    for (const Expr& a : y.args)
                        expr(a);
                } else if constexpr (std::is_same_v<T, Stmt::NameStmt>) {
                    on_name(y.name);
                } else if constexpr (std::is_same_v<T, Stmt::If>) {
                    expr(y.cond);
                    stmt(*y.then_branch);
                    if (y.else_branch)
                        stmt(**y.else_branch);
                } else if constexpr (std::is_same_v<T, OnClause>) {
                    on(y);
                } else if constexpr (std::is_same_v<T, GuardedBlock>) {
                    expr(y.cond);
                    stmt(*y.body);
                } else if constexpr (std::is_same_v<T, Stmt::Defer> ||
                                     std::is_same_v<T, Stmt::Blocking>) {
                    stmt(*y.body);
                } else if constexpr (std::is_same_v<T, Stmt::Return> ||
                                     std::is_same_v<T, Stmt::Reply>) {
                    if (y.value)
                        expr(*y.value);
                }
            },
            s.kind);
    }
    void params(const std::vector<Param>& ps) {
        for (const Param& p : ps) {
            on_decl(p.id, "parameter");
            on_name(p.type);
        }
    }
    void function(const FunctionDecl& f) {
        on_decl(f.id, "function " + f.name);
        on_name(f.return_type);
        params(f.params);
        if (const auto* e = std::get_if<Expr>(&f.body.kind))
            expr(*e);
        else
            for (const Stmt& s : std::get<FunctionBody::Statements>(f.body.kind).stmts)
                stmt(s);
    }
    void enum_decl(const EnumDecl& e) {
        on_decl(e.id, "enum " + e.name);
        for (const EnumMember& m : e.members)
            on_decl(m.id, "enum literal " + m.name);
    }
    void members(const std::vector<BehaviorMember>& ms) {
        for (const BehaviorMember& m : ms) {
            std::visit(
                [&](const auto& y) {
                    using T = std::decay_t<decltype(y)>;
                    if constexpr (std::is_same_v<T, EnumDecl>)
                        enum_decl(y);
                    else if constexpr (std::is_same_v<T, SubintDecl>)
                        on_decl(y.id, "subint " + y.name);
                    else if constexpr (std::is_same_v<T, VarDecl>)
                        var(y);
                    else if constexpr (std::is_same_v<T, FunctionDecl>)
                        function(y);
                    else if constexpr (std::is_same_v<T, InvariantDecl>) {
                        if (y.guard)
                            expr(*y.guard);
                        expr(y.expr);
                    } else if constexpr (std::is_same_v<T, OnClause>)
                        on(y);
                    else if constexpr (std::is_same_v<T, GuardedBlock>) {
                        expr(y.cond);
                        stmt(*y.body);
                    }
                },
                m.kind);
        }
    }
    void decls(const std::vector<Decl>& ds) {
        for (const Decl& d : ds) {
            std::visit(
                [&](const auto& y) {
                    using T = std::decay_t<decltype(y)>;
                    if constexpr (std::is_same_v<T, NamespaceDecl>) {
                        on_name(y.name);
                        decls(y.decls);
                    } else if constexpr (std::is_same_v<T, FunctionDecl>) {
                        function(y);
                    } else if constexpr (std::is_same_v<T, ExternDecl>) {
                        on_decl(y.id, "extern " + y.name);
                    } else if constexpr (std::is_same_v<T, EnumDecl>) {
                        enum_decl(y);
                    } else if constexpr (std::is_same_v<T, SubintDecl>) {
                        on_decl(y.id, "subint " + y.name);
                    } else if constexpr (std::is_same_v<T, InterfaceDecl>) {
                        on_decl(y.id, "interface " + y.name);
                        for (const Event& e : y.events) {
                            on_decl(e.id, "event " + e.name);
                            on_name(e.return_type);
                            params(e.params);
                        }
                        for (const TypeDecl& td : y.types) {
                            if (const auto* en = std::get_if<EnumDecl>(&td.kind))
                                enum_decl(*en);
                            else if (const auto* s = std::get_if<SubintDecl>(&td.kind))
                                on_decl(s->id, "subint " + s->name);
                            else if (const auto* x = std::get_if<ExternDecl>(&td.kind))
                                on_decl(x->id, "extern " + x->name);
                        }
                        if (y.behavior)
                            members(y.behavior->members);
                    } else if constexpr (std::is_same_v<T, ComponentDecl>) {
                        on_decl(y.id, "component " + y.name);
                        for (const Port& p : y.ports) {
                            on_decl(p.id, "port " + p.name);
                            on_name(p.interface);
                        }
                        if (const auto* b = std::get_if<Behavior>(&y.body.kind))
                            members(b->members);
                        else {
                            const auto& sys = std::get<SystemBody>(y.body.kind);
                            for (const InstanceDecl& i : sys.instances) {
                                on_decl(i.id, "instance " + i.name);
                                on_name(i.component);
                            }
                            for (const BindingDecl& bd : sys.bindings) {
                                on_name(bd.left);
                                on_name(bd.right);
                            }
                        }
                    }
                },
                d.kind);
        }
    }
};

} // namespace corvane::frontend::testing
