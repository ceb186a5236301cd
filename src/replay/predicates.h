#pragma once
// Small searches over one list each, shared by the replay engine and its verdict texts. Each
// walks its list from the cursor `at` in order, stops at the first element that decides it, and
// leaves `at` just past that element (at the end when none decided), so that a caller can go on
// from there.
#include "model/core.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

// ---- labels and texts ----

bool find_equal_string(std::span<const std::string> texts, std::string_view text,
                       std::size_t& at);

// ---- the context's records ----

// The first handler for `event` on `port` (an interface model's own port counts for any port).
const model::HandlerArm* find_handler_for_event(std::span<const model::HandlerArm> handlers,
                                                std::string_view port,
                                                const model::ModelContext& ctx,
                                                std::string_view event, std::size_t& at);
// The queue of the port named `port`.
const model::PortQueue* find_named_entry(std::span<const model::PortQueue> queues,
                                         const model::ModelContext& ctx, std::string_view port,
                                         std::size_t& at);
// The variable named `name`.
const model::Binding* find_named_entry_at(std::span<const model::Binding> vars,
                                          model::TextId name, std::size_t& at);
// The handler's guard holds in the context, for instance `slot` (an absent guard holds).
bool handler_guard_holds(const model::ModelContext& ctx, model::SlotIndex slot,
                         const model::HandlerArm& arm);

} // namespace corvane::replay
