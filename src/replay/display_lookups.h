#pragma once
// Small lookups of the queue display and of the divergence lines: the shown bindings of an
// interface state in reverse order, the out events a port sends along trace rows, and the n-th
// call of a name among the calls of a port's handlers.
#include "model/context.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

// Copies of the bindings a display shows (no hidden name, a shown value), last binding first.
std::vector<model::Binding> reverse_visible_vars(const model::ModelContext& ctx,
                                                 std::span<const model::Binding> bindings);

// A row of a trace as the queue display reads it: its label, and whether it is a plain label
// row (one without a second part).
struct TraceRow {
    std::string_view label;
    bool plain = true;
};

// In row order, the event names of the plain rows that are out events on provides port `port`
// of `ctx` (split and tested in `ctx`); the event part is taken as `event_ctx` splits the label
// (a row it does not split is passed over).
std::vector<std::string> queue_row_out_events(std::span<const TraceRow> rows,
                                              const model::ModelContext& ctx, std::string_view port,
                                              const model::ModelContext& event_ctx);

// A call statement found in a handler body: the last segment of its name, and where it stands.
struct CalledName {
    std::string name;
    frontend::syntax::SrcLoc loc;
    friend bool operator==(const CalledName&, const CalledName&) = default;
};

// Passes `n` calls named `name` from `at` on: 0 when it did (`at` just after the n-th), else the
// number still missing when the list ran out (`at` at its end).
std::size_t name_eq(std::span<const CalledName> calls, std::size_t& at, std::size_t n,
                    std::string_view name);

// `found` when there is one; else the first call of the list named `name`, or none.
const CalledName* find_by_name_in_list(const CalledName* found, std::span<const CalledName> calls,
                                       std::string_view name);

} // namespace corvane::replay
