// Statement placement: whether a statement may stand where it stands (inside or outside an
// on-clause, in a function, in an interface, inside a blocking construct), the types of returned
// and assigned values, defer arguments, and the calls an expression may not hold.
#include "frontend/check/detail/behaviour_checks.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <algorithm>
#include <fmt/format.h>
#include <functional>

namespace corvane::frontend::check::detail {

namespace {

bool kind_in(const syntax::Stmt& s, std::initializer_list<syntax::StmtKind> kinds) {
    for (syntax::StmtKind k : kinds)
        if (s.kind_index() == k)
            return true;
    return false;
}

void type_mismatch(ModelCheckContext& mcx, const syntax::SrcLoc& at, const CheckType& expected,
                   const CheckType& found) {
    push_error(mcx.diagnostics(), at,
               fmt::format("type mismatch: expected `{}', found: `{}'", type_display_name(expected),
                           type_display_name(found)));
}

// What a block does before its statements: its scope (unless it shares one already open), and
// the test of its statements' kinds.
void open_compound(ModelCheckContext& mcx, const syntax::Stmt::Compound& c, bool own_scope = true) {
    // With `own_scope` false the caller has already opened the scope and must also close it. In
    // either case this function leaves the pop to its caller.
    if (own_scope)
        mcx.scopes.emplace_back();
    if (!mcx.in_on && !mcx.in_function && !c.stmts.empty()) {
        for (const syntax::Stmt& s : c.stmts) {
            // One statement of these kinds condemns the whole block, and the loop stops there, so
            // a block gets at most one such error. It is placed at the block's first statement,
            // even when the third is the one that matched.
            if (kind_in(s, {syntax::StmtKind::Assign, syntax::StmtKind::Call,
                            syntax::StmtKind::Return, syntax::StmtKind::Reply})) {
                if (auto at = present_loc(c.stmts[0].loc))
                    push_error(mcx.diagnostics(), *at, "imperative compound outside on");
                break;
            }
        }
    }
}

void check_compound(ModelCheckContext& mcx, const syntax::Stmt::Compound& c) {
    // The scope pushed here must be popped after the last statement. Declarations go to the scope
    // stack, so a missing pop would leave the block's variables visible to whatever is checked
    // next.
    open_compound(mcx, c);
    for (const syntax::Stmt& s : c.stmts)
        check_statement_dispatch(mcx, s);
    mcx.scopes.pop_back();
}

} // namespace

void check_local_variable(ModelCheckContext& mcx, const syntax::VarDecl& v, bool check_duplicate) {
    const syntax::SrcLoc d = loc_or_unknown(v.loc);
    const CheckType t = type_of_type_ref(mcx, v.type);
    if (t.is<CheckType::Unknown>()) {
        // The count of diagnostics before the push is the index of the error about to be added,
        // which lets mark_type_fault find it. It has to be taken before push_error.
        const std::size_t from = mcx.diagnostics().size();
        push_error(mcx.diagnostics(), d,
                   fmt::format("unknown type name `{}'", syntax::joined_segments(v.type)));
        mark_type_fault(mcx.context, from, syntax::joined_segments(v.type));
    }
    if (check_duplicate)
        check_duplicate_definition(mcx, v.name, "variable", d);
    check_variable_decl(mcx.diagnostics(), v);
    const CheckType value = type_of_expr(mcx, v.init);
    check_void_value(mcx, t, v.init, value, d);
    resolve_expr_names(mcx, v.init);
    // Declared last, so that the initializer is typed and resolved while the new name is not yet
    // in scope. A variable of unknown type is declared too: later uses still find it, and its
    // Unknown type is accepted by the comparisons.
    declare_variable(mcx.scopes, v.name, t, d);
}

namespace {

void check_assign(ModelCheckContext& mcx, const syntax::Stmt::Assign& a,
                  const std::optional<syntax::SrcLoc>& l) {
    // Being out of place does not end the check: the types, the target and the names of the
    // assignment are still examined, so one statement can give several errors.
    if (!mcx.in_on && !mcx.in_function && l)
        push_error(mcx.diagnostics(), *l, "assign outside on");
    const CheckType v = type_of_expr(mcx, a.value);
    check_assignment_type(mcx, a.target, v, l);
    resolve_compound_name(mcx, a.target.segments, l);
    check_assignment_target(mcx, a.target, l);
    resolve_expr_names(mcx, a.value);
}

void check_call(ModelCheckContext& mcx, const syntax::Stmt::Call& c,
                const std::optional<syntax::SrcLoc>& l) {
    if (!mcx.in_on && !mcx.in_function && l)
        push_error(mcx.diagnostics(), *l, "action outside on");
    // The last argument separates the two forms of an action: true for a call with an argument
    // list, false for the bare name handled in check_name_stmt.
    check_action(mcx, c.callee, c.args, l, true);
    resolve_compound_name(mcx, c.callee.segments, l);
    for (const syntax::Expr& a : c.args)
        resolve_expr_names(mcx, a);
}

void check_name_stmt(ModelCheckContext& mcx, const syntax::Stmt::NameStmt& n,
                     const std::optional<syntax::SrcLoc>& l) {
    if (mcx.in_on || mcx.in_function) {
        static const std::vector<syntax::Expr> no_args;
        check_action(mcx, n.name, no_args, l, false);
        resolve_compound_name(mcx, n.name.segments, l);
        return;
    }
    if (l)
        push_error(mcx.diagnostics(), *l, "action outside on");
    // Still a use of the event, so that it is not also reported as unused.
    const auto& segs = n.name.segments;
    if (segs.size() == 1 && lookup_model_member(mcx, segs[0]))
        mcx.used_names.put(segs[0], true);
}

// Supplies check_if_chain with the full statement check for the branches. The block callback
// passes false for the scope because the chain has by then opened the one scope that its else
// blocks share; opening another here would leave it on the stack.
void check_if(ModelCheckContext& mcx, const syntax::Stmt::If& first) {
    check_if_chain(
        mcx, first, [&](const syntax::Stmt& s) { check_statement_dispatch(mcx, s); },
        [&](const syntax::Stmt::Compound& block) { open_compound(mcx, block, false); });
}

// A guard in a function is reported but still checked, condition and body alike. `otherwise` is
// exempt from the bool test because it is no boolean expression but stands for the remaining
// cases.
void check_guard(ModelCheckContext& mcx, const syntax::GuardedBlock& g) {
    if (mcx.in_function)
        if (auto at = present_loc(g.loc))
            push_error(mcx.diagnostics(), *at, "imperative statement expected");
    const CheckType t = type_of_expr(mcx, g.cond);
    if (!g.cond.is<syntax::Expr::Otherwise>())
        expect_bool(mcx.diagnostics(), t, g.cond);
    resolve_expr_names(mcx, g.cond);
    check_function_body_exits(mcx, g.cond);
    check_statement_dispatch(mcx, *g.body);
}

void check_defer_argument(ModelCheckContext& mcx, const syntax::Capture& c,
                          const syntax::SrcLoc& at) {
    auto& out = mcx.diagnostics();
    // Everything but the behaviour's own scope is local: trigger formals, parameters, blocks.
    for (std::size_t i = mcx.scopes.size(); i-- > 1;) {
        if (const VarEntry* local = mcx.scopes[i].vars.find(c.name)) {
            push_error(out, at,
                       fmt::format("cannot use local variable `{}' as defer argument", c.name));
            push_note(out, loc_or_unknown(local->loc),
                      fmt::format("variable `{}' defined here", c.name));
            return;
        }
    }
    // No inner scope holds the name, so what is found here is not local. It may be captured unless
    // its type is void or extern, which make it a data variable.
    if (const VarEntry* v = lookup_in_scope_stack(mcx, c.name)) {
        if (v->type.is<CheckType::Void>() || v->type.is<CheckType::Extern>()) {
            push_error(out, at,
                       fmt::format("cannot use data variable `{}' as defer argument", c.name));
            push_note(out, loc_or_unknown(v->loc),
                      fmt::format("variable `{}' defined here", c.name));
        }
        return;
    }
    // As for unknown types, the count is taken before the push so that mark_fault can find the
    // error that was just added.
    const std::size_t from = out.size();
    push_error(out, at, fmt::format("undefined identifier `{}'", c.name));
    mark_fault(mcx.context, from);
}

void check_defer(ModelCheckContext& mcx, const syntax::Stmt::Defer& d) {
    const std::optional<syntax::SrcLoc> body_loc = present_loc(d.body->loc);
    if (mcx.is_interface && body_loc)
        push_error(mcx.diagnostics(), *body_loc, "cannot use defer in an interface");
    if (d.captures) {
        for (const syntax::Capture& c : *d.captures) {
            // A capture without a location borrows that of the deferred body. When neither has
            // one, there is nowhere to put an error and the capture is passed over.
            const std::optional<syntax::SrcLoc> at =
                c.loc ? std::optional<syntax::SrcLoc>(c.loc) : body_loc;
            if (at)
                check_defer_argument(mcx, c, *at);
        }
    }
    check_statement_dispatch(mcx, *d.body);
}

void check_return(ModelCheckContext& mcx, const syntax::Stmt::Return& r,
                  const std::optional<syntax::SrcLoc>& l) {
    if (l && !mcx.in_function)
        push_error(mcx.diagnostics(), *l, "cannot use return outside of function");
    if (!r.value)
        return;
    // The value is typed and its names are resolved even when the return stands outside a
    // function, before the lack of a return type to compare with ends the check.
    const CheckType v = type_of_expr(mcx, *r.value);
    resolve_expr_names(mcx, *r.value);
    if (!mcx.in_function || !mcx.function_return_type)
        return;
    const CheckType expected = type_of_type_ref(mcx, *mcx.function_return_type);
    // Compatibility is that of replies, not equality: a function that returns a subint accepts any
    // integer value, and an enum must match by name.
    if (expected.is<CheckType::Unknown>() || v.is<CheckType::Unknown>() ||
        reply_accepts(expected, v))
        return;
    // The mismatch is placed at the value itself when that has a location, otherwise at the return
    // statement.
    const std::optional<syntax::SrcLoc> at = expr_loc(*r.value);
    if (const auto& where = at ? at : l)
        type_mismatch(mcx, *where, expected, v);
}

void check_blocking(ModelCheckContext& mcx, const syntax::Stmt::Blocking& b,
                    const std::optional<syntax::SrcLoc>& l) {
    auto& out = mcx.diagnostics();
    if (mcx.is_interface && l)
        push_error(out, *l, "cannot use blocking in an interface");
    if (l && mcx.in_blocking) {
        push_error(out, *l, "nested blocking used");
        if (mcx.blocking_loc)
            push_note(out, *mcx.blocking_loc, "within blocking here");
    }
    // The state is saved and put back so that it describes only the body. With an outer blocking
    // at A and an inner one at B, the inner is reported with a note at A, and its own body is
    // checked with B. Afterwards A is restored, so a second inner one is again noted against A.
    // The moved-from location is overwritten before it can be read.
    const bool saved_in_blocking = mcx.in_blocking;
    std::optional<syntax::SrcLoc> saved_blocking_loc = std::move(mcx.blocking_loc);
    mcx.in_blocking = true;
    mcx.blocking_loc = l;
    check_statement_dispatch(mcx, *b.body);
    mcx.in_blocking = saved_in_blocking;
    mcx.blocking_loc = std::move(saved_blocking_loc);
}

// The body of a behaviour-level guard: nested guards and on-clauses keep their own rules, a block
// of imperative statements is out of place as a whole.
void check_guard_member_body(ModelCheckContext& mcx, const syntax::Stmt& s, bool is_interface) {
    if (const auto* c = get_if<syntax::Stmt::Compound>(&s.kind)) {
        const auto& list = c->stmts;
        const bool imperative = std::any_of(list.begin(), list.end(), [](const syntax::Stmt& x) {
            return kind_in(x, {syntax::StmtKind::Assign, syntax::StmtKind::Call,
                               syntax::StmtKind::NameStmt, syntax::StmtKind::Return,
                               syntax::StmtKind::Reply});
        });
        // Without imperative statements the block only groups members, so each is checked as if it
        // stood directly under the guard. No scope is opened for it.
        if (!imperative) {
            for (const syntax::Stmt& x : list)
                check_guard_member_body(mcx, x, is_interface);
            return;
        }
        // The list cannot be empty here, since any_of found an element. The misplaced block is not
        // entered: apart from its first on-clause, reported below, its statements are not checked
        // one by one, which would repeat the same complaint for each.
        if (auto at = present_loc(list[0].loc))
            push_error(mcx.diagnostics(), *at, "imperative compound outside on");
        for (const syntax::Stmt& x : list) {
            if (const auto* on = get_if<syntax::OnClause>(&x.kind)) {
                if (auto at = present_loc(on->loc))
                    push_error(mcx.diagnostics(), *at, "imperative statement expected");
                break;
            }
        }
        return;
    }
    // On-clauses and guards stay on the behaviour-level path. Any other single statement goes to
    // the general dispatch, where an assignment, for one, is reported as outside an on-clause by
    // check_assign.
    if (const auto* on = get_if<syntax::OnClause>(&s.kind))
        check_behavior(mcx, *on, is_interface);
    else if (const auto* g = get_if<syntax::GuardedBlock>(&s.kind))
        check_guard_chain(mcx, *g, is_interface);
    else
        check_statement_dispatch(mcx, s);
}

} // namespace

// Works in turns with check_guard_member_body: that function comes back here for a guard within a
// guard, so nesting of any depth keeps the behaviour-level rules instead of those of check_guard.
void check_guard_chain(ModelCheckContext& mcx, const syntax::GuardedBlock& guard,
                       bool is_interface) {
    const CheckType t = type_of_expr(mcx, guard.cond);
    if (!guard.cond.is<syntax::Expr::Otherwise>())
        expect_bool(mcx.diagnostics(), t, guard.cond);
    check_function_body_exits(mcx, guard.cond);
    resolve_expr_names(mcx, guard.cond);
    check_guard_member_body(mcx, *guard.body, is_interface);
}

// The central recursion of the placement checks: the handlers call back into it for their bodies,
// and the context in `mcx` tells them where they stand. The location is worked out once; when it
// is absent, the handlers that receive it keep checking but have no place of their own to report
// at.
void check_statement_dispatch(ModelCheckContext& mcx, const syntax::Stmt& s) {
    const std::optional<syntax::SrcLoc> l = present_loc(s.loc);
    visit(
        lib::overloaded{
            [&](const syntax::Stmt::Compound& c) { check_compound(mcx, c); },
            [&](const syntax::VarDecl& v) { check_local_variable(mcx, v, true); },
            [&](const syntax::Stmt::Assign& a) { check_assign(mcx, a, l); },
            [&](const syntax::Stmt::Call& c) { check_call(mcx, c, l); },
            [&](const syntax::Stmt::NameStmt& n) { check_name_stmt(mcx, n, l); },
            [&](const syntax::Stmt::If& i) { check_if(mcx, i); },
            [&](const syntax::OnClause& on) { check_behavior(mcx, on, mcx.is_interface); },
            [&](const syntax::GuardedBlock& g) { check_guard(mcx, g); },
            [&](const syntax::Stmt::Defer& d) { check_defer(mcx, d); },
            [&](const syntax::Stmt::Return& r) { check_return(mcx, r, l); },
            [&](const syntax::Stmt::Reply& r) {
                // An absent value is passed as a null pointer, which check_reply reads as void.
                // Names are resolved afterwards, and only when there is an expression.
                check_reply(mcx, r.value ? &*r.value : nullptr, l);
                if (r.value)
                    resolve_expr_names(mcx, *r.value);
            },
            [&](const lib::one_of<syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal> auto&) {
                // Covers only functions of an interface. An `illegal` in a branch of an
                // if-statement is reported from check_if_chain instead.
                if (mcx.in_function && mcx.is_interface && l)
                    push_error(mcx.diagnostics(), *l, "cannot use illegal in function");
            },
            [](const syntax::Stmt::Empty&) {},
            [&](const syntax::Stmt::Blocking& b) { check_blocking(mcx, b, l); },
        },
        s.kind);
}

// A lighter walk than check_statement_dispatch: it follows types through the statements and leaves
// out the placement rules and the resolving of names, except for return statements, which share
// check_return. It still has to open scopes and declare variables, because the types of later
// expressions depend on them.
void check_global_statement(ModelCheckContext& mcx, const syntax::Stmt& s) {
    const std::optional<syntax::SrcLoc> l = present_loc(s.loc);
    visit(lib::overloaded{
              [&](const syntax::Stmt::Compound& c) {
                  mcx.scopes.emplace_back();
                  for (const syntax::Stmt& x : c.stmts)
                      check_global_statement(mcx, x);
                  mcx.scopes.pop_back();
              },
              [&](const syntax::VarDecl& v) {
                  const syntax::SrcLoc d = loc_or_unknown(v.loc);
                  const CheckType t = type_of_type_ref(mcx, v.type);
                  check_void_value(mcx, t, v.init, type_of_expr(mcx, v.init), d);
                  declare_variable(mcx.scopes, v.name, t, d);
              },
              [&](const syntax::Stmt::Assign& a) {
                  check_assignment_type(mcx, a.target, type_of_expr(mcx, a.value), l);
              },
              [&](const syntax::Stmt::Call& c) {
                  // The arguments are typed whether or not the callee turns out to be a global
                  // function. Only for a global function are the types then compared with its
                  // parameters.
                  std::vector<CheckType> types;
                  types.reserve(c.args.size());
                  for (const syntax::Expr& a : c.args)
                      types.push_back(type_of_expr(mcx, a));
                  // In statement position the model-wide functions come first.
                  if (const syntax::FunctionDecl* g = global_function(mcx, c.callee.segments))
                      check_arguments_of(mcx, *g, c.callee.segments, types, c.args, l);
              },
              [&](const syntax::Stmt::If& i) {
                  // The block callback is empty because check_if_chain manages the shared scope
                  // itself and this walk has no test of statement kinds to make.
                  check_if_chain(
                      mcx, i, [&](const syntax::Stmt& x) { check_global_statement(mcx, x); },
                      [](const syntax::Stmt::Compound&) {});
              },
              [&](const syntax::GuardedBlock& g) {
                  const CheckType t = type_of_expr(mcx, g.cond);
                  if (!g.cond.is<syntax::Expr::Otherwise>())
                      expect_bool(mcx.diagnostics(), t, g.cond);
                  check_global_statement(mcx, *g.body);
              },
              [&](const syntax::Stmt::Defer& d) { check_global_statement(mcx, *d.body); },
              [&](const syntax::Stmt::Blocking& b) { check_global_statement(mcx, *b.body); },
              [&](const syntax::Stmt::Return& r) { check_return(mcx, r, l); },
              [&](const syntax::Stmt::Reply& r) {
                  if (r.value)
                      type_of_expr(mcx, *r.value);
              },
              [](const lib::one_of<syntax::Stmt::NameStmt, syntax::OnClause, syntax::Stmt::Illegal,
                                   syntax::Stmt::DeclarativeIllegal, syntax::Stmt::Empty> auto&) {},
          },
          s.kind);
}

// Gathers the arms of the whole else-if chain once, so that the first `illegal` of each else
// branch need not be searched for again at every level. Outside interfaces `arms_` stays empty,
// and report must return before it indexes it.
IfBranchIllegals::IfBranchIllegals(const ModelCheckContext& mcx, const syntax::Stmt::If& first) {
    if (!mcx.is_interface)
        return;
    std::vector<const syntax::Stmt::If*> arms;
    for (const syntax::Stmt::If* i = &first; i != nullptr;) {
        arms.push_back(i);
        const syntax::Stmt* next = i->else_branch ? syntax::chained_if(**i->else_branch) : nullptr;
        i = next ? &next->as<syntax::Stmt::If>() : nullptr;
    }
    // An arm's else branch holds its marker (no `illegal`) and the next arm: its first
    // `illegal` is the next arm's then branch's, else the next arm's else branch's.
    arms_.resize(arms.size());
    // Runs from the last arm to the first because each arm's second location is taken from the arm
    // after it. With two arms and a single `illegal` at L in the last then branch, arm 1 gets L as
    // its first location and arm 0 gets L as its second; no branch is searched twice.
    for (std::size_t k = arms.size(); k-- > 0;) {
        const syntax::Stmt::If& i = *arms[k];
        arms_[k].first = find_illegal_loc(*i.then_branch);
        if (k + 1 < arms.size())
            arms_[k].second = arms_[k + 1].first ? arms_[k + 1].first : arms_[k + 1].second;
        else if (i.else_branch)
            arms_[k].second = find_illegal_loc(**i.else_branch);
    }
}

// These blocks nest one in another, and only the innermost can receive a declaration (the then
// branch of the last arm, when it has no else and is no block): one scope for all of them sees
// and hides the same names, and a name's lookup does not walk one empty scope per arm.
void check_if_chain(ModelCheckContext& mcx, const syntax::Stmt::If& first,
                    const std::function<void(const syntax::Stmt&)>& branch,
                    const std::function<void(const syntax::Stmt::Compound&)>& open) {
    // The chain is walked in a loop, so a long one adds no recursion from arm to arm. For each arm
    // the order is condition, `illegal` reports, then branch, which also fixes the order of the
    // diagnostics.
    const IfBranchIllegals illegals(mcx, first);
    bool scope_open = false;
    // Advances in step with the arms collected by IfBranchIllegals. Both walks follow chained_if,
    // so the index stays within that list; a change to one walk must be made in the other.
    std::size_t arm = 0;
    for (const syntax::Stmt::If* i = &first; i != nullptr; ++arm) {
        const CheckType c = type_of_expr(mcx, i->cond);
        expect_bool(mcx.diagnostics(), c, i->cond);
        resolve_expr_names(mcx, i->cond);
        illegals.report(mcx, arm);
        branch(*i->then_branch);
        const syntax::Stmt* next = nullptr;
        if (i->else_branch) {
            const syntax::Stmt& e = **i->else_branch;
            next = syntax::chained_if(e);
            // An else that does not continue the chain is its end. It is checked as an ordinary
            // branch and opens its own scope if it is a block.
            if (next == nullptr) {
                branch(e);
            } else if (const auto* block = get_if<syntax::Stmt::Compound>(&e.kind)) {
                // Opened at the first else block that continues the chain and kept for the rest:
                // with three arms nested through two blocks there is one push and, after the loop,
                // one pop.
                if (!scope_open)
                    mcx.scopes.emplace_back();
                scope_open = true;
                open(*block);
                // The block's first statement is its marker, visited here; the if that follows it
                // is not passed to `branch` but becomes the next arm of the loop.
                branch(block->stmts[0]);
            }
        }
        i = next ? &next->as<syntax::Stmt::If>() : nullptr;
    }
    if (scope_open)
        mcx.scopes.pop_back();
}

void IfBranchIllegals::report(ModelCheckContext& mcx, std::size_t arm) const {
    if (!mcx.is_interface)
        return;
    for (const std::optional<syntax::SrcLoc>& at : {arms_[arm].first, arms_[arm].second})
        if (at && present_loc(*at))
            push_error(mcx.diagnostics(), *at, "cannot use illegal in if-statement");
}

void check_assignment_type(ModelCheckContext& mcx, const syntax::CompoundName& target,
                           const CheckType& value, const std::optional<syntax::SrcLoc>& loc) {
    // Only plain names are compared here: a dotted target is no entry of the scope stack, so there
    // is no declared type to look up.
    if (target.segments.size() != 1)
        return;
    const VarEntry* var = lookup_in_scope_stack(mcx, target.segments[0]);
    if (!var)
        return;
    const CheckType& expected = var->type;
    // Void and Unknown targets accept whatever is assigned. Otherwise the rule is that of replies,
    // so an int variable takes a subint value but not a bool.
    if (expected.is<CheckType::Void>() || expected.is<CheckType::Unknown>() ||
        value.is<CheckType::Unknown>() || reply_accepts(expected, value))
        return;
    if (const auto& at = target.loc ? std::optional<syntax::SrcLoc>(target.loc) : loc)
        type_mismatch(mcx, *at, expected, value);
}

// Collects the calls that an expression may not hold and pushes no diagnostics itself; the caller
// decides what to do with the list. An outer call is entered before those in its arguments.
void check_stmt_context_calls(ModelCheckContext& mcx, const syntax::Expr& e,
                              std::vector<ContextCallError>& out) {
    if (const auto* c = get_if<syntax::Expr::Call>(&e.kind)) {
        const syntax::SrcLoc at = c->loc ? *c->loc : syntax::SrcLoc{};
        std::span<const std::string> segs = c->callee.segments;
        // A leading empty segment is dropped, so that the counts below see only real names. The
        // lookups of global functions still receive the callee as written.
        if (!segs.empty() && segs[0].empty())
            segs = segs.subspan(1);
        // Tells apart functions whose body is a list of statements from those whose body is a
        // single expression. Only the first kind is refused inside an expression.
        const auto statement_body = [](const syntax::FunctionDecl& f) {
            return !std::holds_alternative<syntax::Expr>(f.body.kind);
        };
        const auto not_allowed = [&](std::string_view name) {
            out.push_back({fmt::format("call to function `{}' not allowed here", name), at});
        };
        if (segs.size() == 1 && segs[0] != "reply") {
            // The order decides which meaning a name has: a function in the frame stack hides an
            // event of the interface, which hides a global function. Once a frame function with an
            // expression body is found, the call is accepted and the other meanings are not tried.
            if (const syntax::FunctionDecl* f = lookup_in_frame_stack(mcx, segs[0])) {
                if (statement_body(*f))
                    not_allowed(segs[0]);
            } else if (mcx.is_interface && lookup_model_member(mcx, segs[0])) {
                out.push_back({"action not allowed here", at});
            } else if (const syntax::FunctionDecl* g = global_function(mcx, c->callee.segments);
                       g && statement_body(*g)) {
                not_allowed(segs[0]);
            }
        } else if (segs.size() == 2 && mcx.ports.contains(segs[0])) {
            out.push_back({"action not allowed here", at});
        } else if (const syntax::FunctionDecl* g = global_function(mcx, c->callee.segments);
                   g && statement_body(*g)) {
            not_allowed(syntax::joined_segments(segs));
        }
    }
    // The children are visited even when the call itself was refused, so in f(g()) both calls can
    // be listed.
    syntax::for_each_child_expr(
        e, [&](const syntax::Expr& x) { check_stmt_context_calls(mcx, x, out); });
}

// Turns the collected calls into diagnostics in the order they were found. Entries without a
// usable location are dropped here, since check_stmt_context_calls gives them an empty one.
void check_function_body_exits(ModelCheckContext& mcx, const syntax::Expr& e) {
    std::vector<ContextCallError> calls;
    check_stmt_context_calls(mcx, e, calls);
    for (ContextCallError& c : calls)
        if (present_loc(c.loc))
            push_error(mcx.diagnostics(), c.loc, std::move(c.message));
}

} // namespace corvane::frontend::check::detail
