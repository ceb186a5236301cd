// Interface on-bodies: a statement list is either declarative (guards, each guarding further
// statements) or imperative (statements that run when the event happens). The list's form is
// chosen here, statements that break it are reported, and so are `illegal` mixed with imperative
// statements and a second `otherwise` in one list.
#include "frontend/check/detail/behaviour_checks.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::frontend::check::detail {

namespace {

// Both node kinds for `illegal` count alike. The test looks at the statement itself and not at
// what a block holds; contains_illegal does that.
bool is_illegal(const syntax::Stmt& s) {
    return s.is<syntax::Stmt::Illegal>() || s.is<syntax::Stmt::DeclarativeIllegal>();
}

// `illegal` in the list or a nested block (not inside branches or bodies).
bool contains_illegal(const syntax::Stmt& s) {
    if (is_illegal(s))
        return true;
    // For `{ { illegal; } }` the recursion reaches the inner statement and yields true. An empty
    // block yields false, as does an `illegal` below an `if` or a guard, because no other kind of
    // statement is entered.
    if (const auto* c = get_if<syntax::Stmt::Compound>(&s.kind))
        return std::any_of(c->stmts.begin(), c->stmts.end(), contains_illegal);
    return false;
}

void illegal_pair(ModelCheckContext& mcx, const syntax::SrcLoc& illegal,
                  const syntax::SrcLoc& imperative) {
    // Both places are looked up before anything is pushed, so the error never appears without its
    // note. If either place is missing, the pair is dropped.
    auto il = present_loc(illegal);
    auto im = present_loc(imperative);
    if (!il || !im)
        return;
    push_error(mcx.diagnostics(), *il, "cannot use illegal with imperative statements");
    push_note(mcx.diagnostics(), *im, "imperative statement here");
}

// A guard decides for the declarative form unless an imperative statement comes first; empty
// statements, `illegal` and blocks without an imperative statement do not count.
bool is_declarative_list(const syntax::StmtList& stmts, bool has_imperative) {
    // A list without a guard among its direct statements takes the imperative path, even if it
    // holds nothing but `illegal`. Past this point a guard is known to exist, so the loop below
    // will meet a statement that decides.
    if (std::none_of(stmts.begin(), stmts.end(),
                     [](const syntax::Stmt& s) { return s.is<syntax::GuardedBlock>(); }))
        return false;
    // With no imperative statement the position of the guard does not matter. Whatever else stands
    // beside it is then reported by check_declarative_list.
    if (!has_imperative)
        return true;
    // The first statement that counts decides for the whole list. With a guard g and an imperative
    // statement i, `; g i` is declarative and i gets the error, while `i g` is imperative and g
    // gets it.
    for (const syntax::Stmt& s : stmts) {
        if (is_illegal(s) || s.is<syntax::Stmt::Empty>() ||
            (s.is<syntax::Stmt::Compound>() && !stmt_is_imperative(s)))
            continue;
        return s.is<syntax::GuardedBlock>();
    }
    return false;
}

void check_declarative_list(ModelCheckContext& mcx, const syntax::StmtList& stmts) {
    // This lives for one list. An `otherwise` in a list nested under one of the guards does not
    // count against this one.
    std::optional<syntax::SrcLoc> first_otherwise;
    for (const syntax::Stmt& s : stmts) {
        // `illegal` and empty statements fit either form, so they pass without a report here.
        if (is_illegal(s) || s.is<syntax::Stmt::Empty>())
            continue;
        if (const auto* g = get_if<syntax::GuardedBlock>(&s.kind)) {
            if (g->cond.is<syntax::Expr::Otherwise>())
                record_otherwise(first_otherwise, present_loc(g->loc), mcx.diagnostics());
            check_guard_stmt(mcx, *g);
            continue;
        }
        // A statement of the wrong form gets this one error and is not looked into, so faults
        // inside it stay unreported until the form is right.
        if (auto at = present_loc(s.loc))
            push_error(mcx.diagnostics(), *at, "declarative statement expected");
    }
}

// A nested block of the imperative form: `illegal` there is out of place beside anything else.
void check_nested_illegal(ModelCheckContext& mcx, const syntax::StmtList& stmts) {
    auto illegal = std::find_if(stmts.begin(), stmts.end(), is_illegal);
    if (illegal == stmts.end())
        return;
    // The other statement may stand before or after the `illegal`, and even an empty statement
    // counts. Two `illegal` side by side do not. Only direct statements are compared;
    // check_statement brings each deeper block here in turn.
    auto other = std::find_if(stmts.begin(), stmts.end(),
                              [](const syntax::Stmt& s) { return !is_illegal(s); });
    if (other != stmts.end())
        illegal_pair(mcx, illegal->loc, other->loc);
}

} // namespace

// The form is chosen once from the whole list, and then exactly one of the two checkers gets all
// its statements. The mix of `illegal` with imperative statements is reported before that choice,
// so it shows up whichever form wins.
void check_imperative_context(ModelCheckContext& mcx, const syntax::StmtList& stmts) {
    if (stmts.empty())
        return;
    const bool has_illegal = std::any_of(stmts.begin(), stmts.end(), contains_illegal);
    const syntax::Stmt* imperative = nullptr;
    for (const syntax::Stmt& s : stmts) {
        // The first imperative statement serves twice: its place goes into the note for a
        // misplaced `illegal`, and its presence makes the order of statements matter in
        // is_declarative_list.
        if (stmt_is_imperative(s)) {
            imperative = &s;
            break;
        }
    }
    // The loop stops at the first `illegal` that yields a place, so a list with three of them
    // still gives at most one error.
    if (imperative && has_illegal) {
        for (const syntax::Stmt& s : stmts) {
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
    for (const syntax::Stmt& s : stmts)
        check_statement(mcx, s);
}

// Walks one statement of the imperative form and recurses into blocks, branches and bodies. Errors
// are tied to a place, so several branches stay silent when the statement has none, but they still
// check what lies inside.
void check_statement(ModelCheckContext& mcx, const syntax::Stmt& s) {
    auto& out = mcx.diagnostics();
    const std::optional<syntax::SrcLoc> l = present_loc(s.loc);
    visit(lib::overloaded{
              [&](const syntax::Stmt::Compound& c) {
                  // The block gets a scope of its own, so names declared in it are gone for the
                  // statements after it. Pushing may move the other scopes in the vector, so hold
                  // no reference to a scope across this loop.
                  mcx.scopes.emplace_back();
                  check_nested_illegal(mcx, c.stmts);
                  for (const syntax::Stmt& x : c.stmts)
                      check_statement(mcx, x);
                  mcx.scopes.pop_back();
              },
              [&](const syntax::VarDecl& v) { check_local_variable(mcx, v, false); },
              [&](const syntax::Stmt::Assign& a) {
                  // The order keeps one report per place. For an unknown target `x`,
                  // resolve_compound_name reports "undefined identifier" and
                  // check_assignment_target then finds an error at that place and stays silent.
                  // The value is likewise typed before its names are resolved, so the typing's
                  // message comes first.
                  const CheckType v = type_of_expr(mcx, a.value);
                  check_assignment_type(mcx, a.target, v, l);
                  resolve_compound_name(mcx, a.target.segments, l);
                  check_assignment_target(mcx, a.target, l);
                  resolve_expr_names(mcx, a.value);
              },
              [&](const syntax::Stmt::Call& c) {
                  check_action(mcx, c.callee, c.args, l, true);
                  for (const syntax::Expr& a : c.args)
                      resolve_expr_names(mcx, a);
              },
              [&](const syntax::Stmt::NameStmt& n) {
                  // A bare name used as a statement goes through the same check as a call, with an
                  // empty argument list that is built once. The last argument is what tells the
                  // two apart.
                  static const std::vector<syntax::Expr> no_args;
                  check_action(mcx, n.name, no_args, l, false);
              },
              [&](const syntax::Stmt::If& i) {
                  // The callbacks carry the rules of this file into the branches: one checks a
                  // statement, the other applies the `illegal` rule to a block.
                  check_if_chain(
                      mcx, i, [&](const syntax::Stmt& x) { check_statement(mcx, x); },
                      [&](const syntax::Stmt::Compound& block) {
                          check_nested_illegal(mcx, block.stmts);
                      });
              },
              [&](const syntax::OnClause& on) {
                  if (auto at = present_loc(on.loc))
                      push_error(out, *at, "imperative statement expected");
                  // The misplaced on-clause is still checked, so faults inside it are reported
                  // along with its position. A misplaced guard below gets only the error.
                  check_behavior(mcx, on, mcx.is_interface);
              },
              [&](const syntax::GuardedBlock& g) {
                  if (auto at = present_loc(g.loc))
                      push_error(out, *at, "imperative statement expected");
              },
              [&](const syntax::Stmt::Defer& d) {
                  if (l)
                      push_error(out, *l, "cannot use defer in an interface");
                  // The body is checked even though the statement itself is refused, so its own
                  // errors are not hidden.
                  check_statement(mcx, *d.body);
              },
              [&](const syntax::Stmt::Return&) {
                  if (!mcx.in_function && l)
                      push_error(out, *l, "cannot use return outside of function");
              },
              [&](const syntax::Stmt::Reply& r) {
                  // A reply without a value is passed on as a null pointer, and there are then no
                  // names to resolve.
                  check_reply(mcx, r.value ? &*r.value : nullptr, l);
                  if (r.value)
                      resolve_expr_names(mcx, *r.value);
              },
              [](const lib::one_of<syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal,
                                   syntax::Stmt::Empty> auto&) {},
              [&](const syntax::Stmt::Blocking& b) {
                  if (mcx.is_interface && l)
                      push_error(out, *l, "cannot use blocking in an interface");
                  check_statement(mcx, *b.body);
              },
          },
          s.kind);
}

} // namespace corvane::frontend::check::detail
