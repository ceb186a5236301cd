/*
 * Splits trace labels of the form "port.event", looks the port up in the model, and derives a hop
 * kind from the port's direction and the event's declared direction. The label predicates and the
 * renderer of from/to lines rest on that one hop kind, so they agree about a label. The splitters
 * return views into the caller's text or the model's default port name, which must outlive them.
 */
#include "replay/labels.h"

#include "lts/label_lists.h"
#include "lts/labels.h"
#include "model/core.h"
#include "model/event_names.h"
#include "replay/detail/lookup.h"
#include "replay/searches.h"

#include <fmt/core.h>

#include <charconv>

namespace corvane::replay {

namespace {

using frontend::syntax::EventDirection;

// At most one sign is skipped, so "-12" passes while "", "+" and "+-1" fail. Size is not checked
// here; fits_int64 does that.
bool is_decimal_integer(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A signed decimal that fits 64 bits, "+" or "-" before it allowed.
bool fits_int64(std::string_view text) {
    if (!is_decimal_integer(text))
        return false;
    // std::from_chars takes a leading minus but no plus, so "+5" has to become "5" first.
    if (text[0] == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Too many digits show up in ec: 9223372036854775808 is refused, while -9223372036854775808
    // still fits.
    return ec == std::errc() && end == text.data() + text.size();
}

// The enum type plays no part: a literal of any type in the table matches, if the whole name is
// equal.
bool names_literal(const model::TextMap<std::vector<std::string>>& table, std::string_view name) {
    for (const auto& [type, literals] : table)
        for (const std::string& literal : literals)
            if (literal == name)
                return true;
    return false;
}

// An interface model, or an empty port, gives the short form without a port part.
std::string external_name(const model::ModelContext& ctx, std::string_view port,
                          std::string_view event) {
    if (port.empty() || ctx.model().is_interface)
        return fmt::format("<external>.{}", event);
    return fmt::format("<external>.{}.{}", port, event);
}

} // namespace

std::string sut_name(const model::ModelContext& ctx, std::string_view port,
                     std::string_view event) {
    if (ctx.model().is_interface)
        return fmt::format("sut.{}", event);
    return model::sut_event_name(ctx, port, event);
}

// The cut is at the first dot, so "p.a.b" gives "p" and "a.b". A label without a dot belongs to
// the default port in an interface model; in other models it has no split, and callers must handle
// the empty result.
std::optional<std::pair<std::string_view, std::string_view>>
split_label(const model::ModelContext& ctx, std::string_view label) {
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos) {
        if (ctx.model().is_interface)
            return std::pair{std::string_view(ctx.model().default_port_name), label};
        return std::nullopt;
    }
    return std::pair{label.substr(0, dot), label.substr(dot + 1)};
}

// Returns true when the label is not recognised and false when it is. The tests run from the
// label's shape, through port and declared events, to reply values and enum literals.
bool classify_label_event(const model::ModelContext& ctx, std::string_view label) {
    const model::ModelCore& core = ctx.model();
    if (core.is_interface) {
        // Labels of an interface model are bare, so a dot alone makes one unrecognised; past this
        // point split_label falls back to the default port.
        if (label.find('.') != std::string_view::npos)
            return true;
        if (lts::is_modal_event(label))
            return false;
    }
    auto parts = split_label(ctx, label);
    if (!parts)
        return true;
    detail::FoundPort port = detail::find_port(ctx, parts->first);
    if (!port)
        return true;
    const std::string_view event = parts->second;
    for (const frontend::syntax::Event& e : port.port->events)
        if (e.name == event)
            return false;
    // A port's modal step is a label the model's LTS shows (p.optional, p.inevitable): the
    // walker passes through it like any other step.
    if (lts::is_modal_event(event))
        return false;
    // Values may stand where an event name would, such as "p.true", "p.-3" or "p.E:F". Any colon
    // is enough here; the enum's name is not looked up.
    if (event == "true" || event == "false" || event == lts::text::reply ||
        lts::is_special_label(event) || fits_int64(event) ||
        event.find(':') != std::string_view::npos || names_literal(core.enum_types, event))
        return false;
    // Slots carry enum tables of their own, so a literal absent from the core's table may still be
    // known here.
    for (const model::VariableSlot& slot : core.slots)
        if (names_literal(slot.enum_types, event))
            return false;
    return true;
}

// In is tried first, so it wins if both directions match. For an event declared in neither, such
// as a reply value, hop_kind receives an empty direction and decides from the port's direction.
HopKind port_hop_kind(const model::ModelPort& port, std::string_view event) {
    std::optional<EventDirection> declared;
    if (detail::port_has_event(port, event, EventDirection::In))
        declared = EventDirection::In;
    else if (detail::port_has_event(port, event, EventDirection::Out))
        declared = EventDirection::Out;
    return compose::hop_kind(port.direction, declared);
}

// Other also stands for a label that does not split or whose port is unknown, so callers cannot
// tell these cases apart.
HopKind label_hop_kind(const model::ModelContext& ctx, std::string_view label) {
    auto parts = split_label(ctx, label);
    if (!parts)
        return HopKind::Other;
    detail::FoundPort port = detail::find_port(ctx, parts->first);
    return port ? port_hop_kind(*port.port, parts->second) : HopKind::Other;
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and empty text gives one empty string, so
// the result has at least one element.
std::vector<std::string> split_at_dots(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Unlike split_label, this needs no model and has no default port: text without a dot gives
// nullopt.
std::optional<std::pair<std::string_view, std::string_view>>
split_at_first_dot(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    return std::pair{text.substr(0, dot), text.substr(dot + 1)};
}

HopKind classify_hop(const model::ModelContext& ctx, std::string_view port,
                     std::string_view event) {
    detail::FoundPort found = detail::find_port(ctx, port);
    return found ? port_hop_kind(*found.port, event) : HopKind::Other;
}

bool label_is_requires_in(const model::ModelContext& ctx, std::string_view label) {
    return label_hop_kind(ctx, label) == HopKind::RequiresCallOut;
}

bool label_is_requires_return(const model::ModelContext& ctx, std::string_view label) {
    return label_hop_kind(ctx, label) == HopKind::RequiresReturn;
}

bool label_is_provides_out(const model::ModelContext& ctx, std::string_view label) {
    return label_hop_kind(ctx, label) == HopKind::ProvidesOut;
}

bool label_is_provides_reply_or_out(const model::ModelContext& ctx, std::string_view label) {
    const HopKind kind = label_hop_kind(ctx, label);
    return kind == HopKind::ProvidesOut || kind == HopKind::ProvidesReply;
}

std::optional<std::pair<std::string, std::string>>
requires_out_label_parts(const model::ModelContext& ctx, std::string_view label) {
    if (label_hop_kind(ctx, label) != HopKind::RequiresOut)
        return std::nullopt;
    auto parts = split_label(ctx, label);
    // The split cannot be empty here, because label_hop_kind gives Other for a label that does not
    // split, and that has already returned. The parts are copied, so the result may outlive the
    // label.
    return std::pair{std::string(parts->first), std::string(parts->second)};
}

bool label_matches_port_events(const model::ModelContext& ctx, std::string_view label) {
    const lts::LabelClass cls = lts::classify_label(label);
    if (cls != lts::LabelClass::Normal && cls != lts::LabelClass::Illegal)
        return false;
    if (lts::is_special_label(label) || label.starts_with("__"))
        return false;
    // Calls into the component and returns from a required port do not count as matches, nor does
    // a label without a known port.
    switch (label_hop_kind(ctx, label)) {
    case HopKind::RequiresCallOut:
    case HopKind::RequiresOut:
    case HopKind::ProvidesOut:
    case HopKind::ProvidesReply:
        return true;
    case HopKind::ProvidesIn:
    case HopKind::RequiresReturn:
    case HopKind::Other:
        break;
    }
    return false;
}

// Both checks come before the first push, so a failure leaves the lines untouched. On success
// nullopt is returned, also for Other, which adds no lines.
std::optional<RenderFailure> label_instance_path(const model::ModelContext& ctx,
                                                 std::string_view label,
                                                 std::vector<StepLine>& lines) {
    auto parts = split_label(ctx, label);
    if (!parts)
        return render_failure_from_string(fmt::format("unparseable label {}", label));
    const auto [port_name, event] = *parts;
    detail::FoundPort port = detail::find_port(ctx, port_name);
    if (!port)
        return render_failure_from_string(
            fmt::format("unknown port {} in label {}", port_name, label));
    std::string sut = sut_name(ctx, port_name, event);
    std::string external = external_name(ctx, port_name, event);
    // The text is moved from, so each name can be added only once per call.
    auto add = [&](StepLineKind kind, std::string& text) {
        lines.push_back(StepLine::line(kind, std::move(text)));
    };
    switch (port_hop_kind(*port.port, event)) {
    case HopKind::ProvidesIn:
        add(StepLineKind::ForwardFrom, external);
        add(StepLineKind::ForwardTo, sut);
        break;
    case HopKind::RequiresCallOut:
        add(StepLineKind::ForwardFrom, sut);
        add(StepLineKind::ForwardTo, external);
        break;
    case HopKind::ProvidesOut:
    case HopKind::ProvidesReply:
        add(StepLineKind::BackFrom, sut);
        add(StepLineKind::BackTo, external);
        break;
    case HopKind::RequiresReturn:
        add(StepLineKind::BackFrom, external);
        add(StepLineKind::BackTo, sut);
        break;
    // An out event of a required port goes into the queue first, so the second line names the
    // instance instead of the sut event. queue_dispatch_lines writes the later step from the queue
    // to the sut.
    case HopKind::RequiresOut: {
        std::string instance = lookup_system_instances(ctx);
        add(StepLineKind::BackFrom, external);
        add(StepLineKind::IntoQueue, instance);
        break;
    }
    case HopKind::Other:
        break;
    }
    return std::nullopt;
}

void queue_dispatch_lines(const model::ModelContext& ctx, std::string_view port,
                          std::string_view event, std::vector<StepLine>& lines) {
    lines.push_back(StepLine::line(StepLineKind::FromQueue, lookup_system_instances(ctx)));
    lines.push_back(StepLine::line(StepLineKind::BackTo, model::sut_event_name(ctx, port, event)));
}

bool is_transition_error_label(std::string_view label) {
    return lts::in_label_list(lts::LabelList::TransitionError, label);
}

// The order of the labels decides, not the kind: an illegal label before a loop is the one
// returned. The result is a copy, independent of the views.
std::optional<std::string> first_illegal_or_loop_label(std::span<const std::string_view> labels) {
    for (std::string_view label : labels)
        if (label == lts::text::loop || lts::classify_label(label) == lts::LabelClass::Illegal)
            return std::string(label);
    return std::nullopt;
}

// Replaces the first pending queue with the pairs, in their order; empty pairs leave it empty. A
// model without slots is left alone.
void set_slot_name_pairs(model::ModelContext& ctx,
                         std::span<const std::pair<std::string, std::string>> pairs) {
    if (ctx.model().slots.empty())
        return;
    // Resizing only when there is no queue yet keeps the queues at other indexes, and makes index
    // 0 valid below.
    if (ctx.pending.empty())
        ctx.pending.resize(1);
    std::vector<model::PendingCall>& queue = ctx.pending[0];
    queue.clear();
    for (const auto& [port, event] : pairs)
        queue.push_back({ctx.model().intern(port), ctx.model().intern(event), std::nullopt});
}

} // namespace corvane::replay
