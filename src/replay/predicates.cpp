#include "replay/predicates.h"

#include "lib/failure.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "model/event_names.h"
#include "replay/detail/lookup.h"
#include "replay/labels.h"

#include <algorithm>

namespace corvane::replay {

namespace {

// The index of the first element from `at` that satisfies `pred`; `at` just past it.
template <class T, class Pred>
std::optional<std::size_t> first_from(std::span<const T> items, std::size_t& at, Pred pred) {
    while (at < items.size()) {
        const std::size_t i = at++;
        if (pred(items[i]))
            return i;
    }
    return std::nullopt;
}

template <class T, class Pred>
const T* find_from(std::span<const T> items, std::size_t& at, Pred pred) {
    auto i = first_from(items, at, pred);
    return i ? &items[*i] : nullptr;
}

bool label_from(std::span<const std::string> labels, std::size_t& at, std::string_view label) {
    return first_from(labels, at, [&](const std::string& l) { return l == label; }).has_value();
}

bool port_matches(const model::HandlerArm& h, std::string_view port,
                  const model::ModelContext& ctx) {
    return h.port == port || (ctx.model().is_interface && h.port == ctx.model().default_port_name);
}

} // namespace

bool all_labels_equal(std::span<const std::string> labels, std::string_view first,
                      std::size_t& at) {
    return !first_from(labels, at, [&](const std::string& l) { return l != first; });
}

bool any_label_is_deadlock(std::span<const std::string> labels, std::size_t& at) {
    return label_from(labels, at, lts::text::deadlock);
}

bool any_label_is_queue_full(std::span<const std::string> labels, std::size_t& at) {
    return label_from(labels, at, lts::text::queue_full);
}

bool any_label_is_invariant(std::span<const std::string> labels, std::size_t& at) {
    return label_from(labels, at, lts::text::invariant);
}

bool find_string_prefix_of(std::span<const std::string> texts, std::string_view text,
                           std::size_t& at) {
    return first_from(texts, at, [&](const std::string& t) { return text.starts_with(t); })
        .has_value();
}

bool find_equal_string(std::span<const std::string> texts, std::string_view text, std::size_t& at) {
    return label_from(texts, at, text);
}

bool find_equal_label_ref(std::span<const std::string_view> texts, std::string_view text,
                          std::size_t& at) {
    return first_from(texts, at, [&](std::string_view t) { return t == text; }).has_value();
}

bool any_entry_is_match(std::span<const std::vector<std::string>> entries, std::size_t& at) {
    return first_from(entries, at,
                      [](const std::vector<std::string>& labels) {
                          return std::find(labels.begin(), labels.end(), lts::text::match) !=
                                 labels.end();
                      })
        .has_value();
}

bool any_error_label_entry(std::span<const lts::Transition> edges, const lts::Transition& given,
                           std::size_t& at) {
    return first_from(edges, at,
                      [&](const lts::Transition& t) {
                          if (t.source != given.source ||
                              lts::label_class(t.label) != lts::LabelClass::Illegal)
                              return false;
                          const std::string_view text = lts::label_text(t.label);
                          return is_transition_error_label(text) && text != lts::text::range_error;
                      })
        .has_value();
}

const lts::Transition* find_entry_by_key(std::span<const lts::Transition> edges, std::uint64_t key,
                                         std::size_t& at) {
    return find_from(edges, at, [&](const lts::Transition& t) {
        if (t.source != key)
            return false;
        const lts::LabelClass cls = lts::label_class(t.label);
        if (cls != lts::LabelClass::Normal && cls != lts::LabelClass::Illegal)
            return false;
        const std::string_view text = lts::label_text(t.label);
        return !lts::is_special_label(text) && !text.starts_with("__");
    });
}

bool find_port_event_in(std::span<const frontend::syntax::Event> events, std::string_view name,
                        std::size_t& at) {
    return first_from(events, at,
                      [&](const frontend::syntax::Event& e) {
                          return e.name == name && e.direction == frontend::syntax::EventDirection::In;
                      })
        .has_value();
}

bool any_requires_port_inevitable(std::span<const frontend::syntax::Port> ports,
                                  const model::ModelContext& ctx, std::size_t& at) {
    if (ctx.model().port_index.empty()) {
        at = ports.size();
        return false;
    }
    return first_from(ports, at,
                      [&](const frontend::syntax::Port& decl) {
                          if (decl.direction != frontend::syntax::PortDirection::Requires)
                              return false;
                          detail::FoundPort found = detail::find_port(ctx, decl.name);
                          if (!found)
                              return false;
                          for (const model::PortArm& arm : found.port->arms)
                              if (arm.event == lts::text::inevitable &&
                                  detail::port_arm_enabled(ctx, found.index, arm))
                                  return true;
                          return false;
                      })
        .has_value();
}

const model::HandlerArm* find_handler_for_event(std::span<const model::HandlerArm> handlers,
                                                std::string_view port,
                                                const model::ModelContext& ctx,
                                                std::string_view event, std::size_t& at) {
    return find_from(handlers, at, [&](const model::HandlerArm& h) {
        return port_matches(h, port, ctx) && h.event == event;
    });
}

const model::HandlerArm*
find_handler_for_optional_event(std::span<const model::HandlerArm> handlers, std::string_view port,
                                const model::ModelContext& ctx,
                                const std::optional<std::string>& event, std::size_t& at) {
    return find_from(handlers, at, [&](const model::HandlerArm& h) {
        return event && port_matches(h, port, ctx) && h.event == *event;
    });
}

const model::HandlerArm* find_named_pair(std::span<const model::HandlerArm> handlers,
                                         std::string_view port, std::string_view event,
                                         std::size_t& at) {
    return find_from(handlers, at, [&](const model::HandlerArm& h) {
        return h.port == port && h.event == event;
    });
}

const model::PortQueue* find_named_entry(std::span<const model::PortQueue> queues,
                                         const model::ModelContext& ctx, std::string_view port,
                                         std::size_t& at) {
    return find_from(queues, at, [&](const model::PortQueue& q) {
        return ctx.model().text(q.port_name) == port;
    });
}

const model::Binding* find_named_entry_at(std::span<const model::Binding> vars, model::TextId name,
                                          std::size_t& at) {
    return find_from(vars, at, [&](const model::Binding& b) { return b.name == name; });
}

std::optional<std::size_t> guarded_entry_filter(std::span<const model::HandlerArm> handlers,
                                                std::string_view port, std::string_view event,
                                                const model::ModelContext& ctx, std::size_t& at) {
    return first_from(handlers, at, [&](const model::HandlerArm& h) {
        return h.port == port && h.event == event && detail::handler_guard_holds(ctx, 0, h) &&
               !h.sites.first_illegal();
    });
}

bool handler_guard_holds(const model::ModelContext& ctx, model::SlotIndex slot,
                         const model::HandlerArm& arm) {
    return detail::handler_guard_holds(ctx, slot, arm);
}

} // namespace corvane::replay
