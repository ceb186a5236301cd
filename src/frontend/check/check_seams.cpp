// Seams into the behaviour, statement, call-graph and system checks, which are not built yet.
// They report nothing. What they do keep is the bookkeeping the declaration, name and reply
// rules depend on, so that a valid model stays free of diagnostics: the triggers of the
// enclosing on-clause with their port and formals, the events an interface behaviour uses, and
// the way to every reply statement.
#include "frontend/check/detail/check_seams.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

namespace corvane::frontend {

namespace {

// Declares each formal with the type of the event parameter it binds to: the parameter of the
// same name when that comes first, otherwise the parameter at the formal's own position.
void bind_formals(ModelCheckContext& mcx, const Trigger& trigger, const Event& ev,
                  const SrcLoc& on_loc) {
    const auto& formals = trigger.params;
    for (const std::string& f : formals) {
        for (std::size_t i = 0; i < ev.params.size(); ++i) {
            const Param& p = ev.params[i];
            if ((p.name && *p.name == f) || (i < formals.size() && formals[i] == f)) {
                declare_variable(mcx.scopes, f, type_of_type_ref(mcx, p.type), on_loc);
                break;
            }
        }
    }
}

} // namespace

void check_behavior(ModelCheckContext& mcx, const OnClause& on, bool is_interface) {
    std::vector<std::pair<std::string, std::string>> recorded;
    std::optional<std::string> trigger_port;
    for (const Trigger& t : on.triggers) {
        const auto& segs = t.name.segments;
        const Event* ev = nullptr;
        if (is_interface) {
            if (!segs.empty()) {
                const std::string& e = segs.back();
                mcx.used_names.insert(e);
                ev = lookup_model_member(mcx, e);
                if (ev)
                    recorded.emplace_back(std::string(), e);
            }
        } else if (segs.size() >= 2) {
            if (const PortRecord* port = mcx.ports.find(segs[0])) {
                trigger_port = segs[0];
                if (const EventTable* events = mcx.interfaces.find(port->interface)) {
                    if (const Event* const* found = events->find(segs[1])) {
                        ev = *found;
                        recorded.emplace_back(segs[0], segs[1]);
                    }
                }
            }
        }
        mcx.scopes.emplace_back();
        if (ev)
            bind_formals(mcx, t, *ev, on.loc);
    }

    const bool saved_in_on = mcx.in_on;
    std::optional<SrcLoc> saved_on_loc = std::move(mcx.on_loc);
    std::optional<std::string> saved_trigger_port = std::move(mcx.trigger_port);
    auto saved_triggers = std::move(mcx.triggers);
    const bool saved_in_blocking = mcx.in_blocking;
    std::optional<SrcLoc> saved_blocking_loc = std::move(mcx.blocking_loc);
    const bool saved_in_interface_on = mcx.in_interface_on;

    mcx.in_on = true;
    mcx.on_loc = on.loc;
    mcx.trigger_port = std::move(trigger_port);
    mcx.triggers = std::move(recorded);
    if (on.blocking) {
        mcx.in_blocking = true;
        mcx.blocking_loc = on.loc;
    }
    mcx.in_interface_on = is_interface;

    check_statement_dispatch(mcx, *on.body);

    mcx.in_on = saved_in_on;
    mcx.on_loc = std::move(saved_on_loc);
    mcx.trigger_port = std::move(saved_trigger_port);
    mcx.triggers = std::move(saved_triggers);
    mcx.in_blocking = saved_in_blocking;
    mcx.blocking_loc = std::move(saved_blocking_loc);
    mcx.in_interface_on = saved_in_interface_on;
    for (std::size_t i = 0; i < on.triggers.size() && !mcx.scopes.empty(); ++i)
        mcx.scopes.pop_back();
}

void check_guard_chain(ModelCheckContext& mcx, const GuardedBlock& guard, bool /*is_interface*/) {
    check_statement_dispatch(mcx, *guard.body);
}

void check_statement_dispatch(ModelCheckContext& mcx, const Stmt& s) {
    std::visit(
        lib::overloaded{
            [&](const OnClause& on) { check_behavior(mcx, on, mcx.is_interface); },
            [&](const Stmt::Reply& r) { check_reply(mcx, r.value ? &*r.value : nullptr, s.loc); },
            [&](const Stmt::NameStmt& n) {
                // A bare event name in an interface is the action of emitting that event.
                const auto& segs = n.name.segments;
                if (mcx.is_interface && segs.size() == 1 && lookup_model_member(mcx, segs[0]))
                    mcx.used_names.insert(segs[0]);
            },
            [&](const lib::one_of<Stmt::Compound, Stmt::If, GuardedBlock, Stmt::Defer,
                                  Stmt::Blocking> auto&) {
                for_each_child_stmt(s, [&](const Stmt& c) { check_statement_dispatch(mcx, c); });
            },
            [](const lib::one_of<VarDecl, Stmt::Assign, Stmt::Call, Stmt::Return, Stmt::Illegal,
                                 Stmt::DeclarativeIllegal, Stmt::Empty> auto&) {},
        },
        s.kind);
}

void check_call_arguments(ModelCheckContext& /*mcx*/, std::span<const std::string> /*callee*/,
                          const std::vector<CheckType>& /*arg_types*/,
                          const std::vector<Expr>& /*args*/, const std::optional<SrcLoc>& /*loc*/) {
}

void check_function_body_exits(ModelCheckContext& /*mcx*/, const Expr& /*e*/) {}

void check_stmt_context_calls(ModelCheckContext& /*mcx*/, const Expr& /*e*/,
                              std::vector<ContextCallError>& /*out*/) {}

void check_recursion(ModelCheckContext& /*mcx*/, std::string_view /*function*/, bool /*typed*/,
                     const StmtList& /*body*/) {}

void collect_called_functions(const Stmt& /*s*/, std::vector<CallRecord>& /*out*/) {}

bool check_function_calls_recursion(ModelCheckContext& /*mcx*/, std::string_view /*start*/,
                                    std::string_view /*target*/, NameSet& /*visited*/) {
    return false;
}

void check_function_returns(const StmtList& /*body*/, std::vector<SrcLoc>& /*out*/) {}

void check_blocking_ports(CheckContext& /*ctx*/, const ComponentDecl& /*decl*/) {}

void check_system_bindings(CheckContext& /*ctx*/, const ComponentDecl& /*decl*/,
                           const SystemBody& /*body*/) {}

} // namespace corvane::frontend
