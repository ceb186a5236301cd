// Behaviour checks: how an on-clause nests, its blocking qualifier, its guard and its triggers
// (port, event, direction, formals, repeats); the trigger formals are declared in scopes of their
// own and the body is checked with the record marked as inside the on-clause.
#include "frontend/check/detail/behaviour_checks.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

// Checks on-clauses and guards for interfaces and components. check_behavior first tests the
// clause against the state of whatever encloses it, then sends each trigger through check_trigger,
// which pushes one scope per trigger and gathers the triggers in an OnState. It then swaps that
// state into the shared context, checks the body, and puts the enclosing state and scopes back.
// The order matters: the nesting tests read the enclosing clause's values, and the body relies on
// the new ones. The helpers at the top classify statements and turn a wholly empty location into
// none, so that callers can skip a report that has no place.
std::optional<syntax::SrcLoc> present_loc(const syntax::SrcLoc& loc) {
    if (loc.file.empty() && loc.line == 0 && loc.col == 0)
        return std::nullopt;
    return loc;
}

bool stmt_has_blocking(const syntax::Stmt& s) {
    using syntax::Search;
    // Each statement kind is listed by name with no catch-all, so a newly added kind fails to
    // compile until someone decides whether the search should enter it.
    return syntax::search_stmts(s, [](const syntax::Stmt& x) {
        return visit(
            lib::overloaded{
                [](const syntax::Stmt::Blocking&) { return Search::Found; },
                [](const syntax::OnClause& on) {
                    // An unmarked nested on-clause is searched further, since a blocking statement
                    // may sit in its body.
                    return on.blocking ? Search::Found : Search::Enter;
                },
                [](const lib::one_of<syntax::Stmt::Compound, syntax::Stmt::If,
                                     syntax::GuardedBlock> auto&) { return Search::Enter; },
                // A deferred body runs later, outside the handler.
                [](const lib::one_of<syntax::VarDecl, syntax::Stmt::Assign, syntax::Stmt::Call,
                                     syntax::Stmt::NameStmt, syntax::Stmt::Defer,
                                     syntax::Stmt::Return, syntax::Stmt::Reply,
                                     syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal,
                                     syntax::Stmt::Empty> auto&) { return Search::Skip; },
            },
            x.kind);
    });
}

bool stmt_is_imperative(const syntax::Stmt& s) {
    return visit(
        lib::overloaded{
            [&](const syntax::Stmt::Compound&) {
                // A block is imperative if something inside it is, however deep. An empty block,
                // or one holding just an illegal, is therefore not imperative.
                return syntax::any_child_stmt(s, stmt_is_imperative);
            },
            [](const lib::one_of<syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal,
                                 syntax::Stmt::Empty, syntax::GuardedBlock> auto&) {
                // A guarded block is declarative whatever its body holds; the body is not looked
                // at.
                return false;
            },
            [](const lib::one_of<syntax::VarDecl, syntax::Stmt::Assign, syntax::Stmt::Call,
                                 syntax::Stmt::NameStmt, syntax::Stmt::If, syntax::OnClause,
                                 syntax::Stmt::Defer, syntax::Stmt::Return, syntax::Stmt::Reply,
                                 syntax::Stmt::Blocking> auto&) { return true; },
        },
        s.kind);
}

namespace {

bool is_illegal(const syntax::Stmt& s) {
    // Looks at the statement itself only: an illegal wrapped in a block does not count.
    return s.is<syntax::Stmt::Illegal>() || s.is<syntax::Stmt::DeclarativeIllegal>();
}

bool is_interface_only_trigger(std::string_view name) {
    return name == "inevitable" || name == "optional";
}

// Declares each formal with the type of the event parameter it binds to: the parameter of the
// same name when that comes first, otherwise the parameter at the formal's own position.
void bind_formals(ModelCheckContext& mcx, const syntax::Trigger& trigger, const syntax::Event* ev,
                  const syntax::SrcLoc& on_loc) {
    // With no event there are no types to bind, so the formals of a trigger that failed to resolve
    // stay undeclared.
    if (!ev)
        return;
    const auto& formals = trigger.params;
    for (const std::string& f : formals) {
        for (std::size_t i = 0; i < ev->params.size(); ++i) {
            const syntax::Param& p = ev->params[i];
            // The first parameter that matches by name or by position wins. For parameters (a, b)
            // and formals (x, a), x matches a by position at index 0, and a matches a by name at
            // index 0, before its own position 1 is reached. The bound on i is needed because a
            // trigger with a wrong number of formals still gets here.
            if ((p.name && *p.name == f) || (i < formals.size() && formals[i] == f)) {
                declare_variable(mcx.scopes, f, type_of_type_ref(mcx, p.type), on_loc);
                break;
            }
        }
    }
}

// The per-call state of `check_behavior`.
struct OnState {
    const syntax::OnClause& on;
    std::size_t outer_scope; // the scope that was innermost when the on-clause was entered
    // Holds the trigger text with the location of its latest occurrence, for the duplicate test.
    std::vector<std::pair<std::string, syntax::SrcLoc>>
        seen_triggers; // an on-clause has few triggers
    // Pairs of port and event; the port is empty for an interface's own event. check_behavior
    // moves these into the context for the body.
    std::vector<std::pair<std::string, std::string>> recorded;
    // Set by each trigger that names a known port, so with several triggers the last such port
    // stands.
    std::optional<std::string> trigger_port;
};

const syntax::Event* interface_trigger(ModelCheckContext& mcx, const syntax::Trigger& t,
                                       OnState& st) {
    auto& out = mcx.diagnostics();
    // Needs at least one segment, which check_trigger makes sure of before calling.
    const std::string& e = t.name.segments.back();
    mcx.used_names.put(e, true);
    const syntax::Event* ev = lookup_model_member(mcx, e);
    if (ev) {
        // An out-event is reported but still recorded and returned, so its formals are declared
        // and the body does not add errors about unknown names.
        if (ev->direction == syntax::EventDirection::Out) {
            push_error(out, t.loc, fmt::format("cannot use out-event `{}' as trigger", e));
            push_note(out, ev->loc, fmt::format("event `{}' defined here", e));
        }
        st.recorded.emplace_back(std::string(), e);
    } else if (!is_interface_only_trigger(e)) {
        // Reached only for a name that is neither an event nor one of the two interface-only
        // words; those pass without an error and yield no event.
        const std::size_t from = out.size();
        push_error(out, t.loc, fmt::format("undefined identifier `{}'", e));
        mark_fault(mcx.context, from);
    }
    return ev;
}

void port_and_event_notes(std::vector<Diagnostic>& out, const std::string& port,
                          const PortRecord& rec, const std::string& event,
                          const syntax::Event& ev) {
    push_note(out, rec.loc, fmt::format("port `{}' defined here", port));
    push_note(out, ev.loc, fmt::format("event `{}' defined here", event));
}

const syntax::Event* component_trigger(ModelCheckContext& mcx, const syntax::Trigger& t,
                                       OnState& st) {
    auto& out = mcx.diagnostics();
    const auto& segs = t.name.segments;
    // A trigger that names no event of a port of the component: its handler never runs.
    const std::size_t from = out.size();
    if (segs.size() == 1) {
        // A component's trigger is an event of one of its ports: one name alone is none (a lost
        // dot), and the handler would never run.
        const std::string& x = segs[0];
        if (is_interface_only_trigger(x))
            push_error(out, t.loc,
                       fmt::format("`{}' trigger not allowed in a component (interface-only)", x));
        else if (lookup_in_scope_stack(mcx, x))
            push_error(out, t.loc, fmt::format("`{}' is a variable, not an event", x));
        else if (std::optional<std::string_view> what = what_is_no_value(mcx, x))
            push_error(out, t.loc, fmt::format("`{}' is {}, not an event", x, *what));
        else
            push_error(out, t.loc, fmt::format("undefined identifier `{}'", x));
        // The interface-only words get an error but no fault mark; the other single names get
        // both.
        if (!is_interface_only_trigger(x))
            mark_fault(mcx.context, from);
        return nullptr;
    }
    const std::string& p = segs[0];
    const std::string& e = segs[1];
    const PortRecord* port = mcx.ports.find(p);
    if (!port) {
        // A known variable gets the more helpful message with a note at its declaration.
        // Everything else is an undefined identifier.
        const VarEntry* v = lookup_in_scope_stack(mcx, p);
        if (v && v->loc) {
            if (auto at = present_loc(st.on.loc)) {
                push_error(out, *at, fmt::format("`{}' is not a port", p));
                push_note(out, *v->loc, fmt::format("`{}' declared here", p));
            }
        } else {
            push_error(out, t.loc, fmt::format("undefined identifier `{}'", p));
        }
        mark_fault(mcx.context, from);
        return nullptr;
    }
    // Set before the event is looked up, so a misspelt event still leaves the body with the right
    // port for its replies.
    st.trigger_port = p;

    // Every trigger is tested against the scope around the on-clause, not against the scopes
    // the earlier triggers of the same on-clause pushed.
    const auto& declared = mcx.scopes[st.outer_scope].declared;
    if (const DeclaredName* d = declared.find(p); d && d->kind != "port") {
        push_error(out, t.loc, fmt::format("`{}' is not a port", p));
        push_note(out, d->loc, fmt::format("`{}' declared here", p));
    }

    const EventTable* events = events_of(mcx, port->interface);
    // An interface without an event table gives no error at this point; the trigger just yields no
    // event.
    if (!events)
        return nullptr;
    const syntax::Event* const* found = events->find(e);
    if (!found) {
        push_error(out, t.loc, fmt::format("event `{}' not defined for port `{}'", e, p));
        push_note(out, port->loc, fmt::format("port `{}' defined here", p));
        mark_fault(mcx.context, from);
        return nullptr;
    }
    const syntax::Event& ev = **found;
    // Formals may be left out altogether. For an event with two parameters, an empty list passes,
    // while one formal gives "expected 2, found: 1".
    if (!t.params.empty() && t.params.size() != ev.params.size()) {
        push_error(out, t.loc,
                   fmt::format("parameter count mismatch, expected {}, found: {}", ev.params.size(),
                               t.params.size()));
        push_note(out, ev.loc, fmt::format("for formals of event `{}' defined here", e));
    }
    // The mirror image of action_on_port: a component reacts to out-events of its requires ports
    // and in-events of its provides ports, and the other two pairings are refused.
    if (port->direction == syntax::PortDirection::Requires &&
        ev.direction == syntax::EventDirection::In) {
        push_error(out, t.loc, fmt::format("cannot use requires in-event `{}' as trigger", e));
        port_and_event_notes(out, p, *port, e, ev);
    } else if (port->direction == syntax::PortDirection::Provides &&
               ev.direction == syntax::EventDirection::Out) {
        push_error(out, t.loc, fmt::format("cannot use provides out-event `{}' as trigger", e));
        port_and_event_notes(out, p, *port, e, ev);
    }
    // Recorded even after a count or direction error, so the body is still checked as the handler
    // of this event.
    st.recorded.emplace_back(p, e);
    return &ev;
}

void check_trigger(ModelCheckContext& mcx, const syntax::Trigger& t, bool is_interface,
                   OnState& st) {
    auto& out = mcx.diagnostics();
    const auto& segs = t.name.segments;
    // A body that is just an illegal never uses the formals, so leaving off the parentheses is
    // accepted there.
    if (!is_interface && !t.has_parens && segs.size() >= 2 && !is_illegal(*st.on.body))
        push_error(out, t.loc, "trigger-formals expected");

    const std::string text = syntax::joined_segments(t.name);
    auto it = std::find_if(st.seen_triggers.begin(), st.seen_triggers.end(),
                           [&](const auto& e) { return e.first == text; });
    if (it != st.seen_triggers.end()) {
        push_error(out, t.loc, fmt::format("duplicate trigger `{}' in on", text));
        push_note(out, it->second, fmt::format("previous `{}' trigger here", text));
        // Moves on to the newest occurrence, so a third copy points its note at the second one and
        // not at the first.
        it->second = t.loc;
    } else {
        st.seen_triggers.emplace_back(text, t.loc);
    }

    const syntax::Event* ev = nullptr;
    if (!segs.empty())
        ev = is_interface ? interface_trigger(mcx, t, st) : component_trigger(mcx, t, st);
    // Pushed for every trigger, also one that failed to resolve or has no formals, because
    // check_behavior pops as many scopes as the clause has triggers.
    mcx.scopes.emplace_back();
    bind_formals(mcx, t, ev, st.on.loc);
}

// A component body that mixes guards with imperative statements: whichever comes later in the
// text is the one out of place.
void check_body_mixing(ModelCheckContext& mcx, const syntax::Stmt& body) {
    const auto* compound = get_if<syntax::Stmt::Compound>(&body.kind);
    if (!compound || compound->stmts.empty())
        return;
    const syntax::Stmt* guard = nullptr;
    const syntax::Stmt* imperative = nullptr;
    // Only the direct children are compared, and the first of each kind is kept. Guards nested in
    // an inner block do not take part.
    for (const syntax::Stmt& s : compound->stmts) {
        if (!guard && s.is<syntax::GuardedBlock>())
            guard = &s;
        if (!imperative && stmt_is_imperative(s))
            imperative = &s;
    }
    if (!guard || !imperative)
        return;
    const bool guard_first = std::pair(guard->loc.line, guard->loc.col) <=
                             std::pair(imperative->loc.line, imperative->loc.col);
    const syntax::Stmt& reported = guard_first ? *imperative : *guard;
    if (auto at = present_loc(reported.loc))
        push_error(mcx.diagnostics(), *at,
                   guard_first ? "declarative statement expected"
                               : "imperative statement expected");
}

void check_interface_body(ModelCheckContext& mcx, const syntax::Stmt& body) {
    if (is_illegal(body))
        return;
    // The statements of a block are passed on as a list, while a guard goes to check_guard_stmt,
    // which calls back here for its own body. That is how nested guards are followed.
    if (const auto* c = get_if<syntax::Stmt::Compound>(&body.kind))
        check_imperative_context(mcx, c->stmts);
    else if (const auto* g = get_if<syntax::GuardedBlock>(&body.kind))
        check_guard_stmt(mcx, *g);
    else
        check_statement(mcx, body);
}

} // namespace

void check_behavior(ModelCheckContext& mcx, const syntax::OnClause& on, bool is_interface) {
    auto& out = mcx.diagnostics();
    const std::optional<syntax::SrcLoc> loc = present_loc(on.loc);

    // Both clauses must have triggers for this to count as nesting: the inner one as written, the
    // outer one as recorded in the context.
    if (mcx.in_on && !on.triggers.empty() && !mcx.triggers.empty() && loc) {
        push_error(out, *loc, "nested on used");
        if (mcx.on_loc)
            push_note(out, *mcx.on_loc, "within on here");
    }
    if (on.blocking && mcx.in_blocking && loc) {
        push_error(out, *loc, "nested blocking used");
        if (mcx.blocking_loc)
            push_note(out, *mcx.blocking_loc, "within blocking here");
    }
    if (on.blocking && is_interface && loc)
        push_error(out, *loc, "cannot use blocking in an interface");

    // The guard is checked before any trigger scope is pushed, so the formals of the triggers are
    // not visible in it.
    if (on.guard) {
        const CheckType g = type_of_expr(mcx, *on.guard);
        expect_bool(out, g, *on.guard);
        check_function_body_exits(mcx, *on.guard);
        resolve_expr_names(mcx, *on.guard);
    }

    // Needs at least one open scope, or the subtraction would wrap around. The index keeps naming
    // the enclosing scope while the triggers push theirs on top.
    OnState st{on, mcx.scopes.size() - 1, {}, {}, {}};
    for (const syntax::Trigger& t : on.triggers)
        check_trigger(mcx, t, is_interface, st);

    // The enclosing clause's state is set aside here and restored after the body. A return added
    // in between would leave the context describing the wrong on-clause and the trigger scopes
    // still open.
    const bool saved_in_on = mcx.in_on;
    std::optional<syntax::SrcLoc> saved_on_loc = std::move(mcx.on_loc);
    std::optional<std::string> saved_trigger_port = std::move(mcx.trigger_port);
    auto saved_triggers = std::move(mcx.triggers);
    const bool saved_in_blocking = mcx.in_blocking;
    std::optional<syntax::SrcLoc> saved_blocking_loc = std::move(mcx.blocking_loc);
    const bool saved_in_interface_on = mcx.in_interface_on;

    mcx.in_on = true;
    mcx.on_loc = loc;
    // Moved out of st, which must not be read for these two fields from here on.
    mcx.trigger_port = std::move(st.trigger_port);
    mcx.triggers = std::move(st.recorded);
    // The flag is raised but not lowered, so an unmarked clause inside a blocking one still counts
    // as within blocking.
    if (on.blocking) {
        mcx.in_blocking = true;
        mcx.blocking_loc = loc;
    }
    mcx.in_interface_on = is_interface;

    if (is_interface) {
        check_interface_body(mcx, *on.body);
    } else {
        // Mixing guards with imperative statements is tested for components only; an interface
        // body takes the other branch.
        check_body_mixing(mcx, *on.body);
        check_statement_dispatch(mcx, *on.body);
    }

    mcx.in_on = saved_in_on;
    mcx.on_loc = std::move(saved_on_loc);
    mcx.trigger_port = std::move(saved_trigger_port);
    mcx.triggers = std::move(saved_triggers);
    mcx.in_blocking = saved_in_blocking;
    mcx.blocking_loc = std::move(saved_blocking_loc);
    mcx.in_interface_on = saved_in_interface_on;
    // One scope for each trigger, matching the pushes in check_trigger. The size test keeps the
    // outermost scope in place.
    for (std::size_t i = 0; i < on.triggers.size() && mcx.scopes.size() > 1; ++i)
        mcx.scopes.pop_back();
}

void check_guard_stmt(ModelCheckContext& mcx, const syntax::GuardedBlock& guard) {
    const CheckType t = type_of_expr(mcx, guard.cond);
    // An otherwise has no condition of its own to be boolean, so it is exempt from the type test.
    // The remaining checks run for it as well.
    if (!guard.cond.is<syntax::Expr::Otherwise>())
        expect_bool(mcx.diagnostics(), t, guard.cond);
    check_function_body_exits(mcx, guard.cond);
    resolve_expr_names(mcx, guard.cond);
    check_interface_body(mcx, *guard.body);
}

} // namespace corvane::frontend::check::detail
