// Reply checks: every reply is attributed to a provides port, and its value must have the reply
// type of an event of that port's interface. Also the check that a call statement does not drop
// the value of a global function.
#include "frontend/check/detail/model_check.h"

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

namespace {

bool is_dollar(const CheckType& t) {
    return t.is<CheckType::Extern>() && t.as<CheckType::Extern>().name == kDollarTypeName;
}

// Gives one fault two diagnostics: the error stands at the reply, and the note points to the event
// whose declared type was expected. Callers must have a location for the reply before they come
// here.
void report_mismatch(ModelCheckContext& mcx, const syntax::SrcLoc& at, const CheckType& expected,
                     const CheckType& found, const syntax::Event& ev) {
    push_error(mcx.diagnostics(), at,
               fmt::format("type mismatch: expected `{}', found: `{}'", type_display_name(expected),
                           type_display_name(found)));
    push_note(mcx.diagnostics(), ev.loc, "event defined here");
}

std::string no_event_message(const CheckType& t) {
    return fmt::format("type mismatch: no event with reply type `{}'", type_display_name(t));
}

// The provides ports of the component, in declaration order.
std::vector<const std::string*> provides_ports(const ModelCheckContext& mcx) {
    std::vector<const std::string*> out;
    for (const auto& [name, port] : mcx.ports)
        if (port.direction == syntax::PortDirection::Provides)
            out.push_back(&name);
    return out;
}

// With triggers, the value is held against the event of each one, so a bool reply under a bool and
// a void trigger is reported once, for the void event. Without triggers there is no event to hold
// it to, and it is enough that some event of the interface accepts the value.
void check_interface_reply(ModelCheckContext& mcx, const CheckType& t,
                           const std::optional<syntax::SrcLoc>& loc) {
    if (!mcx.triggers.empty()) {
        for (const auto& trigger : mcx.triggers) {
            const syntax::Event* ev = lookup_model_member(mcx, trigger.second);
            if (!ev || t.is<CheckType::Unknown>())
                continue;
            const CheckType e = type_of_type_ref(mcx, ev->return_type);
            if (reply_accepts(e, t))
                continue;
            if (loc)
                report_mismatch(mcx, *loc, e, t, *ev);
        }
        return;
    }
    const EventTable* events = events_of(mcx, mcx.model_name);
    if (!events)
        return;
    // Tested before the Unknown case below: with no events at all, no reply can fit, so even a
    // value whose type could not be found is reported.
    if (events->empty()) {
        if (loc)
            push_error(mcx.diagnostics(), *loc, no_event_message(t));
        return;
    }
    if (t.is<CheckType::Unknown>())
        return;
    for (const auto& [name, ev] : *events)
        if (reply_accepts(type_of_type_ref(mcx, ev->return_type), t))
            return;
    if (loc)
        push_error(mcx.diagnostics(), *loc, no_event_message(t));
}

} // namespace

// Here `e` is the expected type and `t` the found one. Unknown on either side is accepted, so a
// type that could not be determined does not lead to a second, misleading mismatch. Returned and
// assigned values are compared by this same rule, so a change here reaches further than replies.
bool reply_accepts(const CheckType& e, const CheckType& t) {
    if (t.is<CheckType::Unknown>() || e.is<CheckType::Unknown>())
        return true;
    if (e.is<CheckType::Bool>())
        return t.is<CheckType::Bool>();
    // Void and extern types stand in for each other, in both directions, and extern names are not
    // compared.
    if (e.is<CheckType::Void>() || e.is<CheckType::Extern>())
        return t.is<CheckType::Void>() || t.is<CheckType::Extern>();
    // The bounds of an expected subint take no part: an integer value passes whether or not it
    // would fit the range.
    if (e.is<CheckType::Int>() || e.is<CheckType::Subint>())
        return is_integer_type(t);
    if (e.is<CheckType::Enum>())
        return t.is<CheckType::Enum>() &&
               t.as<CheckType::Enum>().name == e.as<CheckType::Enum>().name;
    return false;
}

// Finds the port a reply belongs to, in a fixed order: the interface itself, then the trigger's
// port, then the only provides port when inside a function. A missing value counts as void.
// Without a location the same path is taken but nothing is reported.
void check_reply(ModelCheckContext& mcx, const syntax::Expr* value,
                 const std::optional<syntax::SrcLoc>& loc) {
    const CheckType t = value ? type_of_expr(mcx, *value) : CheckType::void_type();
    if (mcx.is_interface) {
        check_interface_reply(mcx, t, loc);
        return;
    }

    if (mcx.trigger_port) {
        if (const PortRecord* p = mcx.ports.find(*mcx.trigger_port)) {
            if (p->direction == syntax::PortDirection::Provides) {
                check_reply_port(mcx, *mcx.trigger_port, t, loc, true);
                return;
            }
            // A reply in an on-clause triggered by a requires out-event.
            const auto provides = provides_ports(mcx);
            // A requires port cannot take the reply itself, so a single provides port is implied.
            // With two or more the choice would be ambiguous and is reported. With none, control
            // falls through to the function test and the final check below.
            if (provides.size() == 1) {
                check_reply_port(mcx, *provides.front(), t, loc, true);
                return;
            }
            if (provides.size() >= 2) {
                if (loc) {
                    const std::string_view ev =
                        mcx.triggers.empty() ? std::string_view("?") : mcx.triggers.front().second;
                    push_error(mcx.diagnostics(), *loc,
                               fmt::format("must specify a provides-port with reply on requires "
                                           "out-trigger: `{}.{}'",
                                           *mcx.trigger_port, ev));
                }
                return;
            }
        }
    }

    if (mcx.in_function) {
        // Such a value has no type that could be matched to an event here, so it is rejected
        // before the provides ports are counted.
        if (is_dollar(t)) {
            if (loc)
                push_error(mcx.diagnostics(), *loc, "cannot determine type of expression of reply");
            return;
        }
        const auto provides = provides_ports(mcx);
        if (provides.size() == 1)
            check_reply_port(mcx, *provides.front(), t, loc, false);
        else if (provides.size() >= 2 && loc)
            push_error(mcx.diagnostics(), *loc, "must specify a provides-port with reply");
        return;
    }
    // No port was chosen, so there is no event type to compare with; what can still be reported is
    // a value of unknown type.
    if (t.is<CheckType::Unknown>() && loc)
        push_error(mcx.diagnostics(), *loc, "cannot determine type of expression of reply");
}

// The first trigger on this port whose event exists in the interface decides alone. When there is
// none, as for a reply under a requires trigger or in a function, any event of the interface that
// accepts the value will do. `name_port` only selects the wording and the note of that second
// case.
void check_reply_port(ModelCheckContext& mcx, std::string_view port, const CheckType& t,
                      const std::optional<syntax::SrcLoc>& loc, bool name_port) {
    const PortRecord* p = mcx.ports.find(port);
    if (!p)
        return;
    const EventTable* events = events_of(mcx, p->interface);
    if (!events)
        return;

    // The event of the on-clause's trigger on this port, when there is one.
    for (const auto& [tport, tevent] : mcx.triggers) {
        if (tport != port)
            continue;
        const syntax::Event* const* found = events->find(tevent);
        if (!found)
            continue;
        const syntax::Event& ev = **found;
        // The type name is tried under the interface's name first, because the event was declared
        // there and may use a type local to that interface. Only when this gives Unknown is the
        // name looked up as written, from the model.
        CheckType e = type_of_type_name(
            mcx, syntax::joined_segments(p->interface, syntax::joined_segments(ev.return_type)));
        if (e.is<CheckType::Unknown>())
            e = type_of_type_ref(mcx, ev.return_type);
        if (!reply_accepts(e, t) && loc)
            report_mismatch(mcx, *loc, e, t, ev);
        return;
    }

    for (const auto& [name, ev] : *events)
        if (reply_accepts(type_of_type_ref(mcx, ev->return_type), t))
            return;
    if (!loc)
        return;
    if (name_port) {
        push_error(mcx.diagnostics(), *loc,
                   fmt::format("type mismatch: no event with reply type `{}' for port `{}'",
                               type_display_name(t), port));
        push_note(mcx.diagnostics(), p->loc, "port defined here");
    } else {
        push_error(mcx.diagnostics(), *loc, no_event_message(t));
    }
}

// The result tells whether the callee is a global function with a known declaration, not whether
// an error was found: a void function gives true as well. On false nothing has been reported.
bool check_call_value_discarded(ModelCheckContext& mcx, const syntax::CompoundName& callee,
                                const std::optional<syntax::SrcLoc>& loc) {
    const SymbolTable& st = mcx.symbols();
    auto sym = resolve_from_model(mcx, callee.segments);
    if (!sym || st.symbol(*sym).kind != SymbolKind::Function)
        return false;
    const syntax::FunctionDecl* f = declared_function_of_symbol(mcx.context, *sym);
    if (!f)
        return false;
    // The return type is compared as written, by its joined name, without resolving it to a
    // CheckType.
    if (syntax::joined_segments(f->return_type) != "void" && loc)
        push_error(mcx.diagnostics(), *loc, "call value discarded");
    return true;
}

} // namespace corvane::frontend::check::detail
