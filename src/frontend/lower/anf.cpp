#include "frontend/lower/anf.h"

#include "frontend/lower/detail/anf.h"

#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::frontend {

namespace {

// The first temporary number of the global functions' counter.
constexpr AnfCounter kAnfGlobalCounterStart = 1'000'000;

struct AnfStmtResult {
    std::vector<Stmt> hoisted;
    std::vector<Stmt> lowered;
};

Stmt anf_lower_body(const Stmt& s, const AnfTypeView& view, std::size_t instance,
                    AnfNumbers& counter);

Stmt make_stmt(IdCounter& stmt_ids, const SrcLoc& loc, Stmt::Kind kind) {
    Stmt s;
    s.loc = loc;
    s.kind = std::move(kind);
    s.id = stmt_ids.next();
    return s;
}

CompoundName plain_name(NameSegments segments) {
    CompoundName n;
    n.segments = std::move(segments);
    return n; // id 0, no location, unresolved
}

Expr temp_ref(const std::string& name) {
    return Expr{Expr::Name{plain_name({name}), std::nullopt}};
}

Stmt temp_decl(IdCounter& stmt_ids, const SrcLoc& loc, NameSegments type, std::string name,
               Expr init) {
    VarDecl v;
    v.type = plain_name(std::move(type));
    v.init = std::move(init);
    v.name = std::move(name);
    return make_stmt(stmt_ids, loc, std::move(v));
}

NameSegments callee_return_type(const CompoundName& callee, const AnfTypeView& view,
                                std::size_t instance) {
    const CompoundName* rt = nullptr;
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

void append(std::vector<Stmt>& to, std::vector<Stmt>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::vector<Expr> lower_args(const std::vector<Expr>& args, const AnfTypeView& view,
                             std::size_t instance, AnfNumbers& counter, const SrcLoc& loc,
                             std::vector<Stmt>& hoisted) {
    std::vector<Expr> out;
    out.reserve(args.size());
    for (const Expr& a : args) {
        AnfExprResult r = anf_lower_expression(a, view, instance, counter, loc);
        append(hoisted, std::move(r.hoisted));
        out.push_back(std::move(r.expr));
    }
    return out;
}

std::string anf_temp_name(AnfCounter n) {
    return fmt::format("__anf_t{}__", n);
}

bool expr_contains_call(const Expr& e) {
    return any_expr(e, [](const Expr& x) { return x.is<Expr::Call>(); });
}

AnfExprResult anf_lower_short_circuit(const Expr& left, const Expr& right, bool is_or,
                                      const AnfTypeView& view, std::size_t instance,
                                      AnfNumbers& counter, const SrcLoc& loc) {
    AnfExprResult l = anf_lower_expression(left, view, instance, counter, loc);
    std::vector<Stmt> hoisted = std::move(l.hoisted);
    std::string t = anf_temp_name(counter.temps++);
    hoisted.push_back(temp_decl(counter.stmts, loc, {"bool"}, t, std::move(l.expr)));

    AnfExprResult r = anf_lower_expression(right, view, instance, counter, loc);
    std::vector<Stmt> then_list = std::move(r.hoisted);
    then_list.push_back(
        make_stmt(counter.stmts, loc, Stmt::Assign{plain_name({t}), std::move(r.expr)}));
    Stmt then_branch =
        make_stmt(counter.stmts, loc, Stmt::Compound{StmtList(std::move(then_list))});

    // The right operand runs only when it decides the result.
    Expr cond = is_or ? Expr{Expr::Unary{UnaryOp::Not, temp_ref(t)}} : temp_ref(t);
    hoisted.push_back(
        make_stmt(counter.stmts, loc,
                  Stmt::If{std::move(cond), Box<Stmt>(std::move(then_branch)), std::nullopt}));
    return {std::move(hoisted), temp_ref(t)};
}

} // namespace

AnfExprResult anf_lower_expression(const Expr& e, const AnfTypeView& view, std::size_t instance,
                                   AnfNumbers& counter, const SrcLoc& loc) {
    return visit(
        lib::overloaded{
            [&](const Expr::Unary& u) -> AnfExprResult {
                AnfExprResult r = anf_lower_expression(*u.operand, view, instance, counter, loc);
                return {std::move(r.hoisted), Expr{Expr::Unary{u.op, std::move(r.expr)}}};
            },
            [&](const Expr::Binary& b) -> AnfExprResult {
                if (!expr_contains_call(*b.left) && !expr_contains_call(*b.right))
                    return {{}, e};
                if (b.op == BinaryOp::And || b.op == BinaryOp::Or)
                    return anf_lower_short_circuit(*b.left, *b.right, b.op == BinaryOp::Or, view,
                                                   instance, counter, loc);
                // Implies is not short-circuited: the calls of both operands always run.
                AnfExprResult l = anf_lower_expression(*b.left, view, instance, counter, loc);
                AnfExprResult r = anf_lower_expression(*b.right, view, instance, counter, loc);
                append(l.hoisted, std::move(r.hoisted));
                return {std::move(l.hoisted),
                        Expr{Expr::Binary{std::move(l.expr), b.op, std::move(r.expr)}}};
            },
            [&](const Expr::Call& c) -> AnfExprResult {
                std::vector<Stmt> hoisted;
                std::vector<Expr> args = lower_args(c.args, view, instance, counter, loc, hoisted);
                std::string t = anf_temp_name(counter.temps++);
                Expr call{Expr::Call{c.callee, std::move(args), c.loc}};
                hoisted.push_back(temp_decl(counter.stmts, loc,
                                            callee_return_type(c.callee, view, instance), t,
                                            std::move(call)));
                return {std::move(hoisted), temp_ref(t)};
            },
            [&](const lib::one_of<Expr::BoolLiteral, Expr::IntLiteral, Expr::Otherwise,
                                  Expr::DollarLiteral, Expr::Name> auto&) -> AnfExprResult {
                return {{}, e};
            },
        },
        e.kind);
}

namespace {

AnfExprResult anf_lower_rhs(const Expr& e, const AnfTypeView& view, std::size_t instance,
                            AnfNumbers& counter, const SrcLoc& loc) {
    const auto* c = get_if<Expr::Call>(&e.kind);
    if (!c)
        return anf_lower_expression(e, view, instance, counter, loc);
    // A call at the top stays in place; only its arguments are flattened.
    std::vector<Stmt> hoisted;
    std::vector<Expr> args = lower_args(c->args, view, instance, counter, loc, hoisted);
    return {std::move(hoisted), Expr{Expr::Call{c->callee, std::move(args), c->loc}}};
}

AnfStmtResult anf_lower_statement(const Stmt& s, const AnfTypeView& view, std::size_t instance,
                                  AnfNumbers& counter) {
    AnfStmtResult out;
    auto emit = [&](Stmt::Kind kind) {
        out.lowered.push_back(make_stmt(counter.stmts, s.loc, std::move(kind)));
    };
    auto body = [&](const Box<Stmt>& b) {
        return Box<Stmt>(anf_lower_body(*b, view, instance, counter));
    };
    visit(
        lib::overloaded{
            [&](const Stmt::Compound& x) {
        emit(Stmt::Compound{StmtList(anf_lower_stmts(x.stmts.get(), view, instance, counter))});
            },
            [&](const VarDecl& x) {
        AnfExprResult r = anf_lower_rhs(x.init, view, instance, counter, s.loc);
        out.hoisted = std::move(r.hoisted);
        VarDecl v = x;
        v.init = std::move(r.expr);
        emit(std::move(v));
            },
            [&](const Stmt::Assign& x) {
        AnfExprResult r = x.target.segments.size() == 1
                              ? anf_lower_rhs(x.value, view, instance, counter, s.loc)
                              : anf_lower_expression(x.value, view, instance, counter, s.loc);
        out.hoisted = std::move(r.hoisted);
        emit(Stmt::Assign{x.target, std::move(r.expr)});
            },
            [&](const Stmt::Call& x) {
        std::vector<Expr> args = lower_args(x.args, view, instance, counter, s.loc, out.hoisted);
        emit(Stmt::Call{x.callee, std::move(args)});
            },
            [&](const Stmt::If& x) {
        AnfExprResult r = anf_lower_expression(x.cond, view, instance, counter, s.loc);
        out.hoisted = std::move(r.hoisted);
        Box<Stmt> then_branch = body(x.then_branch);
        std::optional<Box<Stmt>> else_branch;
        if (x.else_branch)
            else_branch = body(*x.else_branch);
        emit(Stmt::If{std::move(r.expr), std::move(then_branch), std::move(else_branch)});
            },
            [&](const OnClause& x) {
        OnClause on;
        on.loc = x.loc;
        on.on_loc = x.on_loc;
        on.guard = x.guard;
        on.triggers = x.triggers;
        on.blocking = x.blocking;
        on.body = body(x.body);
        emit(std::move(on));
            },
            [&](const GuardedBlock& x) {
        GuardedBlock g;
        g.loc = x.loc;
        g.cond = x.cond; // guard conditions are left as written
        g.was_otherwise = x.was_otherwise;
        g.body = body(x.body);
        emit(std::move(g));
            },
            [&](const Stmt::Defer& x) {
        emit(Stmt::Defer{x.captures, body(x.body)});
            },
            [&]<class T>(const T& x) requires lib::one_of<T, Stmt::Return, Stmt::Reply> {
                if (!x.value) {
                    out.lowered.push_back(s);
                    return;
}
                AnfExprResult r = anf_lower_expression(*x.value, view, instance, counter, s.loc);
                out.hoisted = std::move(r.hoisted);
                emit(T{std::move(r.expr)});
            },
            [&](const Stmt::Blocking& x) { emit(Stmt::Blocking{body(x.body)}); },
            // Copied with their ids.
            [&](const lib::one_of<Stmt::NameStmt, Stmt::Illegal, Stmt::DeclarativeIllegal,
                                  Stmt::Empty> auto&) { out.lowered.push_back(s); },
        },
        s.kind);
    return out;
}

} // namespace

std::vector<Stmt> anf_lower_stmts(std::span<const Stmt> stmts, const AnfTypeView& view,
                                  std::size_t instance, AnfNumbers& counter) {
    std::vector<Stmt> out;
    out.reserve(stmts.size());
    for (const Stmt& s : stmts) {
        AnfStmtResult r = anf_lower_statement(s, view, instance, counter);
        append(out, std::move(r.hoisted));
        append(out, std::move(r.lowered));
    }
    return out;
}

namespace {

Stmt anf_lower_body(const Stmt& b, const AnfTypeView& view, std::size_t instance,
                    AnfNumbers& counter) {
    AnfStmtResult r = anf_lower_statement(b, view, instance, counter);
    if (r.hoisted.empty() && r.lowered.size() == 1)
        return std::move(r.lowered.front());
    append(r.hoisted, std::move(r.lowered));
    return make_stmt(counter.stmts, b.loc, Stmt::Compound{StmtList(std::move(r.hoisted))});
}

// Function tables are hash maps; their entries are lowered in name order so that the numbers
// of temporaries do not depend on hashing. Bodies are replaced in place: return types do not
// change, so the table stays complete for typing calls between member functions.
void lower_functions(std::vector<AnfFunctionRef> fns, const AnfTypeView& view, std::size_t instance,
                     AnfNumbers& counter) {
    std::sort(fns.begin(), fns.end(),
              [](const AnfFunctionRef& a, const AnfFunctionRef& b) { return a.name < b.name; });
    for (AnfFunctionRef& f : fns) {
        auto* stmts = std::get_if<FunctionBody::Statements>(&f.decl->body.kind);
        if (!stmts)
            continue; // expression functions stay as written, calls included
        stmts->stmts = StmtList(anf_lower_stmts(stmts->stmts.get(), view, instance, counter));
    }
}

} // namespace

void anf_lower_models(AnfModel& model, IdCounter& stmt_ids) {
    AnfNumbers counter{0, stmt_ids};
    for (std::size_t p = 0; p < model.instance_count(); ++p) {
        counter.temps = 0;
        for (StmtList* body : model.handler_bodies(p))
            *body = StmtList(anf_lower_stmts(body->get(), model, p, counter));
        lower_functions(model.instance_functions(p), model, p, counter);
    }
    counter.temps = kAnfGlobalCounterStart;
    lower_functions(model.global_functions(), model, 0, counter);
}

} // namespace corvane::frontend
