/*
 * Flattens calls nested in expressions into declarations of numbered temporaries, so that a call
 * is left only as a statement of its own, as an initialiser or as the whole value of an
 * assignment. Lowering an expression returns the statements to run first and a call-free rest;
 * lowering a statement passes them on, and the enclosing list or body places them just ahead of
 * it. Guards and expression functions are left as written. One AnfNumbers is passed by reference
 * through all functions, so the order in which they draw from it fixes the temporary names and
 * statement ids.
 */
#include "frontend/lower/anf.h"

#include "frontend/lower/detail/anf.h"

#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::frontend::lower {

namespace {

// The first temporary number of the global functions' counter.
constexpr detail::AnfCounter kAnfGlobalCounterStart = 1'000'000;

// What one statement turns into. The hoisted part must run before the lowered part; they are kept
// apart so that a caller with room for a single statement can tell whether it needs a block.
struct AnfStmtResult {
    std::vector<syntax::Stmt> hoisted;
    std::vector<syntax::Stmt> lowered;
};

syntax::Stmt anf_lower_body(const syntax::Stmt& s, const AnfTypeView& view, std::size_t instance,
                            detail::AnfNumbers& counter);

syntax::Stmt make_stmt(syntax::IdCounter& stmt_ids, const syntax::SrcLoc& loc,
                       syntax::Stmt::Kind kind) {
    syntax::Stmt s;
    s.loc = loc;
    s.kind = std::move(kind);
    // Each statement built here draws a new id, so reordering calls of make_stmt changes the ids
    // of the output.
    s.id = stmt_ids.next();
    return s;
}

syntax::CompoundName plain_name(syntax::NameSegments segments) {
    syntax::CompoundName n;
    n.segments = std::move(segments);
    return n; // id 0, no location, unresolved
}

syntax::Expr temp_ref(const std::string& name) {
    return syntax::Expr{syntax::Expr::Name{plain_name({name}), std::nullopt}};
}

syntax::Stmt temp_decl(syntax::IdCounter& stmt_ids, const syntax::SrcLoc& loc,
                       syntax::NameSegments type, std::string name, syntax::Expr init) {
    syntax::VarDecl v;
    v.type = plain_name(std::move(type));
    v.init = std::move(init);
    v.name = std::move(name);
    return make_stmt(stmt_ids, loc, std::move(v));
}

// Finds the type to declare a call's temporary with. Two segments are looked up as port and event.
// A single segment is tried among the instance's functions first and then among the global ones,
// so an instance function hides a global one of the same name. If nothing is found, or the name
// has another number of segments, the type is void.
syntax::NameSegments callee_return_type(const syntax::CompoundName& callee, const AnfTypeView& view,
                                        std::size_t instance) {
    const syntax::CompoundName* rt = nullptr;
    const auto& seg = callee.segments;
    if (seg.size() == 2) {
        rt = view.port_event_return_type(seg[0], seg[1]);
    } else if (seg.size() == 1) {
        rt = view.instance_function_return_type(instance, seg[0]);
        if (!rt)
            rt = view.global_function_return_type(seg[0]);
    }
    if (!rt)
        return {"void"};
    return rt->segments;
}

// Moves the statements out one by one; the source keeps its length but its elements must not be
// read afterwards.
void append(std::vector<syntax::Stmt>& to, std::vector<syntax::Stmt>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Lowers arguments from left to right and appends what each hoists to the caller's list, so calls
// inside them keep their written order. For f(g(), h()) the list gets the temporaries of g and
// then h, and the arguments returned are references to these two.
std::vector<syntax::Expr> lower_args(const std::vector<syntax::Expr>& args, const AnfTypeView& view,
                                     std::size_t instance, detail::AnfNumbers& counter,
                                     const syntax::SrcLoc& loc,
                                     std::vector<syntax::Stmt>& hoisted) {
    std::vector<syntax::Expr> out;
    out.reserve(args.size());
    for (const syntax::Expr& a : args) {
        detail::AnfExprResult r = detail::anf_lower_expression(a, view, instance, counter, loc);
        append(hoisted, std::move(r.hoisted));
        out.push_back(std::move(r.expr));
    }
    return out;
}

std::string anf_temp_name(detail::AnfCounter n) {
    return fmt::format("__anf_t{}__", n);
}

bool expr_contains_call(const syntax::Expr& e) {
    return syntax::any_expr(e, [](const syntax::Expr& x) { return x.is<syntax::Expr::Call>(); });
}

// Turns && and || into a bool temporary and an if, because hoisting the right operand's calls
// ahead of the statement would run them even when the left operand settles the result. `a && f()`
// becomes `bool t0 = a; if (t0) { bool t1 = f(); t0 = t1; }` and the value is t0; here t0 and t1
// stand for the generated names. For || the condition is !t0.
detail::AnfExprResult anf_lower_short_circuit(const syntax::Expr& left, const syntax::Expr& right,
                                              bool is_or, const AnfTypeView& view,
                                              std::size_t instance, detail::AnfNumbers& counter,
                                              const syntax::SrcLoc& loc) {
    detail::AnfExprResult l = detail::anf_lower_expression(left, view, instance, counter, loc);
    std::vector<syntax::Stmt> hoisted = std::move(l.hoisted);
    // Drawn after the left operand is lowered and before the right, so `f() && g()` uses 0 for f,
    // 1 for the result and 2 for g.
    std::string t = anf_temp_name(counter.temps++);
    hoisted.push_back(temp_decl(counter.stmts, loc, {"bool"}, t, std::move(l.expr)));

    detail::AnfExprResult r = detail::anf_lower_expression(right, view, instance, counter, loc);
    // The statements hoisted from the right operand go into the then branch and not into the outer
    // list; this is what keeps its calls conditional.
    std::vector<syntax::Stmt> then_list = std::move(r.hoisted);
    then_list.push_back(
        make_stmt(counter.stmts, loc, syntax::Stmt::Assign{plain_name({t}), std::move(r.expr)}));
    syntax::Stmt then_branch = make_stmt(
        counter.stmts, loc, syntax::Stmt::Compound{syntax::StmtList(std::move(then_list))});

    // The right operand runs only when it decides the result.
    syntax::Expr cond =
        is_or ? syntax::Expr{syntax::Expr::Unary{syntax::UnaryOp::Not, temp_ref(t)}} : temp_ref(t);
    hoisted.push_back(make_stmt(counter.stmts, loc,
                                syntax::Stmt::If{std::move(cond),
                                                 syntax::Box<syntax::Stmt>(std::move(then_branch)),
                                                 std::nullopt}));
    return {std::move(hoisted), temp_ref(t)};
}

} // namespace

// Returns the statements that must run first, in order, and an expression without calls that has
// the value of e once they have run. The input is not changed: parts without calls are copied into
// the result. A call at the top becomes a temporary too; anf_lower_rhs is there for places that
// can keep it.
detail::AnfExprResult detail::anf_lower_expression(const syntax::Expr& e, const AnfTypeView& view,
                                                   std::size_t instance,
                                                   detail::AnfNumbers& counter,
                                                   const syntax::SrcLoc& loc) {
    return visit(
        lib::overloaded{
            [&](const syntax::Expr::Unary& u) -> detail::AnfExprResult {
                detail::AnfExprResult r =
                    detail::anf_lower_expression(*u.operand, view, instance, counter, loc);
                return {std::move(r.hoisted),
                        syntax::Expr{syntax::Expr::Unary{u.op, std::move(r.expr)}}};
            },
            [&](const syntax::Expr::Binary& b) -> detail::AnfExprResult {
                // Without a call in either operand the expression is kept whole, so a plain `a &&
                // b` stays an operator and does not become an if.
                if (!expr_contains_call(*b.left) && !expr_contains_call(*b.right))
                    return {{}, e};
                if (b.op == syntax::BinaryOp::And || b.op == syntax::BinaryOp::Or)
                    return anf_lower_short_circuit(*b.left, *b.right, b.op == syntax::BinaryOp::Or,
                                                   view, instance, counter, loc);
                // Implies is not short-circuited: the calls of both operands always run.
                detail::AnfExprResult l =
                    detail::anf_lower_expression(*b.left, view, instance, counter, loc);
                detail::AnfExprResult r =
                    detail::anf_lower_expression(*b.right, view, instance, counter, loc);
                // The left operand's statements must come first, so that its calls run before
                // those of the right operand.
                append(l.hoisted, std::move(r.hoisted));
                return {std::move(l.hoisted), syntax::Expr{syntax::Expr::Binary{
                                                  std::move(l.expr), b.op, std::move(r.expr)}}};
            },
            [&](const syntax::Expr::Call& c) -> detail::AnfExprResult {
                std::vector<syntax::Stmt> hoisted;
                std::vector<syntax::Expr> args =
                    lower_args(c.args, view, instance, counter, loc, hoisted);
                // The number is drawn after the arguments are lowered, so in f(g()) the inner call
                // gets 0 and the outer one 1, which matches the order in which they run.
                std::string t = anf_temp_name(counter.temps++);
                syntax::Expr call{syntax::Expr::Call{c.callee, std::move(args), c.loc}};
                hoisted.push_back(temp_decl(counter.stmts, loc,
                                            callee_return_type(c.callee, view, instance), t,
                                            std::move(call)));
                return {std::move(hoisted), temp_ref(t)};
            },
            [&](const lib::one_of<syntax::Expr::BoolLiteral, syntax::Expr::IntLiteral,
                                  syntax::Expr::Otherwise, syntax::Expr::DollarLiteral,
                                  syntax::Expr::Name> auto&) -> detail::AnfExprResult {
                return {{}, e};
            },
        },
        e.kind);
}

namespace {

// Used where a statement can hold a call as its whole value, which saves a temporary. `x = f(g())`
// becomes `t0 = g(); x = f(t0)` with t0 declared by the hoisted statement. In `x = f() + 1` the
// call is not at the top, so it is hoisted like any other.
detail::AnfExprResult anf_lower_rhs(const syntax::Expr& e, const AnfTypeView& view,
                                    std::size_t instance, detail::AnfNumbers& counter,
                                    const syntax::SrcLoc& loc) {
    const auto* c = get_if<syntax::Expr::Call>(&e.kind);
    if (!c)
        return detail::anf_lower_expression(e, view, instance, counter, loc);
    // A call at the top stays in place; only its arguments are flattened.
    std::vector<syntax::Stmt> hoisted;
    std::vector<syntax::Expr> args = lower_args(c->args, view, instance, counter, loc, hoisted);
    return {std::move(hoisted),
            syntax::Expr{syntax::Expr::Call{c->callee, std::move(args), c->loc}}};
}

// An if and the ifs its else branches continue the chain with (`chained_if`), in two loops
// rather than by recursion, a chain being as long as it is written: down the chain, each arm's
// condition and then branch, and the last else branch; then up from the innermost arm, each
// if, and the block that held it behind its entry marker. The statements and temporaries are
// drawn in the order of the recursive lowering.
AnfStmtResult lower_if_chain(const syntax::Stmt& first, const AnfTypeView& view,
                             std::size_t instance, detail::AnfNumbers& counter) {
    // One if of the chain on the way down. stmt points into the source tree, which the way up
    // reads again to see how the next if was held; the other two are already lowered.
    struct Arm {
        const syntax::Stmt* stmt;
        detail::AnfExprResult cond;
        syntax::Box<syntax::Stmt> then_branch;
    };
    std::vector<Arm> arms;
    std::optional<syntax::Box<syntax::Stmt>> last_else;
    for (const syntax::Stmt* at = &first; at != nullptr;) {
        const syntax::Stmt::If& x = at->as<syntax::Stmt::If>();
        detail::AnfExprResult cond =
            detail::anf_lower_expression(x.cond, view, instance, counter, at->loc);
        syntax::Box<syntax::Stmt> then_branch(
            anf_lower_body(*x.then_branch, view, instance, counter));
        arms.push_back(Arm{at, std::move(cond), std::move(then_branch)});
        // The loop goes on only if chained_if finds another if in the else branch. Any other else
        // branch is lowered whole into last_else and ends the chain; with no else at all last_else
        // stays empty.
        at = nullptr;
        if (!x.else_branch)
            break;
        at = syntax::chained_if(**x.else_branch);
        if (at == nullptr)
            last_else.emplace(anf_lower_body(**x.else_branch, view, instance, counter));
    }
    AnfStmtResult inner;
    // Counts down without letting the unsigned index wrap: three arms are visited as 2, 1, 0, so
    // the inner if is finished before the arm that holds it.
    for (std::size_t k = arms.size(); k-- > 0;) {
        Arm& arm = arms[k];
        std::optional<syntax::Box<syntax::Stmt>> else_branch;
        // Only the innermost arm takes the chain's final else, or none if there was none.
        if (k + 1 == arms.size()) {
            else_branch = std::move(last_else);
        } else {
            // The arm's else branch held the inner if, alone or behind its marker.
            const syntax::Stmt& held = **arm.stmt->as<syntax::Stmt::If>().else_branch;
            std::vector<syntax::Stmt> list;
            if (const auto* block = get_if<syntax::Stmt::Compound>(&held.kind))
                list.push_back(block->stmts[0]);
            else if (inner.hoisted.empty())
                list = std::move(inner.lowered);
            const bool alone = list.size() == 1 && !held.is<syntax::Stmt::Compound>();
            if (!alone) {
                append(list, std::move(inner.hoisted));
                append(list, std::move(inner.lowered));
            }
            else_branch = syntax::Box<syntax::Stmt>(
                alone ? std::move(list.front())
                      : make_stmt(counter.stmts, held.loc,
                                  syntax::Stmt::Compound{syntax::StmtList(std::move(list))}));
        }
        AnfStmtResult out;
        // Only the temporaries of this arm's condition leave the if, for the arm above to place in
        // its else branch or, at the first arm, for the caller to put ahead of the chain. Those of
        // the branches are already inside them.
        out.hoisted = std::move(arm.cond.hoisted);
        out.lowered.push_back(
            make_stmt(counter.stmts, arm.stmt->loc,
                      syntax::Stmt::If{std::move(arm.cond.expr), std::move(arm.then_branch),
                                       std::move(else_branch)}));
        inner = std::move(out);
    }
    return inner;
}

// Lowers one statement without changing the source. Statements that are rebuilt get new ids and
// keep the location of s. Nested bodies go through anf_lower_body, so their temporaries stay
// inside them, and only what the statement's own expressions need comes back as hoisted.
AnfStmtResult anf_lower_statement(const syntax::Stmt& s, const AnfTypeView& view,
                                  std::size_t instance, detail::AnfNumbers& counter) {
    AnfStmtResult out;
    auto emit = [&](syntax::Stmt::Kind kind) {
        out.lowered.push_back(make_stmt(counter.stmts, s.loc, std::move(kind)));
    };
    auto body = [&](const syntax::Box<syntax::Stmt>& b) {
        return syntax::Box<syntax::Stmt>(anf_lower_body(*b, view, instance, counter));
    };
    visit(
        lib::overloaded{
            [&](const syntax::Stmt::Compound& x) {
        // The block's statements are spliced within the block, so nothing is hoisted out of it and
        // temporaries keep its scope.
        emit(syntax::Stmt::Compound{
            syntax::StmtList(detail::anf_lower_stmts(x.stmts.get(), view, instance, counter))});
            },
            [&](const syntax::VarDecl& x) {
        detail::AnfExprResult r = anf_lower_rhs(x.init, view, instance, counter, s.loc);
        out.hoisted = std::move(r.hoisted);
        // Copies the declaration, keeping its type and name, and replaces only the initialiser.
        syntax::VarDecl v = x;
        v.init = std::move(r.expr);
        emit(std::move(v));
            },
            [&](const syntax::Stmt::Assign& x) {
        // Only a target of one segment may take a call directly. With a dotted target, `p.x = f()`
        // becomes a temporary for f() followed by `p.x = t0`.
        detail::AnfExprResult r =
            x.target.segments.size() == 1
                ? anf_lower_rhs(x.value, view, instance, counter, s.loc)
                : detail::anf_lower_expression(x.value, view, instance, counter, s.loc);
        out.hoisted = std::move(r.hoisted);
        emit(syntax::Stmt::Assign{x.target, std::move(r.expr)});
            },
            [&](const syntax::Stmt::Call& x) {
        // The call itself needs no temporary, as its result is not used; only calls within its
        // arguments are hoisted.
        std::vector<syntax::Expr> args =
            lower_args(x.args, view, instance, counter, s.loc, out.hoisted);
        emit(syntax::Stmt::Call{x.callee, std::move(args)});
            },
            [&](const syntax::Stmt::If&) {
        out = lower_if_chain(s, view, instance, counter); },
            [&](const syntax::OnClause& x) {
        // Triggers and guard are copied as they are. Calls hoisted from the body end up in a block
        // inside the clause, so they run only when it handles an event.
        syntax::OnClause on;
        on.loc = x.loc;
        on.on_loc = x.on_loc;
        on.guard = x.guard;
        on.triggers = x.triggers;
        on.blocking = x.blocking;
        on.body = body(x.body);
        emit(std::move(on));
            },
            [&](const syntax::GuardedBlock& x) {
        syntax::GuardedBlock g;
        g.loc = x.loc;
        g.cond = x.cond; // guard conditions are left as written
        g.was_otherwise = x.was_otherwise;
        g.body = body(x.body);
        emit(std::move(g));
            },
            [&](const syntax::Stmt::Defer& x) {
        // Temporaries of the deferred body are declared inside it, so its calls run with the body
        // and not when the defer is reached. The captures are copied unchanged.
        emit(syntax::Stmt::Defer{x.captures, body(x.body)});
            },
            [&]<class T>(const T& x) requires lib::one_of<T, syntax::Stmt::Return, syntax::Stmt::Reply> {
                if (!x.value) {
                    out.lowered.push_back(s);
                    return;
}
// Unlike a plain assignment, a return or reply keeps no call in place: `return f()` becomes a
// temporary for f() and a return of that temporary. One without a value is copied above with its
// id.
detail::AnfExprResult r = detail::anf_lower_expression(*x.value, view, instance, counter, s.loc);
out.hoisted = std::move(r.hoisted);
emit(T{std::move(r.expr)});
            }
            , [&](const syntax::Stmt::Blocking& x) { emit(syntax::Stmt::Blocking{body(x.body)}); },
                // Copied with their ids.
                [&](const lib::one_of<syntax::Stmt::NameStmt, syntax::Stmt::Illegal,
                                      syntax::Stmt::DeclarativeIllegal,
                                      syntax::Stmt::Empty> auto&) { out.lowered.push_back(s); },
            } // namespace corvane::frontend::lower
,
        s.kind);
    return out;
}

} // namespace

// Splices each statement's temporaries directly before it, not at the start of the list, so a
// hoisted call still runs after the statements written ahead of it. `x = 1; y = 2 + f();` becomes
// three statements, with the temporary for f() in the middle.
std::vector<syntax::Stmt> detail::anf_lower_stmts(std::span<const syntax::Stmt> stmts,
                                                  const AnfTypeView& view, std::size_t instance,
                                                  detail::AnfNumbers& counter) {
    std::vector<syntax::Stmt> out;
    out.reserve(stmts.size());
    for (const syntax::Stmt& s : stmts) {
        AnfStmtResult r = anf_lower_statement(s, view, instance, counter);
        append(out, std::move(r.hoisted));
        append(out, std::move(r.lowered));
    }
    return out;
}

namespace {

// Fits a lowered statement into a place that holds exactly one, such as a branch or a clause body.
// If nothing was hoisted, the statement is returned bare; otherwise temporaries and statement go
// into a new block, so `if (c) x = 1 + f();` calls f only when c holds.
syntax::Stmt anf_lower_body(const syntax::Stmt& b, const AnfTypeView& view, std::size_t instance,
                            detail::AnfNumbers& counter) {
    AnfStmtResult r = anf_lower_statement(b, view, instance, counter);
    if (r.hoisted.empty() && r.lowered.size() == 1)
        return std::move(r.lowered.front());
    append(r.hoisted, std::move(r.lowered));
    return make_stmt(counter.stmts, b.loc,
                     syntax::Stmt::Compound{syntax::StmtList(std::move(r.hoisted))});
}

// Function tables are hash maps; their entries are lowered in name order so that the numbers
// of temporaries do not depend on hashing. Bodies are replaced in place: return types do not
// change, so the table stays complete for typing calls between member functions.
void lower_functions(std::vector<AnfFunctionRef> fns, const AnfTypeView& view, std::size_t instance,
                     detail::AnfNumbers& counter) {
    std::sort(fns.begin(), fns.end(),
              [](const AnfFunctionRef& a, const AnfFunctionRef& b) { return a.name < b.name; });
    for (AnfFunctionRef& f : fns) {
        auto* stmts = std::get_if<syntax::FunctionBody::Statements>(&f.decl->body.kind);
        if (!stmts)
            continue; // expression functions stay as written, calls included
        // The new list is built in full from the old one before it replaces it.
        stmts->stmts =
            syntax::StmtList(detail::anf_lower_stmts(stmts->stmts.get(), view, instance, counter));
    }
}

} // namespace

// Lowers the model in place: for each instance its handler bodies and then its functions, and the
// global functions last. This order, together with that of handler_bodies, decides the numbers, so
// changing it renames temporaries.
void anf_lower_models(AnfModel& model, syntax::IdCounter& stmt_ids) {
    detail::AnfNumbers counter{0, stmt_ids};
    for (std::size_t p = 0; p < model.instance_count(); ++p) {
        // Names start again at __anf_t0__ for each instance, so they are unique within one
        // instance but not across the model. Handlers and functions of an instance share the
        // count, and statement ids are not reset.
        counter.temps = 0;
        for (syntax::StmtList* body : model.handler_bodies(p))
            *body = syntax::StmtList(detail::anf_lower_stmts(body->get(), model, p, counter));
        lower_functions(model.instance_functions(p), model, p, counter);
    }
    // Global functions share one count for the whole model. Starting at 1000000 keeps their names
    // apart from those of an instance, which would need a million temporaries to reach them.
    counter.temps = kAnfGlobalCounterStart;
    lower_functions(model.global_functions(), model, 0, counter);
}

} // namespace corvane::frontend::lower
