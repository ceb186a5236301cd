/*
 * Writes a list of declarations as one long string, so that two trees can be compared as text.
 * `dump` gives the list to a fresh `TreeDump`, which goes down through namespaces, behaviors,
 * statements and expressions by recursion and appends to the shared string `out` on the way. The
 * order of the calls is therefore the format: moving one changes the text. Closing marks such as
 * brackets and `end` keep different nestings from giving the same text.
 */
#pragma once
// A text form of a declaration list for comparing trees in tests: every kind, name, value and
// mapped location, but no ids (they differ between two loads of the same text) and no raw
// positions of the parsed text (names and data literals carry those).
#include "frontend/support/op_text.h"
#include "frontend/syntax/ast.h"

#include <fmt/core.h>

#include <string>
#include <vector>

namespace corvane::frontend::testing {

// Holds no state but `out`, and what is already written there does not affect what a later call
// appends. A second `decls` on the same object adds to the first result, so each tree needs its
// own object.
class TreeDump {
  public:
    std::string out;

    void decls(const std::vector<syntax::Decl>& ds) {
        for (const syntax::Decl& d : ds)
            decl(d);
    }

  private:
    void loc(const syntax::SrcLoc& l) { out += fmt::format("@{}:{}:{} ", l.file, l.line, l.col); }
    // An absent position is written as `@- ` instead of being left out, so a tree that lost a
    // position differs from one that has it. The inner call passes a plain `SrcLoc`, which picks
    // the overload above and does not recurse.
    void loc(const std::optional<syntax::SrcLoc>& l) {
        if (l)
            loc(*l);
        else
            out += "@- ";
    }
    // Each segment is followed by a dot, the last one too: segments `a` and `b` give `<a.b.> `,
    // and a name without segments gives `<> `.
    void name(const syntax::CompoundName& n) {
        out += "<";
        for (const auto& s : n.segments)
            out += s + ".";
        out += "> "; // its location is a raw position of the parsed text, not a mapped one
    }
    // A binary expression puts its operator between the operands: 1 + 2 becomes `(int 1 + int 2 )
    // ` when `op_text` yields `+`. The last branch takes whatever kind is not tested before it, so
    // a new kind without `left`, `op` and `right` stops the build here instead of being dropped.
    void expr(const syntax::Expr& e) {
        visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, syntax::Expr::BoolLiteral>)
                    out += fmt::format("bool {} ", x.value);
                else if constexpr (std::is_same_v<T, syntax::Expr::IntLiteral>)
                    out += fmt::format("int {} ", x.value);
                else if constexpr (std::is_same_v<T, syntax::Expr::Otherwise>)
                    out += "otherwise ";
                else if constexpr (std::is_same_v<T, syntax::Expr::DollarLiteral>) {
                    out += "dollar " + x.text + " ";
                } else if constexpr (std::is_same_v<T, syntax::Expr::Name>) {
                    out += "name ";
                    name(x.name);
                    loc(x.loc);
                } else if constexpr (std::is_same_v<T, syntax::Expr::Call>) {
                    out += "call ";
                    name(x.callee);
                    loc(x.loc);
                    // The parentheses mark where the arguments stop. Without them `f(g(), x)` and
                    // `f(g(x))` would give the same sequence of pieces.
                    out += "(";
                    for (const syntax::Expr& a : x.args)
                        expr(a);
                    out += ") ";
                } else if constexpr (std::is_same_v<T, syntax::Expr::Unary>) {
                    out += fmt::format("un{} (", op_text(x.op));
                    expr(*x.operand);
                    out += ") ";
                } else {
                    out += "(";
                    expr(*x.left);
                    out += op_text(x.op);
                    out += " ";
                    expr(*x.right);
                    out += ") ";
                }
            },
            e.kind);
    }
    // Reached from `behavior` and from `stmt`, since an on clause can be a member or a statement.
    // The guard is written before the triggers, and a missing guard leaves no mark.
    void on(const syntax::OnClause& o) {
        out += "on ";
        loc(o.loc);
        loc(o.on_loc);
        if (o.guard)
            expr(*o.guard);
        for (const syntax::Trigger& t : o.triggers) {
            loc(t.loc);
            name(t.name);
            for (const auto& p : t.params)
                out += p + ",";
        }
        stmt(*o.body);
    }
    void stmt(const syntax::Stmt& s) {
        // The number tells apart kinds that add nothing more below, or that share a branch as
        // `Return` and `Reply` do. It comes from `kind_index`, so a dump kept as expected text
        // would go stale if those indices shifted.
        out += fmt::format("\n  stmt{} ", static_cast<int>(s.kind_index()));
        loc(s.loc);
        visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, syntax::Stmt::Compound>) {
                    for (const syntax::Stmt& c : x.stmts)
                        stmt(c);
                    // Closes the block, so that a statement inside it and one right after it give
                    // different text.
                    out += "end ";
                } else if constexpr (std::is_same_v<T, syntax::VarDecl>) {
                    name(x.type);
                    out += x.name + " ";
                    expr(x.init);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Assign>) {
                    name(x.target);
                    expr(x.value);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Call>) {
                    name(x.callee);
                    for (const syntax::Expr& a : x.args)
                        expr(a);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::NameStmt>) {
                    name(x.name);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::If>) {
                    expr(x.cond);
                    // Both branches start on a line of their own through `stmt`. The else part
                    // needs two dereferences: the first for the value that may be absent, the
                    // second for the statement it holds.
                    stmt(*x.then_branch);
                    if (x.else_branch)
                        stmt(**x.else_branch);
                } else if constexpr (std::is_same_v<T, syntax::OnClause>) {
                    on(x);
                } else if constexpr (std::is_same_v<T, syntax::GuardedBlock>) {
                    expr(x.cond);
                    stmt(*x.body);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Defer>) {
                    stmt(*x.body);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Return> ||
                                     std::is_same_v<T, syntax::Stmt::Reply>) {
                    if (x.value)
                        expr(*x.value);
                } else if constexpr (std::is_same_v<T, syntax::Stmt::Blocking>) {
                    stmt(*x.body);
                }
            },
            s.kind);
    }
    void function(const syntax::FunctionDecl& f) {
        out += "\nfunction " + f.name + " ";
        loc(f.loc);
        name(f.return_type);
        for (const syntax::Param& p : f.params) {
            loc(p.loc);
            name(p.type);
        }
        // The body is either one expression or a list of statements; `std::get` would throw
        // `std::bad_variant_access` for a third form without a branch here.
        if (const auto* e = std::get_if<syntax::Expr>(&f.body.kind))
            expr(*e);
        else
            for (const syntax::Stmt& s :
                 std::get<syntax::FunctionBody::Statements>(f.body.kind).stmts)
                stmt(s);
    }
    void behavior(const syntax::Behavior& b) {
        out += "\nbehavior ";
        loc(b.loc);
        loc(b.lbrace_loc);
        for (const syntax::BehaviorMember& m : b.members) {
            std::visit(
                [&](const auto& x) {
                    using T = std::decay_t<decltype(x)>;
                    if constexpr (std::is_same_v<T, syntax::EnumDecl>) {
                        out += "\nenum " + x.name + " ";
                        loc(x.loc);
                    } else if constexpr (std::is_same_v<T, syntax::SubintDecl>) {
                        out += "\nsubint " + x.name + " ";
                        loc(x.loc);
                    } else if constexpr (std::is_same_v<T, syntax::VarDecl>) {
                        out += "\nvar " + x.name + " ";
                        loc(x.loc);
                        name(x.type);
                        expr(x.init);
                    } else if constexpr (std::is_same_v<T, syntax::FunctionDecl>) {
                        function(x);
                    } else if constexpr (std::is_same_v<T, syntax::InvariantDecl>) {
                        out += "\ninvariant ";
                        loc(x.loc);
                        expr(x.expr);
                    } else if constexpr (std::is_same_v<T, syntax::OnClause>) {
                        out += "\n";
                        on(x);
                    } else {
                        // Taken by the member kinds not tested above, which need `loc`, `cond` and
                        // `body` for this to compile.
                        out += "\nguard ";
                        loc(x.loc);
                        expr(x.cond);
                        stmt(*x.body);
                    }
                },
                m.kind);
        }
    }
    void decl(const syntax::Decl& d) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, syntax::FunctionDecl>) {
                    function(x);
                } else if constexpr (std::is_same_v<T, syntax::NamespaceDecl>) {
                    out += "\nnamespace ";
                    name(x.name);
                    decls(x.decls);
                    // The end line keeps a declaration inside the namespace apart from one that
                    // follows it.
                    out += "\nend namespace";
                } else if constexpr (std::is_same_v<T, syntax::InterfaceDecl>) {
                    out += "\ninterface " + x.name + " ";
                    loc(x.loc);
                    for (const syntax::Event& e : x.events) {
                        out += "\nevent " + e.name + " ";
                        loc(e.loc);
                        name(e.return_type);
                    }
                    if (x.behavior)
                        behavior(*x.behavior);
                } else if constexpr (std::is_same_v<T, syntax::ComponentDecl>) {
                    out += "\ncomponent " + x.name + " ";
                    loc(x.loc);
                    for (const syntax::Port& p : x.ports) {
                        out += "\nport " + p.name + " ";
                        loc(p.loc);
                        name(p.interface);
                    }
                    // A component holds either a behavior or a system body, whose bindings are
                    // written as a left and a right name.
                    if (const auto* b = std::get_if<syntax::Behavior>(&x.body.kind))
                        behavior(*b);
                    else
                        for (const syntax::BindingDecl& bd :
                             std::get<syntax::SystemBody>(x.body.kind).bindings) {
                            out += "\nbinding ";
                            loc(bd.loc);
                            name(bd.left);
                            name(bd.right);
                        }
                } else {
                    // Shared by the remaining kinds of declaration, each of which needs a `name`
                    // and a `loc`.
                    out += "\ndecl " + x.name + " ";
                    loc(x.loc);
                }
            },
            d.kind);
    }
};

inline std::string dump(const std::vector<syntax::Decl>& decls) {
    TreeDump d;
    d.decls(decls);
    return d.out;
}

} // namespace corvane::frontend::testing
