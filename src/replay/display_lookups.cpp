/*
 * Supplies small filters and searches over lists the caller owns. Bindings and event names are
 * copied out, while a call is returned as a pointer into the given list, which must therefore
 * outlive its use. The two call searches complement each other: one counts to the n-th call of a
 * name, the other falls back to the first.
 */
#include "replay/display_lookups.h"

#include "replay/labels.h"
#include "replay/visible_state.h"

#include <algorithm>

namespace corvane::replay {

std::vector<model::Binding> reverse_visible_vars(const model::ModelContext& ctx,
                                                 std::span<const model::Binding> bindings) {
    std::vector<model::Binding> out;
    for (auto b = bindings.rbegin(); b != bindings.rend(); ++b)
        if (!is_hidden_name(ctx.model().text(b->name)) && is_shown_value(b->value))
            out.push_back(*b);
    return out;
}

// The port and direction are judged in `ctx`, the event text is cut in `event_ctx`, so the two
// contexts may split one label differently.
std::vector<std::string> queue_row_out_events(std::span<const TraceRow> rows,
                                              const model::ModelContext& ctx, std::string_view port,
                                              const model::ModelContext& event_ctx) {
    std::vector<std::string> out;
    for (const TraceRow& row : rows) {
        const auto parts = split_label(ctx, row.label);
        if (!parts || parts->first != port || !row.plain)
            continue;
        if (!label_is_provides_out(ctx, row.label))
            continue;
        if (const auto event_parts = split_label(event_ctx, row.label))
            out.emplace_back(event_parts->second);
    }
    return out;
}

// With calls a, b, a and `at` 0, asking for 2 of a returns 0 and leaves `at` at 3; asking for 3
// returns 1. With `n` 0 nothing moves.
std::size_t name_eq(std::span<const CalledName> calls, std::size_t& at, std::size_t n,
                    std::string_view name) {
    while (n > 0 && at < calls.size())
        if (calls[at++].name == name)
            --n;
    return n;
}

const CalledName* find_by_name_in_list(const CalledName* found, std::span<const CalledName> calls,
                                       std::string_view name) {
    if (found)
        return found;
    auto it = std::find_if(calls.begin(), calls.end(),
                           [&](const CalledName& c) { return c.name == name; });
    return it == calls.end() ? nullptr : &*it;
}

} // namespace corvane::replay
