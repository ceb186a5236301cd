#pragma once
// Small searches over one list each, shared by the replay engine, its verdict texts, the walker
// and the simulate modes. Each walks its list from the cursor `at` in order, stops at the first
// element that decides it, and leaves `at` just past that element (at the end when none
// decided), so that a caller can go on from there.
#include "lts/transition.h"
#include "model/core.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

// ---- labels and texts ----

// Every label equals `first` (true for an empty list).
bool all_labels_equal(std::span<const std::string> labels, std::string_view first,
                      std::size_t& at);
bool any_label_is_deadlock(std::span<const std::string> labels, std::size_t& at);
bool any_label_is_queue_full(std::span<const std::string> labels, std::size_t& at);
bool any_label_is_invariant(std::span<const std::string> labels, std::size_t& at);
// Some element is a prefix of `text` (the empty element included).
bool find_string_prefix_of(std::span<const std::string> texts, std::string_view text,
                           std::size_t& at);
bool find_equal_string(std::span<const std::string> texts, std::string_view text,
                       std::size_t& at);

// Some element equals `text`; the elements are views of texts kept elsewhere.
bool find_equal_label_ref(std::span<const std::string_view> texts, std::string_view text,
                          std::size_t& at);
// Some entry (the label list of one rendered step) holds the label "<match>".
bool any_entry_is_match(std::span<const std::vector<std::string>> entries, std::size_t& at);

// ---- the edges of an explored graph ----
// An edge is a step entry of the walk: its source is the step key, its label class the kind.

// Some edge from the same source as `given` is of the Illegal class and a transition error
// other than "<range-error>" ("<non-compliance>" among them: a label's class follows its text).
bool any_error_label_entry(std::span<const lts::Transition> edges, const lts::Transition& given,
                           std::size_t& at);
// The first edge from `key` whose label is an ordinary event label: of class Normal or Illegal,
// and neither "<..." nor "__..." (an empty label passes).
const lts::Transition* find_entry_by_key(std::span<const lts::Transition> edges,
                                         std::uint64_t key, std::size_t& at);

// ---- declarations ----

bool find_port_event_in(std::span<const frontend::syntax::Event> events, std::string_view name,
                        std::size_t& at);

// ---- the context's records ----

// Some requires port (of the declarations) has an "inevitable" arm whose guard holds.
bool any_requires_port_inevitable(std::span<const frontend::syntax::Port> ports,
                                  const model::ModelContext& ctx, std::size_t& at);
// The first handler for `event` on `port` (an interface model's own port counts for any port).
const model::HandlerArm* find_handler_for_event(std::span<const model::HandlerArm> handlers,
                                                std::string_view port,
                                                const model::ModelContext& ctx,
                                                std::string_view event, std::size_t& at);
// The same with an optional event; an absent event matches nothing.
const model::HandlerArm*
find_handler_for_optional_event(std::span<const model::HandlerArm> handlers,
                                std::string_view port, const model::ModelContext& ctx,
                                const std::optional<std::string>& event, std::size_t& at);
// The first handler of exactly (port, event).
const model::HandlerArm* find_named_pair(std::span<const model::HandlerArm> handlers,
                                         std::string_view port, std::string_view event,
                                         std::size_t& at);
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
// The position of the first handler of (port, event) whose guard holds and whose body holds no
// `illegal`.
std::optional<std::size_t> guarded_entry_filter(std::span<const model::HandlerArm> handlers,
                                                std::string_view port, std::string_view event,
                                                const model::ModelContext& ctx, std::size_t& at);

} // namespace corvane::replay
