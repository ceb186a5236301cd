#include "model/iteration.h"

#include "lib/failure.h"

#include <algorithm>

namespace corvane::model {

namespace {

// The suffix of `name` after `prefix` when it names an out event of `port`.
std::optional<std::string_view> out_event_suffix(std::string_view name, std::string_view prefix,
                                                 const ModelPort& port) {
    if (!name.starts_with(prefix))
        return std::nullopt;
    const std::string_view suffix = name.substr(prefix.size());
    for (const frontend::syntax::Event& e : port.events)
        if (e.direction == frontend::syntax::EventDirection::Out && e.name == suffix)
            return suffix;
    return std::nullopt;
}

std::vector<std::string> suffixes(std::span<const std::string> names, std::string_view prefix,
                                  const ModelPort& port) {
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (auto s = out_event_suffix(n, prefix, port))
            out.emplace_back(*s);
    return out;
}

} // namespace

std::vector<std::string> port_prefix_matches(std::span<const std::string> names, std::size_t skip,
                                             std::string_view prefix, const ModelContext& ctx,
                                             PortIndex port) {
    const ModelCore& core = *ctx.core;
    if (port >= core.ports.size())
        lib::internal_error("port index {} out of range ({} ports)", port, core.ports.size());
    return suffixes(names.subspan(std::min(skip, names.size())), prefix, core.ports[port]);
}

std::vector<std::string> port_names_in_context(std::span<const std::string> names,
                                               std::string_view prefix, const ModelContext& ctx,
                                               std::string_view port) {
    const ModelCore& core = *ctx.core;
    auto it = core.port_index.find(port);
    if (it == core.port_index.end())
        return {};
    if (it->second >= core.ports.size())
        lib::internal_error("port index {} out of range ({} ports)", it->second, core.ports.size());
    return suffixes(names, prefix, core.ports[it->second]);
}

std::vector<std::uint64_t> match_expected_labels(std::span<const lts::Transition> transitions,
                                                 std::string_view port,
                                                 std::span<const std::string> expected,
                                                 std::size_t& c) {
    std::vector<std::uint64_t> out;
    for (const lts::Transition& t : transitions) {
        if (c >= expected.size())
            break;
        const std::string_view label = lts::label_text(t.label);
        const std::string& name = expected[c];
        if (label.size() == port.size() + 1 + name.size() && label.starts_with(port) &&
            label[port.size()] == '.' && label.ends_with(name)) {
            out.push_back(t.target);
            ++c;
        }
    }
    return out;
}

RouteChoice route_fold(std::span<const SpontaneousTransition> transitions, TextId event,
                       RouteChoice start) {
    RouteChoice best = start;
    for (const SpontaneousTransition& t : transitions)
        if (!t.emitted.empty() && t.emitted.front() == event && t.emitted.size() >= best.count)
            best = {&t, t.emitted.size()};
    return best;
}

std::optional<SpontaneousTransition>
queue_display_route(const InterfaceLts& lts, std::uint32_t start, std::uint32_t end, TextId event) {
    RouteChoice best;
    for (std::uint32_t s = start; s < end; ++s) {
        if (s >= lts.state_count())
            lib::internal_error("state index {} out of range ({} states)", s, lts.state_count());
        std::span<const SpontaneousTransition> list = lts.states[s].spontaneous;
        if (!best.best) {
            // The first match starts the fold, whatever its length.
            auto first = std::find_if(list.begin(), list.end(), [&](const auto& t) {
                return !t.emitted.empty() && t.emitted.front() == event;
            });
            if (first == list.end())
                continue;
            best = {&*first, first->emitted.size()};
            list = list.subspan(static_cast<std::size_t>(first - list.begin()) + 1);
        }
        best = route_fold(list, event, best);
    }
    return best.best ? std::optional(*best.best) : std::nullopt;
}

std::optional<std::uint32_t> assertion_values_state(const InterfaceLts& lts, std::uint32_t start,
                                                    std::uint32_t end,
                                                    std::span<const Binding> vars) {
    for (std::uint32_t s = start; s < end; ++s) {
        if (s >= lts.state_count())
            lib::internal_error("state index {} out of range ({} states)", s, lts.state_count());
        const auto values = lts.vars(s);
        if (values.size() != vars.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < values.size() && same; ++i)
            same = lts.var_names[i] == vars[i].name && values[i] == vars[i].value;
        if (same)
            return s;
    }
    return std::nullopt;
}

std::optional<frontend::syntax::SrcLoc>
first_arm_call_loc(const std::optional<frontend::syntax::SrcLoc>& previous, bool enabled,
                   const std::optional<std::string>& event, const ModelContext& ctx) {
    if (previous)
        return previous;
    if (!enabled || !event)
        return std::nullopt;
    const ModelCore& core = *ctx.core;
    if (core.slots.empty())
        lib::internal_error("a call location asked of a model without an instance");
    for (const HandlerArm& arm : core.slots[0].arms) {
        std::int64_t first = 1;
        if (auto loc = arm.sites.nth_call(event, first))
            return loc;
    }
    return std::nullopt;
}

} // namespace corvane::model
