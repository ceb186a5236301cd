#pragma once
// The one traversal of statements and expressions: the children of a statement, the children of
// an expression, and the expressions a statement holds itself. These are the only places that
// know which kinds hold what; every visitor lists every kind, so a new kind is a compile error
// here (and in every exhaustive visitor elsewhere), never a silent skip.
//
// Each iterator takes a `Stmt`/`Expr` or a const one. The writing forms unshare a compound's list
// before handing out its items (see `StmtList`).
#include "frontend/syntax/ast.h"
#include "lib/overloaded.h"

#include <type_traits>
#include <variant>

namespace corvane::frontend::syntax {

namespace detail {
// `T`, const when `Like` is.
template <class Like, class T> using like_t = std::conditional_t<std::is_const_v<Like>, const T, T>;
} // namespace detail

// Statements without statements or expressions inside.
#define CRV_STMT_LEAVES Stmt::Illegal, Stmt::DeclarativeIllegal, Stmt::Empty

// The statements directly inside `s`, in source order: the items of a compound, the branches of
// an `if`, the body of an `on`, a guarded block, a `defer` and a `blocking`.
template <class S, class F> void for_each_child_stmt(S& s, F&& f) {
    using detail::like_t;
    visit(lib::overloaded{
              [&](like_t<S, Stmt::Compound>& x) {
                  if constexpr (std::is_const_v<S>) {
                      for (const Stmt& c : x.stmts)
                          f(c);
                  } else if (!x.stmts.empty()) {
                      for (Stmt& c : x.stmts.make_unshared())
                          f(c);
                  }
              },
              [&](like_t<S, Stmt::If>& x) {
                  f(*x.then_branch);
                  if (x.else_branch)
                      f(**x.else_branch);
              },
              [&](like_t<S, OnClause>& x) { f(*x.body); },
              [&](like_t<S, GuardedBlock>& x) { f(*x.body); },
              [&](like_t<S, Stmt::Defer>& x) { f(*x.body); },
              [&](like_t<S, Stmt::Blocking>& x) { f(*x.body); },
              [](lib::one_of<VarDecl, Stmt::Assign, Stmt::Call, Stmt::NameStmt, Stmt::Return,
                             Stmt::Reply, CRV_STMT_LEAVES> auto&) {},
          },
          s.kind);
}

// As `for_each_child_stmt` on a const statement, stopping at (and returning true for) the first
// child for which `f` returns true.
template <class F> bool any_child_stmt(const Stmt& s, F&& f) {
    return visit(
        lib::overloaded{
            [&](const Stmt::Compound& x) {
                for (const Stmt& c : x.stmts)
                    if (f(c))
                        return true;
                return false;
            },
            [&](const Stmt::If& x) {
                return f(*x.then_branch) || (x.else_branch && f(**x.else_branch));
            },
            [&](const OnClause& x) { return static_cast<bool>(f(*x.body)); },
            [&](const GuardedBlock& x) { return static_cast<bool>(f(*x.body)); },
            [&](const Stmt::Defer& x) { return static_cast<bool>(f(*x.body)); },
            [&](const Stmt::Blocking& x) { return static_cast<bool>(f(*x.body)); },
            [](const lib::one_of<VarDecl, Stmt::Assign, Stmt::Call, Stmt::NameStmt, Stmt::Return,
                                 Stmt::Reply, CRV_STMT_LEAVES> auto&) { return false; },
        },
        s.kind);
}

// The expressions `s` holds itself, in source order (not those of its child statements): an
// initial value, an assigned value, call arguments, a condition, a guard, a returned or replied
// value.
template <class S, class F> void for_each_stmt_expr(S& s, F&& f) {
    using detail::like_t;
    auto opt = [&](auto& e) {
        if (e)
            f(*e);
    };
    visit(lib::overloaded{
              [&](like_t<S, VarDecl>& x) { f(x.init); },
              [&](like_t<S, Stmt::Assign>& x) { f(x.value); },
              [&](like_t<S, Stmt::Call>& x) {
                  for (auto& a : x.args)
                      f(a);
              },
              [&](like_t<S, Stmt::If>& x) { f(x.cond); },
              [&](like_t<S, OnClause>& x) { opt(x.guard); },
              [&](like_t<S, GuardedBlock>& x) { f(x.cond); },
              [&](like_t<S, Stmt::Return>& x) { opt(x.value); },
              [&](like_t<S, Stmt::Reply>& x) { opt(x.value); },
              [](lib::one_of<Stmt::Compound, Stmt::NameStmt, Stmt::Defer, Stmt::Blocking,
                             CRV_STMT_LEAVES> auto&) {},
          },
          s.kind);
}

#undef CRV_STMT_LEAVES

// The operands of `e`, in source order: the arguments of a call, the operand of a unary and the
// two sides of a binary expression.
template <class E, class F> void for_each_child_expr(E& e, F&& f) {
    using detail::like_t;
    visit(lib::overloaded{
              [&](like_t<E, Expr::Call>& x) {
                  for (auto& a : x.args)
                      f(a);
              },
              [&](like_t<E, Expr::Unary>& x) { f(*x.operand); },
              [&](like_t<E, Expr::Binary>& x) {
                  f(*x.left);
                  f(*x.right);
              },
              [](lib::one_of<Expr::BoolLiteral, Expr::IntLiteral, Expr::Otherwise,
                             Expr::DollarLiteral, Expr::Name> auto&) {},
          },
          e.kind);
}

// True when `pred` holds for `e` or any expression inside it (depth first, source order).
template <class P> bool any_expr(const Expr& e, P&& pred) {
    if (pred(e))
        return true;
    bool found = false;
    for_each_child_expr(e, [&](const Expr& c) { found = found || any_expr(c, pred); });
    return found;
}

// Calls `f` on every statement of the tree under `s`, `s` included, depth first in source order
// (a statement before its children).
template <class S, class F> void walk_stmts(S& s, F&& f) {
    f(s);
    for_each_child_stmt(s, [&](S& c) { walk_stmts(c, f); });
}

// Calls `f` on every expression of the statement tree under `s`, depth first in source order:
// a statement's own expressions (each expression before its operands) before its children's.
template <class S, class F> void walk_stmt_exprs(S& s, F&& f) {
    using E = detail::like_t<S, Expr>;
    auto walk_expr = [&](auto& self, E& e) -> void {
        f(e);
        for_each_child_expr(e, [&](E& c) { self(self, c); });
    };
    walk_stmts(s, [&](S& x) { for_each_stmt_expr(x, [&](E& e) { walk_expr(walk_expr, e); }); });
}

} // namespace corvane::frontend::syntax
