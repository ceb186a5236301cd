// Interface on-bodies: a statement list is either declarative (guards, each guarding further
// statements) or imperative (statements that run when the event happens). The list's form is
// chosen here, statements that break it are reported, and so are `illegal` mixed with imperative
// statements and a second `otherwise` in one list.
#include "frontend/check/detail/behaviour_checks.h"
#include "lib/overloaded.h"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::frontend {

namespace {

bool is_illegal(const Stmt& s) {
    return s.is<Stmt::Illegal>() || s.is<Stmt::DeclarativeIllegal>();
}

// `illegal` in the list or a nested block (not inside branches or bodies).
bool contains_illegal(const Stmt& s) {
    if (is_illegal(s))
        return true;
    if (const auto* c = get_if<Stmt::Compound>(&s.kind))
        return std::any_of(c->stmts.begin(), c->stmts.end(), contains_illegal);
    return false;
}

void illegal_pair(ModelCheckContext& mcx, const SrcLoc& illegal, const SrcLoc& imperative) {
    auto il = present_loc(illegal);
    auto im = present_loc(imperative);
    if (!il || !im)
        return;
    push_error(mcx.diagnostics(), *il, "cannot use illegal with imperative statements");
    push_note(mcx.diagnostics(), *im, "imperative statement here");
}

// A guard decides for the declarative form unless an imperative statement comes first; empty
// statements, `illegal` and blocks without an imperative statement do not count.
bool is_declarative_list(const StmtList& stmts, bool has_imperative) {
    if (std::none_of(stmts.begin(), stmts.end(),
                     [](const Stmt& s) { return s.is<GuardedBlock>(); }))
        return false;
    if (!has_imperative)
        return true;
    for (const Stmt& s : stmts) {
        if (is_illegal(s) || s.is<Stmt::Empty>() ||
            (s.is<Stmt::Compound>() && !stmt_is_imperative(s)))
            continue;
        return s.is<GuardedBlock>();
    }
    return false;
}

void check_declarative_list(ModelCheckContext& mcx, const StmtList& stmts) {
    std::optional<SrcLoc> first_otherwise;
    for (const Stmt& s : stmts) {
        if (is_illegal(s) || s.is<Stmt::Empty>())
            continue;
        if (const auto* g = get_if<GuardedBlock>(&s.kind)) {
            if (g->cond.is<Expr::Otherwise>())
                record_otherwise(first_otherwise, present_loc(g->loc), mcx.diagnostics());
            check_guard_stmt(mcx, *g);
            continue;
        }
        if (auto at = present_loc(s.loc))
            push_error(mcx.diagnostics(), *at, "declarative statement expected");
    }
}

// A nested block of the imperative form: `illegal` there is out of place beside anything else.
void check_nested_illegal(ModelCheckContext& mcx, const StmtList& stmts) {
    auto illegal = std::find_if(stmts.begin(), stmts.end(), is_illegal);
    if (illegal == stmts.end())
        return;
    auto other =
        std::find_if(stmts.begin(), stmts.end(), [](const Stmt& s) { return !is_illegal(s); });
    if (other != stmts.end())
        illegal_pair(mcx, illegal->loc, other->loc);
}

} // namespace

void check_imperative_context(ModelCheckContext& mcx, const StmtList& stmts) {
    if (stmts.empty())
        return;
    const bool has_illegal = std::any_of(stmts.begin(), stmts.end(), contains_illegal);
    const Stmt* imperative = nullptr;
    for (const Stmt& s : stmts) {
        if (stmt_is_imperative(s)) {
            imperative = &s;
            break;
        }
    }
    if (imperative && has_illegal) {
        for (const Stmt& s : stmts) {
            if (auto at = find_illegal_loc(s)) {
                illegal_pair(mcx, *at, imperative->loc);
                break;
            }
        }
    }
    if (is_declarative_list(stmts, imperative != nullptr)) {
        check_declarative_list(mcx, stmts);
        return;
    }
    for (const Stmt& s : stmts)
        check_statement(mcx, s);
}

void check_statement(ModelCheckContext& mcx, const Stmt& s) {
    auto& out = mcx.diagnostics();
    const std::optional<SrcLoc> l = present_loc(s.loc);
    visit(lib::overloaded{
              [&](const Stmt::Compound& c) {
                  mcx.scopes.emplace_back();
                  check_nested_illegal(mcx, c.stmts);
                  for (const Stmt& x : c.stmts)
                      check_statement(mcx, x);
                  mcx.scopes.pop_back();
              },
              [&](const VarDecl& v) { check_local_variable(mcx, v, false); },
              [&](const Stmt::Assign& a) {
                  const CheckType v = type_of_expr(mcx, a.value);
                  check_assignment_type(mcx, a.target, v, l);
                  resolve_compound_name(mcx, a.target.segments, l);
                  resolve_expr_names(mcx, a.value);
              },
              [&](const Stmt::Call& c) {
                  check_action(mcx, c.callee, c.args, l, true);
                  for (const Expr& a : c.args)
                      resolve_expr_names(mcx, a);
              },
              [&](const Stmt::NameStmt& n) {
                  static const std::vector<Expr> no_args;
                  check_action(mcx, n.name, no_args, l, false);
              },
              [&](const Stmt::If& i) {
                  const CheckType c = type_of_expr(mcx, i.cond);
                  expect_bool(out, c, i.cond);
                  resolve_expr_names(mcx, i.cond);
                  check_if_branches(mcx, i);
                  check_statement(mcx, *i.then_branch);
                  if (i.else_branch)
                      check_statement(mcx, **i.else_branch);
              },
              [&](const OnClause& on) {
                  if (auto at = present_loc(on.loc))
                      push_error(out, *at, "imperative statement expected");
                  check_behavior(mcx, on, mcx.is_interface);
              },
              [&](const GuardedBlock& g) {
                  if (auto at = present_loc(g.loc))
                      push_error(out, *at, "imperative statement expected");
              },
              [&](const Stmt::Defer& d) {
                  if (l)
                      push_error(out, *l, "cannot use defer in an interface");
                  check_statement(mcx, *d.body);
              },
              [&](const Stmt::Return&) {
                  if (!mcx.in_function && l)
                      push_error(out, *l, "cannot use return outside of function");
              },
              [&](const Stmt::Reply& r) {
                  check_reply(mcx, r.value ? &*r.value : nullptr, l);
                  if (r.value)
                      resolve_expr_names(mcx, *r.value);
              },
              [](const lib::one_of<Stmt::Illegal, Stmt::DeclarativeIllegal, Stmt::Empty> auto&) {},
              [&](const Stmt::Blocking& b) {
                  if (mcx.is_interface && l)
                      push_error(out, *l, "cannot use blocking in an interface");
                  check_statement(mcx, *b.body);
              },
          },
          s.kind);
}

} // namespace corvane::frontend
