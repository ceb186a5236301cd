/*
 * Searches over spans that all run through one cursor loop and differ only in their test. The
 * caller owns the cursor `at`, and passing the same one again continues behind the previous hit.
 * Results are pointers into the caller's list, null when nothing matches, and hold only as long as
 * that list does.
 */
#include "replay/predicates.h"

#include "replay/detail/lookup.h"

namespace corvane::replay {

namespace {

// The index of the first element from `at` that satisfies `pred`; `at` just past it.
template <class T, class Pred>
std::optional<std::size_t> first_from(std::span<const T> items, std::size_t& at, Pred pred) {
    while (at < items.size()) {
        // The cursor moves before the test, so a hit is never found twice. With a match only at
        // index 1 of three items, a call from 0 returns 1 and leaves 2; the next returns nothing
        // and leaves 3.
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

// For an interface model, a handler on the default port matches whatever port was asked for.
bool port_matches(const model::HandlerArm& h, std::string_view port,
                  const model::ModelContext& ctx) {
    return h.port == port || (ctx.model().is_interface && h.port == ctx.model().default_port_name);
}

} // namespace

bool find_equal_string(std::span<const std::string> texts, std::string_view text, std::size_t& at) {
    return label_from(texts, at, text);
}

const model::HandlerArm* find_handler_for_event(std::span<const model::HandlerArm> handlers,
                                                std::string_view port,
                                                const model::ModelContext& ctx,
                                                std::string_view event, std::size_t& at) {
    return find_from(handlers, at, [&](const model::HandlerArm& h) {
        return port_matches(h, port, ctx) && h.event == event;
    });
}

const model::PortQueue* find_named_entry(std::span<const model::PortQueue> queues,
                                         const model::ModelContext& ctx, std::string_view port,
                                         std::size_t& at) {
    // Queues hold their port name as a text id, so it is resolved through the model before
    // comparing.
    return find_from(queues, at, [&](const model::PortQueue& q) {
        return ctx.model().text(q.port_name) == port;
    });
}

const model::Binding* find_named_entry_at(std::span<const model::Binding> vars, model::TextId name,
                                          std::size_t& at) {
    // Compares ids, not text.
    return find_from(vars, at, [&](const model::Binding& b) { return b.name == name; });
}

bool handler_guard_holds(const model::ModelContext& ctx, model::SlotIndex slot,
                         const model::HandlerArm& arm) {
    return detail::handler_guard_holds(ctx, slot, arm);
}

} // namespace corvane::replay
