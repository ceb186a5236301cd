// Calls and actions: what a call or bare-name statement does (a function call, an event on a
// port, an event of the interface itself, a reply on a port), the arguments of function calls,
// the initial values of local variables, and the blocking annotations of provides ports.
#include "frontend/check/detail/behaviour_checks.h"
#include "lib/overloaded.h"

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

namespace {

// Checks statements that call a function, fire an event or reply on a port, and pushes what it
// finds into the context's diagnostics. check_action works out the argument types, compares them
// with the formals if the callee is a function, then picks a path by the number of name segments:
// one for a function or an own event, two for an event or reply on a port. The port paths rely on
// the port table and on the trigger port that the enclosing on-clause stored in the context.
// check_void_value and check_blocking_ports are entry points of their own, for a value meant for a
// declared type and for the blocking marks on provides ports.
bool returns_void(const syntax::CompoundName& type) {
    return syntax::joined_segments(type) == "void";
}

// Whether a value of type `value` may be placed where `declared` is expected; an unknown type on
// either side was reported where it arose, and a void place takes anything.
bool assignable(const CheckType& declared, const CheckType& value) {
    return declared.is<CheckType::Void>() || declared.is<CheckType::Unknown>() ||
           value.is<CheckType::Unknown>() || reply_accepts(declared, value);
}

void undefined_call(ModelCheckContext& mcx, const std::optional<syntax::SrcLoc>& loc,
                    std::string_view name) {
    // Without a location there is nowhere to point, so the call is passed over in silence.
    if (loc)
        push_error(mcx.diagnostics(), *loc, fmt::format("undefined function call: \"{}\"", name));
}

void action_on_own_event(ModelCheckContext& mcx, const std::string& s, const syntax::Event& ev,
                         const std::optional<syntax::SrcLoc>& loc) {
    auto& out = mcx.diagnostics();
    // Recorded ahead of the location test, so that an action without a location still marks the
    // event as used.
    mcx.used_names.put(s, true);
    if (!loc)
        return;
    // The two tests are independent: an in-event with a non-void return type gets both the
    // direction error and the discarded value error.
    if (ev.direction == syntax::EventDirection::In) {
        push_error(out, *loc, fmt::format("cannot use in-event `{}' as action", s));
        push_note(out, ev.loc, fmt::format("event `{}' defined here", s));
    }
    if (!returns_void(ev.return_type))
        push_error(out, *loc, "action value discarded");
}

void action_one_segment(ModelCheckContext& mcx, const syntax::CompoundName& name,
                        const std::optional<syntax::SrcLoc>& loc, bool with_parens) {
    const std::string& s = name.segments[0];
    // Functions are looked up first, so a function hides an interface event of the same name. The
    // return below ends the search even if the discarded value could not be reported for lack of a
    // location.
    if (const syntax::FunctionDecl* f = lookup_in_frame_stack(mcx, s)) {
        if (!returns_void(f->return_type) && loc)
            push_error(mcx.diagnostics(), *loc, "call value discarded");
        return;
    }
    // A true result means the name has been dealt with; going on would report it a second time as
    // undefined.
    if (check_call_value_discarded(mcx, name, loc))
        return;
    // An interface names its own event as a bare word. Written with parentheses, the name skips
    // this lookup and ends as an undefined function call.
    if (mcx.is_interface && !with_parens)
        if (const syntax::Event* ev = lookup_model_member(mcx, s)) {
            action_on_own_event(mcx, s, *ev, loc);
            return;
        }
    undefined_call(mcx, loc, s);
}

void action_on_port(ModelCheckContext& mcx, const syntax::CompoundName& name, std::size_t arg_count,
                    const std::optional<syntax::SrcLoc>& loc, bool with_parens) {
    auto& out = mcx.diagnostics();
    const std::string& p = name.segments[0];
    const std::string& e = name.segments[1];
    const PortRecord* port = mcx.ports.find(p);
    // A dotted name whose first part is no port can still be a call of another kind, so it is
    // reported as undefined only after check_call_value_discarded has declined it.
    if (!port) {
        if (!check_call_value_discarded(mcx, name, loc))
            undefined_call(mcx, loc, syntax::joined_segments(name));
        return;
    }
    // The port's interface is known by its qualified name, as the port resolved it.
    const EventTable* events = events_of(mcx, port->interface);
    if (!events || !loc)
        return;
    const syntax::Event* const* found = events->find(e);
    if (!found) {
        // The size before the push is the index of the error about to be added, which lets
        // mark_fault tell the new diagnostics from earlier ones.
        const std::size_t from = out.size();
        push_error(out, *loc, fmt::format("event `{}' not defined for port `{}'", e, p));
        push_note(out, port->loc, fmt::format("port `{}' defined here", p));
        mark_fault(mcx.context, from);
        return;
    }
    const syntax::Event& ev = **found;
    // From here on nothing returns early, so one statement can collect several errors. An event
    // with two parameters, named without parentheses and with no arguments, gets "parentheses
    // required" and then "expected 2, found: 0".
    if (!with_parens)
        push_error(out, *loc, "parentheses required for event call");
    if (ev.params.size() != arg_count) {
        push_error(out, *loc,
                   fmt::format("argument count mismatch, expected {}, found: {}", ev.params.size(),
                               arg_count));
        push_note(out, ev.loc, fmt::format("for formals of event `{}' defined here", e));
    }
    // Two pairings are refused: requires with out, and provides with in. The pairings left over,
    // requires with in and provides with out, are the ones a component may fire. component_trigger
    // applies the opposite rule to triggers.
    const char* refused = nullptr;
    if (port->direction == syntax::PortDirection::Requires &&
        ev.direction == syntax::EventDirection::Out)
        refused = "cannot use requires out-event `{}' as action";
    else if (port->direction == syntax::PortDirection::Provides &&
             ev.direction == syntax::EventDirection::In)
        refused = "cannot use provides in-event `{}' as action";
    if (refused) {
        // The format string is chosen at run time, so fmt cannot check it during compilation and
        // needs the runtime wrapper. Both candidate strings must keep exactly one placeholder, for
        // the event name.
        push_error(out, *loc, fmt::format(fmt::runtime(refused), e));
        push_note(out, port->loc, fmt::format("port `{}' defined here", p));
        push_note(out, ev.loc, fmt::format("event `{}' defined here", e));
    }
    if (!returns_void(ev.return_type))
        push_error(out, *loc, "action value discarded");
}

void reply_on_port(ModelCheckContext& mcx, const std::string& p,
                   const std::vector<syntax::Expr>& args,
                   const std::optional<syntax::SrcLoc>& loc) {
    auto& out = mcx.diagnostics();
    const PortRecord* port = mcx.ports.find(p);
    if (!port) {
        if (loc)
            push_error(out, *loc, fmt::format("undefined port `{}'", p));
        return;
    }
    // A requires port ends the check here, before the value is typed, so a refused reply yields no
    // further error about its value.
    if (port->direction == syntax::PortDirection::Requires) {
        if (loc) {
            push_error(out, *loc, fmt::format("cannot use requires port `{}' in reply", p));
            push_note(out, port->loc, "port defined here");
        }
        return;
    }
    // A reply has to go to the port that triggered the handler, but only when that trigger came
    // from a port that is not a requires port. In a handler triggered from a requires port, this
    // test lets a reply to any provides port through. A mismatch does not stop the value from
    // being checked below.
    if (mcx.trigger_port && *mcx.trigger_port != p && loc) {
        const PortRecord* trigger = mcx.ports.find(*mcx.trigger_port);
        if (trigger && trigger->direction != syntax::PortDirection::Requires)
            push_error(out, *loc,
                       fmt::format("port `{}' does not match with trigger port `{}'", p,
                                   *mcx.trigger_port));
    }
    // A reply without an argument counts as a void value, so it goes through the same comparison
    // as one that carries a value.
    const CheckType value = args.empty() ? CheckType::void_type() : type_of_expr(mcx, args[0]);
    check_reply_port(mcx, p, value, loc, true);
}

} // namespace

void check_action(ModelCheckContext& mcx, const syntax::CompoundName& name,
                  const std::vector<syntax::Expr>& args, const std::optional<syntax::SrcLoc>& loc,
                  bool with_parens) {
    // Kept in step with args: the type at index i belongs to the argument at index i, which is how
    // check_arguments_of pairs them.
    std::vector<CheckType> types;
    types.reserve(args.size());
    for (const syntax::Expr& a : args)
        types.push_back(type_of_expr(mcx, a));
    const auto& segs = name.segments;
    // A function's arguments, as a call inside an expression has them checked: the interpreter
    // would bind a missing one to no value and drop an extra one.
    check_call_arguments(mcx, segs, types, args, loc);
    switch (segs.size()) {
    case 0:
        return;
    case 1:
        action_one_segment(mcx, name, loc, with_parens);
        return;
    case 2:
        // The word is tested before any event lookup, so an event called reply cannot be reached
        // through a port in this form.
        if (segs[1] == "reply")
            reply_on_port(mcx, segs[0], args, loc);
        else
            action_on_port(mcx, name, args.size(), loc, with_parens);
        return;
    default:
        check_call_value_discarded(mcx, name, loc);
        return;
    }
}

void check_call_arguments(ModelCheckContext& mcx, std::span<const std::string> callee,
                          const std::vector<CheckType>& arg_types,
                          const std::vector<syntax::Expr>& args,
                          const std::optional<syntax::SrcLoc>& loc) {
    // A callee that is no function is left alone here; action_on_port counts the arguments of port
    // events itself.
    if (const syntax::FunctionDecl* f = called_function(mcx, callee))
        check_arguments_of(mcx, *f, callee, arg_types, args, loc);
}

void check_arguments_of(ModelCheckContext& mcx, const syntax::FunctionDecl& f,
                        std::span<const std::string> callee,
                        const std::vector<CheckType>& arg_types,
                        const std::vector<syntax::Expr>& args,
                        const std::optional<syntax::SrcLoc>& loc) {
    auto& out = mcx.diagnostics();
    // Types are compared only when the counts agree. Three arguments for two formals give the
    // single error "expected 2, found: 3" and no type errors, since the pairing would be
    // arbitrary.
    if (args.size() == f.params.size()) {
        for (std::size_t i = 0; i < args.size() && i < arg_types.size(); ++i) {
            const CheckType expected = type_of_type_ref(mcx, f.params[i].type);
            if (assignable(expected, arg_types[i]))
                continue;
            // A literal has no place of its own: the call's is the next (the parameter would
            // hold a value outside its type).
            std::optional<syntax::SrcLoc> at = expr_loc(args[i]);
            if (!at)
                at = mcx.current_loc ? mcx.current_loc : loc;
            if (at)
                push_error(out, *at,
                           fmt::format("type mismatch: expected `{}', found: `{}'",
                                       type_display_name(expected),
                                       type_display_name(arg_types[i])));
        }
        return;
    }
    // The order differs from the one used for a single argument: a wrong count concerns the whole
    // call, so the call's own location comes first, then the first argument, then the statement
    // being checked.
    std::optional<syntax::SrcLoc> at = loc;
    if (!at && !args.empty())
        at = expr_loc(args[0]);
    if (!at)
        at = mcx.current_loc;
    if (!at)
        return;
    push_error(out, *at,
               fmt::format("argument count mismatch, expected {}, found: {}", f.params.size(),
                           args.size()));
    // The name is taken from the callee as the call wrote it, not from the declaration.
    push_note(
        out, loc_or_unknown(f.loc),
        fmt::format("for formals of function `{}' defined here", syntax::joined_segments(callee)));
}

namespace {

// A call whose callee is known to return void: an event of a port, or a behaviour function,
// whose written return type is void and was not erased from an extern type.
bool is_known_void_call(const ModelCheckContext& mcx, const syntax::Expr& value) {
    const auto* call = get_if<syntax::Expr::Call>(&value.kind);
    if (!call)
        return false;
    const auto& segs = call->callee.segments;
    if (segs.size() == 2) {
        const PortRecord* port = mcx.ports.find(segs[0]);
        // Each lookup passes null on to the next, so an unknown port, interface or event ends as
        // "not known to be void" instead of a null dereference.
        const EventTable* events = port ? events_of(mcx, port->interface) : nullptr;
        const syntax::Event* const* ev = events ? events->find(segs[1]) : nullptr;
        return ev && returns_void((*ev)->return_type) && !(*ev)->return_type_replaced;
    }
    if (segs.size() == 1) {
        const syntax::FunctionDecl* f = lookup_in_frame_stack(mcx, segs[0]);
        // A void that replaced another type is not what was written, so such a call gets the
        // ordinary type mismatch message in check_void_value.
        return f && returns_void(f->return_type) && !f->return_type_replaced;
    }
    return false;
}

} // namespace

void check_void_value(ModelCheckContext& mcx, const CheckType& declared, const syntax::Expr& value,
                      const CheckType& value_type, const syntax::SrcLoc& var_loc) {
    if (assignable(declared, value_type))
        return;
    // Both messages describe a value that does not fit. A call known to return void is reported at
    // the call itself, with the variable's location as the last resort; anything else is reported
    // at the variable.
    if (value_type.is<CheckType::Void>() && is_known_void_call(mcx, value)) {
        std::optional<syntax::SrcLoc> at = expr_loc(value);
        if (!at)
            at = mcx.current_loc;
        push_error(mcx.diagnostics(), at ? *at : var_loc,
                   "void value not ignored as it ought to be");
        return;
    }
    push_error(mcx.diagnostics(), var_loc,
               fmt::format("type mismatch: expected `{}', found: `{}'", type_display_name(declared),
                           type_display_name(value_type)));
}

namespace {

bool behaviour_uses_blocking(const syntax::Behavior& behavior) {
    for (const syntax::BehaviorMember& m : behavior.members) {
        if (const auto* on = std::get_if<syntax::OnClause>(&m.kind)) {
            // The clause's own mark is tested separately because stmt_has_blocking is given just
            // the body.
            if (on->blocking || stmt_has_blocking(*on->body))
                return true;
        } else if (const auto* g = std::get_if<syntax::GuardedBlock>(&m.kind)) {
            if (stmt_has_blocking(*g->body))
                return true;
        }
    }
    return false;
}

bool system_uses_blocking(CheckContext& ctx, const syntax::SystemBody& body) {
    // A system has no handlers to search, so the marks on its instances' ports decide, in either
    // direction. Components that cannot be resolved are skipped.
    for (const syntax::InstanceDecl& inst : body.instances)
        if (auto rc = resolve_component_decl(ctx, inst.component.id))
            for (const syntax::Port& p : rc->decl->ports)
                if (p.blocking)
                    return true;
    return false;
}

bool component_uses_blocking(CheckContext& ctx, const syntax::ComponentDecl& decl) {
    // Marks on provides ports must not count as use. If they did, every marked port would justify
    // itself and the superfluous annotation error in check_blocking_ports could not arise.
    for (const syntax::Port& p : decl.ports)
        if (p.blocking && p.direction == syntax::PortDirection::Requires)
            return true;
    return std::visit(lib::overloaded{
                          [&](const syntax::Behavior& b) { return behaviour_uses_blocking(b); },
                          [&](const syntax::SystemBody& s) { return system_uses_blocking(ctx, s); },
                      },
                      decl.body.kind);
}

} // namespace

void check_blocking_ports(CheckContext& ctx, const syntax::ComponentDecl& decl) {
    std::vector<const syntax::Port*> blocking;
    std::vector<const syntax::Port*> non_blocking;
    for (const syntax::Port& p : decl.ports)
        if (p.direction == syntax::PortDirection::Provides)
            (p.blocking ? blocking : non_blocking).push_back(&p);
    if (blocking.empty() && non_blocking.empty())
        return;
    auto& out = ctx.diagnostics;
    const bool uses = component_uses_blocking(ctx, decl);
    // The marks on provides ports are all or nothing once blocking is used or the component is
    // foreign. With port a marked and port b not, the component gets one error and b gets a note.
    // This condition and the one below exclude each other, so a component gets at most one of the
    // two kinds of report.
    if ((uses || decl.foreign) && !blocking.empty() && !non_blocking.empty()) {
        if (auto at = present_loc(decl.loc)) {
            push_error(out, *at, "all provides ports should be defined as blocking");
            for (const syntax::Port* p : non_blocking)
                if (auto pl = present_loc(p->loc))
                    push_note(out, *pl,
                              fmt::format("non-blocking provides port `{}' define here", p->name));
        }
    }
    // A foreign component is exempt because its use of blocking cannot be judged from a body.
    // Otherwise, with no use found, each marked provides port gets an error of its own.
    if (!uses && !decl.foreign)
        for (const syntax::Port* p : blocking)
            if (auto pl = present_loc(p->loc))
                push_error(
                    out, *pl,
                    fmt::format("superfluous blocking annotation on provides port `{}'", p->name));
}

} // namespace corvane::frontend::check::detail
