/*
 * Finds the places in a model's source that a diagnostic points at, and the first actions its
 * handlers would take. Statement bodies are flat lists of sites: a statement's parts follow it and
 * `end` is the index just past them, so stepping one site on enters a statement and jumping to
 * `end` skips it. The interface searches match event names and evaluate nothing. The handler
 * searches gather the clauses for a port and event, then test guards with the given state restored
 * into the context. The range checks read declarations instead and append to the caller's list.
 */
#include "replay/searches.h"

#include "model/core.h"
#include "model/eval.h"
#include "model/state.h"
#include "model/walkers.h"
#include "replay/detail/lookup.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace corvane::replay {

namespace {

using frontend::syntax::StmtKind;
using model::StmtSite;
using model::StmtSites;

bool any_trigger_names_event(std::span<const model::TriggerName> triggers, std::string_view event) {
    return std::any_of(triggers.begin(), triggers.end(),
                       [&](const model::TriggerName& t) { return t.names_event(event); });
}

// The call or name statement of `called` in the statement at `root`, through guards, blocks and
// both branches of ifs.
std::optional<frontend::syntax::SrcLoc> call_search(const StmtSites& body, std::uint32_t root,
                                                    std::string_view called) {
    // Bounding the search by the root's own `end` keeps it inside this statement; a nested `on` is
    // not among the kinds entered.
    const StmtSite* found = body.find_entering(
        root, body.sites[root].end,
        [](const StmtSite& s) {
            return s.kind == StmtKind::Guard || s.kind == StmtKind::Compound ||
                   s.kind == StmtKind::If;
        },
        [&](const StmtSite& s) {
            return (s.kind == StmtKind::Call || s.kind == StmtKind::NameStmt) && s.last == called;
        });
    return found ? std::optional(found->loc) : std::nullopt;
}

// The call search inside the nested `on` of `event`, through guards and blocks.
std::optional<frontend::syntax::SrcLoc>
on_statement_search(const StmtSites& body, std::string_view event, std::string_view called) {
    // Set by the match test below as a side effect, so the call is searched for once and its
    // location survives the walk.
    std::optional<frontend::syntax::SrcLoc> loc;
    body.find_entering(
        [](const StmtSite& s) { return s.kind == StmtKind::Guard || s.kind == StmtKind::Compound; },
        [&](const StmtSite& s) {
            // Answering false for an `on` that lacks the call, too, lets a later `on` of the same
            // event supply it.
            if (s.kind != StmtKind::On || !any_trigger_names_event(body.triggers_of(s), event))
                return false;
            // The on's body is the site after it.
            const auto at = static_cast<std::uint32_t>(&s - body.sites.data());
            loc = call_search(body, at + 1, called);
            return loc.has_value();
        });
    return loc;
}

const std::vector<model::ClauseSites>* interface_clauses(const model::ModelContext& ctx,
                                                         std::string_view interface) {
    const model::ModelCore& core = ctx.model();
    auto it = core.interface_clauses.find(interface);
    // An unknown interface and one without clauses both give null, so callers need a single test.
    if (it == core.interface_clauses.end() || it->second.empty())
        return nullptr;
    return &it->second;
}

// A clause of the model's own behaviour for (port, event): its guards (a handler's own, the
// conditions of the guarded blocks around it), and its body as a site of `sites`.
struct Clause {
    // Outermost condition first; a null entry stands for a clause without a guard and counts as
    // true.
    std::vector<const model::ExprCode*> guards;
    const StmtSites* sites = nullptr;
    // Index into `sites`: 0 for an `on` clause, whose body is the root, else the site after the
    // nested `on`.
    std::uint32_t body = 0;
};

// Gathers, in declaration order, the handlers that name the port and event, without testing their
// guards. The results point into the context's model, so they are usable only while that stays
// unchanged.
std::vector<Clause> behaviour_clauses(const model::ModelContext& ctx, std::string_view port,
                                      std::string_view event) {
    std::vector<Clause> out;
    const model::ModelCore& core = ctx.model();
    if (detail::decl_is_system(core.model_decl))
        return out;
    auto matches = [&](std::span<const model::TriggerName> triggers) {
        return std::any_of(triggers.begin(), triggers.end(), [&](const model::TriggerName& t) {
            return t.names_port_event(port, event);
        });
    };
    for (const model::ClauseSites& c : core.model_clauses) {
        const model::ExprCode* guard = c.guard ? &*c.guard : nullptr;
        if (c.on_clause) {
            if (matches(c.triggers))
                out.push_back({{guard}, &c.body, 0});
            continue;
        }
        // A guarded block: the handlers in its body (after the entry markers, inside nested
        // blocks), each under the conditions of the blocks around it.
        const StmtSites& sites = c.body;
        // A stack of the conditions in force at `at`. The clause's own guard, null or not, stays
        // at the bottom for the whole walk, since `closes` has no entry for it.
        std::vector<const model::ExprCode*> guards{guard};
        std::vector<std::uint32_t> closes; // where each nested guard's body ends
        // Example: a block at 0 (end 6) holds a guard at 1 (end 4) around an `on` at 2 with body
        // 3, then an `on` at 4 with body 5. The first `on` is recorded under the clause guard and
        // the nested condition; at 4 the nested condition is popped, so the second is recorded
        // under the clause guard alone.
        for (std::uint32_t at = 0; at < sites.sites.size();) {
            // A loop, because several nested guards can end at the same site. It runs before the
            // site is looked at, or that site would inherit conditions that no longer cover it.
            while (!closes.empty() && at >= closes.back()) {
                closes.pop_back();
                guards.pop_back();
            }
            const StmtSite& site = sites.sites[at];
            if (site.kind == StmtKind::On) {
                if (matches(sites.triggers_of(site)))
                    out.push_back({guards, &sites, at + 1});
                // Jumps past the handler's body, whose statements are no clauses of their own.
                at = site.end;
            } else if (site.kind == StmtKind::Guard) {
                // Steps into the guarded body with the condition pushed. `guards` and `closes`
                // grow and shrink together, which keeps the pops above paired.
                guards.push_back(&sites.conds[site.cond]);
                closes.push_back(site.end);
                ++at;
            } else if (site.kind == StmtKind::Compound) {
                ++at;
            } else {
                at = site.end;
            }
        }
    }
    return out;
}

bool guard_holds(model::ModelContext& ctx, const model::ExprCode* guard,
                 const model::StateRecord& state) {
    // Restored before the null test, so a clause without a guard still leaves `state` in the
    // context, and before each evaluation, so that no guard depends on what an earlier one left
    // behind.
    model::restore_model_state(ctx, state.view());
    if (!guard)
        return true;
    model::LocalScopes scopes;
    model::EvalEnv env{ctx, scopes, 0};
    return model::eval_bool(*guard, env);
}

bool guard_holds(model::ModelContext& ctx, const StmtSites& sites, const StmtSite& guard,
                 const model::StateRecord& state) {
    return guard_holds(ctx, &sites.conds[guard.cond], state);
}

bool clause_enabled(model::ModelContext& ctx, const Clause& clause,
                    const model::StateRecord& state) {
    // Stops at the first guard that fails, so an inner condition is evaluated only where the ones
    // around it hold.
    return std::all_of(clause.guards.begin(), clause.guards.end(),
                       [&](const model::ExprCode* g) { return guard_holds(ctx, g, state); });
}

// The dotted name of the first call or name statement of the statement at `root`, through
// blocks, both branches of an if and guards.
std::optional<std::string> first_action_at(const StmtSites& sites, std::uint32_t root) {
    // Takes the first match in site order and evaluates no condition on the way: an `if` yields
    // the action of its first branch that has one. A statement without a call or name statement
    // gives nothing.
    const StmtSite* found = sites.find_entering(
        root, sites.sites[root].end,
        [](const StmtSite& s) {
            return s.kind == StmtKind::Compound || s.kind == StmtKind::If ||
                   s.kind == StmtKind::Guard;
        },
        [](const StmtSite& s) { return s.kind == StmtKind::Call || s.kind == StmtKind::NameStmt; });
    return found ? std::optional(std::string(found->joined)) : std::nullopt;
}

// The statements of a clause body: a block's items, else the body itself.
std::vector<std::uint32_t> as_list(const StmtSites& sites, std::uint32_t body) {
    const StmtSite& root = sites.sites[body];
    if (root.kind != StmtKind::Compound)
        return {body};
    std::vector<std::uint32_t> out;
    // Hopping from `end` to `end` lists the direct items only: in a block at 3 with end 9, items
    // at 4 (end 7) and 7 (end 9) give {4, 7}. An empty block gives an empty list.
    for (std::uint32_t i = body + 1; i < root.end; i = sites.sites[i].end)
        out.push_back(i);
    return out;
}

} // namespace

std::string lookup_system_instances(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    if (!core.is_system)
        return "sut";
    for (const model::VariableSlot& slot : core.slots) {
        const frontend::syntax::ComponentDecl* decl =
            core.components.empty() ? nullptr : core.components.find(slot.component_name);
        // Passes over an instance only if its declaration is found, is no system and has no
        // members; with no components recorded, the first slot is taken. When no slot qualifies
        // the result falls back to "sut".
        if (decl && !detail::decl_is_system(*decl) && detail::decl_members(*decl).empty())
            continue;
        return detail::join_with(slot.path, ".");
    }
    return "sut";
}

void behaviour_range_errors(model::TextPool& pool,
                            std::span<const frontend::syntax::BehaviorMember> members,
                            std::vector<RangeViolation>& out) {
    std::map<std::string, const frontend::syntax::SubintDecl*, std::less<>> ranges;
    // The types are gathered in a pass of their own, so a variable declared ahead of its range
    // type is still checked.
    for (const frontend::syntax::BehaviorMember& m : members)
        if (const auto* s = std::get_if<frontend::syntax::SubintDecl>(&m.kind))
            ranges[s->name] = s;
    if (ranges.empty())
        return;
    for (const frontend::syntax::BehaviorMember& m : members) {
        const auto* v = std::get_if<frontend::syntax::VarDecl>(&m.kind);
        if (!v || v->type.segments.empty())
            continue;
        // Only the last segment of the type name is looked up, so a qualified name matches a local
        // range type of the same last name.
        auto range = ranges.find(v->type.segments.back());
        if (range == ranges.end())
            continue;
        const model::ModelValue value = model::initial_value(pool, v->init, v->type.segments);
        // An initial value that does not come out as an integer cannot be compared with the bounds
        // and is passed over.
        if (!value.is_int())
            continue;
        const std::int64_t n = value.as_int();
        // Both bounds belong to the range: for 0 to 3, an initial 3 passes and 4 is reported. A
        // variable without a source location is left out, since the record must point at one.
        if ((n < range->second->low || n > range->second->high) && v->loc)
            out.push_back({*v->loc, v->name, v->type.segments.back(), n, range->second->loc});
    }
}

void collect_range_violations(model::TextPool& pool, std::span<const frontend::syntax::Decl> decls,
                              std::string_view component,
                              const std::set<std::string, std::less<>>& interfaces,
                              std::vector<RangeViolation>& out) {
    for (const frontend::syntax::Decl& d : decls) {
        if (const auto* ns = std::get_if<frontend::syntax::NamespaceDecl>(&d.kind)) {
            // The names are passed on unqualified, so declarations of the same name in different
            // namespaces are all checked.
            collect_range_violations(pool, ns->decls, component, interfaces, out);
        } else if (const auto* i = std::get_if<frontend::syntax::InterfaceDecl>(&d.kind)) {
            if (interfaces.count(i->name) && i->behavior)
                behaviour_range_errors(pool, i->behavior->members, out);
        } else if (const auto* c = std::get_if<frontend::syntax::ComponentDecl>(&d.kind)) {
            if (c->name == component)
                if (const auto* b = std::get_if<frontend::syntax::Behavior>(&c->body.kind))
                    behaviour_range_errors(pool, b->members, out);
        }
    }
}

std::optional<frontend::syntax::SrcLoc> find_named_decl_entry(const model::ModelContext& ctx,
                                                              std::string_view interface,
                                                              std::string_view event) {
    const auto* clauses = interface_clauses(ctx, interface);
    if (!clauses)
        return std::nullopt;
    // Looks at `on` clauses alone; handlers nested in a guarded block are not considered here,
    // unlike in `find_handler_stmt`.
    for (const model::ClauseSites& c : *clauses)
        if (c.on_clause && any_trigger_names_event(c.triggers, event))
            return c.entry_loc;
    return std::nullopt;
}

std::optional<frontend::syntax::SrcLoc> find_handler_stmt(const model::ModelContext& ctx,
                                                          std::string_view interface,
                                                          std::string_view event,
                                                          std::string_view called) {
    const auto* clauses = interface_clauses(ctx, interface);
    if (!clauses)
        return std::nullopt;
    // A clause that handles the event but does not contain the call is passed over, so the result
    // is the first call found in declaration order.
    for (const model::ClauseSites& c : *clauses) {
        if (c.on_clause) {
            if (any_trigger_names_event(c.triggers, event))
                if (auto loc = call_search(c.body, 0, called))
                    return loc;
        } else if (auto loc = on_statement_search(c.body, event, called)) {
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
        if (!clause_enabled(ctx, clause, state))
            continue;
        const StmtSites& sites = *clause.sites;
        // Only guards standing directly in the body count as alternatives; other statements add no
        // site. A body that is itself a guard is a list of one.
        for (std::uint32_t at : as_list(sites, clause.body)) {
            const StmtSite& s = sites.sites[at];
            if (s.kind != StmtKind::Guard || !guard_holds(ctx, sites, s, state))
                continue;
            // The guarded body is the site after the guard.
            out.push_back({sites.sites[at + 1].loc, first_action_at(sites, at + 1)});
        }
        // Returns after the first enabled clause even if none of its alternatives held, so an
        // empty result does not tell that case from having no enabled clause.
        return out;
    }
    return out;
}

std::vector<ActionSite> state_handler_first_actions(model::ModelContext& ctx,
                                                    std::string_view port,
                                                    std::string_view event,
                                                    const model::StateRecord& state) {
    std::vector<ActionSite> out;
    // Unlike `handler_first_actions`, goes on through all enabled clauses and does not test guards
    // inside a body: the action named may stand under a condition that is false in `state`.
    for (const Clause& clause : behaviour_clauses(ctx, port, event))
        if (clause_enabled(ctx, clause, state))
            out.push_back({clause.sites->sites[clause.body].loc,
                           first_action_at(*clause.sites, clause.body)});
    return out;
}

} // namespace corvane::replay
