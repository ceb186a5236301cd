#include "replay/searches.h"

#include "model/core.h"
#include "model/eval.h"
#include "model/state.h"
#include "model/walkers.h"
#include "replay/detail/lookup.h"

#include <map>
#include <tuple>

namespace corvane::replay {

namespace {

using frontend::Stmt;
using frontend::StmtKind;

bool trigger_names_event(const frontend::Trigger& t, std::string_view event) {
    const auto& segs = t.name.segments;
    return !segs.empty() && segs.back() == event;
}

bool trigger_names_port_event(const frontend::Trigger& t, std::string_view port,
                              std::string_view event) {
    const auto& segs = t.name.segments;
    if (segs.size() == 1)
        return segs[0] == event;
    return segs.size() >= 2 && segs[segs.size() - 2] == port && segs.back() == event;
}

const frontend::Trigger* first_trigger_for_event(const frontend::OnClause& on,
                                                 std::string_view event) {
    for (const frontend::Trigger& t : on.triggers)
        if (trigger_names_event(t, event))
            return &t;
    return nullptr;
}

std::string_view last_segment(const frontend::CompoundName& name) {
    return name.segments.empty() ? std::string_view() : std::string_view(name.segments.back());
}

// The call or name statement of `called`, through guards, blocks and both branches of ifs.
std::optional<frontend::SrcLoc> call_search(const Stmt& stmt, std::string_view called) {
    switch (stmt.kind_index()) {
    case StmtKind::Guard:
        return call_search(*stmt.as<frontend::GuardedBlock>().body, called);
    case StmtKind::Compound:
        for (const Stmt& s : stmt.as<Stmt::Compound>().stmts)
            if (auto loc = call_search(s, called))
                return loc;
        return std::nullopt;
    case StmtKind::Call:
        if (last_segment(stmt.as<Stmt::Call>().callee) == called)
            return stmt.loc;
        return std::nullopt;
    case StmtKind::NameStmt:
        if (last_segment(stmt.as<Stmt::NameStmt>().name) == called)
            return stmt.loc;
        return std::nullopt;
    case StmtKind::If: {
        const Stmt::If& branch = stmt.as<Stmt::If>();
        if (auto loc = call_search(*branch.then_branch, called))
            return loc;
        if (branch.else_branch)
            return call_search(**branch.else_branch, called);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The call search inside the nested `on` of `event`, through guards and blocks.
std::optional<frontend::SrcLoc> on_statement_search(const Stmt& stmt, std::string_view event,
                                                    std::string_view called) {
    switch (stmt.kind_index()) {
    case StmtKind::Guard:
        return on_statement_search(*stmt.as<frontend::GuardedBlock>().body, event, called);
    case StmtKind::Compound:
        for (const Stmt& s : stmt.as<Stmt::Compound>().stmts)
            if (auto loc = on_statement_search(s, event, called))
                return loc;
        return std::nullopt;
    case StmtKind::On: {
        const frontend::OnClause& on = stmt.as<frontend::OnClause>();
        if (first_trigger_for_event(on, event))
            return call_search(*on.body, called);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

const std::vector<frontend::BehaviorMember>* interface_members(const model::ModelContext& ctx,
                                                               std::string_view interface) {
    const model::ModelCore& core = ctx.model();
    if (core.interfaces.empty())
        return nullptr;
    const frontend::InterfaceDecl* decl = core.interfaces.find(interface);
    if (!decl || !decl->behavior || decl->behavior->members.empty())
        return nullptr;
    return &decl->behavior->members;
}

// A clause of the model's own behaviour for (port, event): its guard and its body.
struct Clause {
    const std::optional<frontend::Expr>* guard = nullptr;
    const frontend::Expr* guard_expr = nullptr; // of a guarded member
    const Stmt* body = nullptr;
};

std::vector<Clause> behaviour_clauses(const model::ModelContext& ctx, std::string_view port,
                                      std::string_view event) {
    std::vector<Clause> out;
    const frontend::ComponentDecl& decl = ctx.model().model_decl;
    if (detail::decl_is_system(decl))
        return out;
    auto matches = [&](const frontend::OnClause& on) {
        for (const frontend::Trigger& t : on.triggers)
            if (trigger_names_port_event(t, port, event))
                return true;
        return false;
    };
    for (const frontend::BehaviorMember& m : detail::decl_members(decl)) {
        if (const auto* on = std::get_if<frontend::OnClause>(&m.kind)) {
            if (matches(*on))
                out.push_back({&on->guard, nullptr, &*on->body});
        } else if (const auto* g = std::get_if<frontend::GuardedBlock>(&m.kind)) {
            if (g->body->kind_index() == StmtKind::On) {
                const frontend::OnClause& nested = g->body->as<frontend::OnClause>();
                if (matches(nested))
                    out.push_back({nullptr, &g->cond, &*nested.body});
            }
        }
    }
    return out;
}

bool guard_holds(model::ModelContext& ctx, const frontend::Expr* guard,
                 const model::StateRecord& state) {
    model::restore_model_state(ctx, state.view());
    if (!guard)
        return true;
    model::LocalScopes scopes;
    model::EvalEnv env{ctx, scopes, 0};
    return model::eval_bool_expr(*guard, env);
}

const frontend::Expr* clause_guard(const Clause& c) {
    if (c.guard_expr)
        return c.guard_expr;
    return c.guard && *c.guard ? &**c.guard : nullptr;
}

std::span<const Stmt> as_list(const Stmt& body) {
    if (body.kind_index() == StmtKind::Compound)
        return body.as<Stmt::Compound>().stmts.get();
    return {&body, 1};
}

} // namespace

std::string lookup_system_instances(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    if (!core.is_system)
        return "sut";
    for (const model::VariableSlot& slot : core.slots) {
        const frontend::ComponentDecl* decl =
            core.components.empty() ? nullptr : core.components.find(slot.component_name);
        if (decl && !detail::decl_is_system(*decl) && detail::decl_members(*decl).empty())
            continue;
        return detail::join_with(slot.path, ".");
    }
    return "sut";
}

void behaviour_range_errors(model::TextPool& pool,
                            std::span<const frontend::BehaviorMember> members,
                            std::vector<RangeViolation>& out) {
    std::map<std::string, const frontend::SubintDecl*, std::less<>> ranges;
    for (const frontend::BehaviorMember& m : members)
        if (const auto* s = std::get_if<frontend::SubintDecl>(&m.kind))
            ranges[s->name] = s;
    if (ranges.empty())
        return;
    for (const frontend::BehaviorMember& m : members) {
        const auto* v = std::get_if<frontend::VarDecl>(&m.kind);
        if (!v || v->type.segments.empty())
            continue;
        auto range = ranges.find(v->type.segments.back());
        if (range == ranges.end())
            continue;
        const model::ModelValue value = model::initial_value(pool, v->init, v->type.segments);
        if (!value.is_int())
            continue;
        const std::int64_t n = value.as_int();
        if ((n < range->second->low || n > range->second->high) && v->loc)
            out.push_back({*v->loc, v->name, v->type.segments.back(), n, range->second->loc});
    }
}

void collect_range_violations(model::TextPool& pool, std::span<const frontend::Decl> decls,
                              std::string_view component,
                              const std::set<std::string, std::less<>>& interfaces,
                              std::vector<RangeViolation>& out) {
    for (const frontend::Decl& d : decls) {
        if (const auto* ns = std::get_if<frontend::NamespaceDecl>(&d.kind)) {
            collect_range_violations(pool, ns->decls, component, interfaces, out);
        } else if (const auto* i = std::get_if<frontend::InterfaceDecl>(&d.kind)) {
            if (interfaces.count(i->name) && i->behavior)
                behaviour_range_errors(pool, i->behavior->members, out);
        } else if (const auto* c = std::get_if<frontend::ComponentDecl>(&d.kind)) {
            if (c->name == component)
                if (const auto* b = std::get_if<frontend::Behavior>(&c->body.kind))
                    behaviour_range_errors(pool, b->members, out);
        }
    }
}

std::optional<frontend::SrcLoc> find_named_decl_entry(const model::ModelContext& ctx,
                                                      std::string_view interface,
                                                      std::string_view event) {
    const auto* members = interface_members(ctx, interface);
    if (!members)
        return std::nullopt;
    for (const frontend::BehaviorMember& m : *members)
        if (const auto* on = std::get_if<frontend::OnClause>(&m.kind))
            if (first_trigger_for_event(*on, event))
                return on->on_loc ? *on->on_loc : on->loc;
    return std::nullopt;
}

std::optional<frontend::SrcLoc> find_handler_stmt(const model::ModelContext& ctx,
                                                  std::string_view interface,
                                                  std::string_view event,
                                                  std::string_view called) {
    const auto* members = interface_members(ctx, interface);
    if (!members)
        return std::nullopt;
    for (const frontend::BehaviorMember& m : *members) {
        if (const auto* on = std::get_if<frontend::OnClause>(&m.kind)) {
            if (first_trigger_for_event(*on, event))
                if (auto loc = call_search(*on->body, called))
                    return loc;
        } else if (const auto* g = std::get_if<frontend::GuardedBlock>(&m.kind)) {
            if (auto loc = on_statement_search(*g->body, event, called))
                return loc;
        }
    }
    return std::nullopt;
}

std::vector<ActionSite> handler_first_actions(model::ModelContext& ctx, std::string_view port,
                                              std::string_view event,
                                              const model::StateRecord& state) {
    std::vector<ActionSite> out;
    for (const Clause& clause : behaviour_clauses(ctx, port, event)) {
        if (!guard_holds(ctx, clause_guard(clause), state))
            continue;
        for (const Stmt& s : as_list(*clause.body)) {
            if (s.kind_index() != StmtKind::Guard)
                continue;
            const frontend::GuardedBlock& g = s.as<frontend::GuardedBlock>();
            if (!guard_holds(ctx, &g.cond, state))
                continue;
            out.push_back({g.body->loc, first_action_name({&*g.body, 1})});
        }
        return out;
    }
    return out;
}

std::vector<ActionSite> state_handler_first_actions(model::ModelContext& ctx,
                                                    std::string_view port,
                                                    std::string_view event,
                                                    const model::StateRecord& state) {
    std::vector<ActionSite> out;
    for (const Clause& clause : behaviour_clauses(ctx, port, event))
        if (guard_holds(ctx, clause_guard(clause), state))
            out.push_back({clause.body->loc, first_action_name({clause.body, 1})});
    return out;
}

std::optional<std::string> first_action_name(std::span<const Stmt> stmts) {
    for (const Stmt& s : stmts) {
        std::optional<std::string> found;
        switch (s.kind_index()) {
        case StmtKind::Compound:
            found = first_action_name(s.as<Stmt::Compound>().stmts.get());
            break;
        case StmtKind::If: {
            const Stmt::If& branch = s.as<Stmt::If>();
            found = first_action_name({&*branch.then_branch, 1});
            if (!found && branch.else_branch)
                found = first_action_name({&**branch.else_branch, 1});
            break;
        }
        case StmtKind::Guard:
            found = first_action_name({&*s.as<frontend::GuardedBlock>().body, 1});
            break;
        case StmtKind::Call:
            found = frontend::joined_segments(s.as<Stmt::Call>().callee);
            break;
        case StmtKind::NameStmt:
            found = frontend::joined_segments(s.as<Stmt::NameStmt>().name);
            break;
        default:
            break;
        }
        if (found)
            return found;
    }
    return std::nullopt;
}

} // namespace corvane::replay
