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

#include <cstdint>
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
// (a statement before its children). The last child of each statement is walked in a loop, not by
// recursion: an else-if chain, each arm the last child of the one before, is as long as a
// generated decoder makes it, while other nesting is bounded by the grammar.
template <class S, class F> void walk_stmts(S& s, F&& f) {
    for (S* at = &s; at != nullptr;) {
        f(*at);
        S* last = nullptr;
        for_each_child_stmt(*at, [&](S& c) {
            if (last != nullptr)
                walk_stmts(*last, f);
            last = &c;
        });
        at = last;
    }
}

// What a search of a statement tree makes of one statement: the one sought, one to look inside,
// or one whose inside does not count.
enum class Search : std::uint8_t { Found, Enter, Skip };

// True when `test` finds `s` or a statement under it; tried depth first in source order,
// entering only the statements `test` says to, the last child in a loop as in `walk_stmts`.
template <class T> bool search_stmts(const Stmt& s, T&& test) {
    for (const Stmt* at = &s; at != nullptr;) {
        switch (test(*at)) {
        case Search::Found:
            return true;
        case Search::Skip:
            return false;
        case Search::Enter:
            break;
        }
        const Stmt* last = nullptr;
        if (any_child_stmt(*at, [&](const Stmt& c) {
                if (last != nullptr && search_stmts(*last, test))
                    return true;
                last = &c;
                return false;
            }))
            return true;
        at = last;
    }
    return false;
}

// True when `pred` holds for `s` or for a statement under it, tried depth first in source order
// and stopping at the first.
template <class P> bool any_stmt(const Stmt& s, P&& pred) {
    return search_stmts(s, [&](const Stmt& x) { return pred(x) ? Search::Found : Search::Enter; });
}

// Calls `f` on the statements of the tree under `s`, depth first in source order, entering only
// those for which it returns true (a statement's children come after it).
template <class F> void walk_entered_stmts(const Stmt& s, F&& f) {
    search_stmts(s, [&](const Stmt& x) { return f(x) ? Search::Enter : Search::Skip; });
}

// The if that continues an else-if chain from an if's else branch: the branch itself when it is
// an if, or the if that stands alone behind the branch's entry marker (the block the builder
// makes of them); else null. A walk that must do something after the branches of an if (close a
// scope, combine what they found) follows a chain with it in a loop: a recursion would be as
// deep as the chain is long.
template <class S> S* chained_if(S& else_branch) {
    if (else_branch.template is<Stmt::If>())
        return &else_branch;
    if (!else_branch.template is<Stmt::Compound>())
        return nullptr;
    const StmtList& list = else_branch.template as<Stmt::Compound>().stmts;
    if (list.size() != 2 || !list[0].template is<Stmt::Empty>() || !list[1].template is<Stmt::If>())
        return nullptr;
    if constexpr (std::is_const_v<S>)
        return &list[1];
    else
        return &else_branch.template as<Stmt::Compound>().stmts.make_unshared()[1];
}

} // namespace corvane::frontend::syntax
