// Compilation of behaviour members into handler arms.
#include "model/detail/build_steps.h"
#include "model/eval.h"
#include "model/walkers.h"

#include <algorithm>

namespace corvane::model::detail {

using frontend::syntax::BehaviorMember;
using frontend::syntax::Expr;
using frontend::syntax::GuardedBlock;
using frontend::syntax::OnClause;
using frontend::syntax::Stmt;

std::uint32_t arm_id_of(const frontend::syntax::SrcLoc& loc) {
    const std::uint64_t product = loc.line * 100000ull;
    const std::uint64_t base =
        (loc.line > UINT32_MAX / 100000ull || product > UINT32_MAX) ? UINT32_MAX : product;
    return static_cast<std::uint32_t>(base + loc.col);
}

namespace {

bool illegal_or_empty(const Stmt& s) {
    return s.is<Stmt::Illegal>() || s.is<Stmt::DeclarativeIllegal>() || s.is<Stmt::Empty>();
}

// The entry marker in front, the first Empty at the trigger, and the declarative form of a
// provides handler that is nothing but `illegal`.
void rewrite_alternative(std::vector<Stmt>& stmts, const frontend::syntax::SrcLoc& trigger,
                         bool provides, frontend::syntax::IdCounter& stmt_ids) {
    const bool only_illegal = std::all_of(stmts.begin(), stmts.end(), illegal_or_empty);
    if (!only_illegal) {
        Stmt entry;
        entry.loc = trigger;
        entry.kind = Stmt::Empty{};
        entry.id = stmt_ids.next();
        stmts.insert(stmts.begin(), std::move(entry));
    }
    for (Stmt& s : stmts) {
        if (s.is<Stmt::Empty>()) {
            s.loc.file = trigger.file;
            s.loc.line = trigger.line;
            s.loc.col = trigger.col;
            break;
        }
    }
    if (provides && only_illegal)
        for (Stmt& s : stmts)
            if (s.is<Stmt::Illegal>())
                s.kind = Stmt::DeclarativeIllegal{};
}

void compile_on(const OnClause& on, const std::optional<Expr>& enclosing,
                std::vector<HandlerArm>& out, const std::vector<std::string>& provides,
                frontend::syntax::IdCounter& stmt_ids) {
    const std::optional<Expr> guard = conjoin_guards(enclosing, on.guard);
    if (on.triggers.empty()) {
        if (const auto* c = get_if<Stmt::Compound>(&on.body->kind))
            compile_behaviour(members_from_statements(c->stmts.get()), guard, out, provides,
                              stmt_ids);
        return;
    }
    const std::uint32_t id = arm_id_of(on.loc);
    for (const frontend::syntax::Trigger& trigger : on.triggers) {
        const auto& seg = trigger.name.segments;
        if (seg.empty())
            continue;
        const std::string port = seg.size() == 1 ? std::string() : seg[0];
        const std::string event = seg.size() == 1 ? seg[0] : seg[1];
        const bool is_provides = !provides.empty() && std::find(provides.begin(), provides.end(),
                                                                port) != provides.end();
        for (GuardedAlternative& alt : flatten_guarded_alternatives(*on.body, guard)) {
            rewrite_alternative(alt.stmts, trigger.loc, is_provides, stmt_ids);
            HandlerArm arm;
            arm.loc = on.loc;
            arm.on_kw_loc = on.on_loc;
            arm.guard = std::move(alt.guard);
            arm.port = port;
            arm.event = event;
            arm.parameters.assign(trigger.params.begin(), trigger.params.end());
            arm.body = frontend::syntax::StmtList(std::move(alt.stmts));
            arm.arm_id = id;
            arm.from_otherwise = alt.from_otherwise;
            out.push_back(std::move(arm));
        }
    }
}

} // namespace

void compile_behaviour(const std::vector<BehaviorMember>& members,
                       const std::optional<Expr>& enclosing, std::vector<HandlerArm>& out,
                       const std::vector<std::string>& provides,
                       frontend::syntax::IdCounter& stmt_ids) {
    std::vector<const Expr*> siblings;
    for (const BehaviorMember& m : members)
        if (const auto* g = std::get_if<GuardedBlock>(&m.kind); g && !g->cond.is<Expr::Otherwise>())
            siblings.push_back(&g->cond);
    for (const BehaviorMember& m : members) {
        if (const auto* on = std::get_if<OnClause>(&m.kind)) {
            compile_on(*on, enclosing, out, provides, stmt_ids);
        } else if (const auto* g = std::get_if<GuardedBlock>(&m.kind)) {
            Expr own;
            if (!g->cond.is<Expr::Otherwise>()) {
                own = g->cond;
            } else if (siblings.empty()) {
                own = Expr{Expr::BoolLiteral{true}};
            } else {
                Expr disjunction = *siblings[0];
                for (std::size_t i = 1; i < siblings.size(); ++i)
                    disjunction = Expr{Expr::Binary{std::move(disjunction),
                                                    frontend::syntax::BinaryOp::Or, *siblings[i]}};
                own = Expr{Expr::Unary{frontend::syntax::UnaryOp::Not, std::move(disjunction)}};
            }
            const std::optional<Expr> guard = conjoin_guards(enclosing, own);
            const Stmt& body = *g->body;
            if (const auto* c = get_if<Stmt::Compound>(&body.kind))
                compile_behaviour(members_from_statements(c->stmts.get()), guard, out, provides,
                                  stmt_ids);
            else if (const auto* inner_on = get_if<OnClause>(&body.kind))
                compile_behaviour({BehaviorMember{*inner_on}}, guard, out, provides, stmt_ids);
            else if (const auto* inner_g = get_if<GuardedBlock>(&body.kind))
                compile_behaviour({BehaviorMember{*inner_g}}, guard, out, provides, stmt_ids);
        }
    }
}

} // namespace corvane::model::detail
