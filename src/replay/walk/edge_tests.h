#pragma once
// The small tests with which the walker chooses its moves: bounded searches over an explored
// graph and tests of trace labels against the model. All are pure.
//
// A bounded search runs depth first from a start node through pass-through edges (every edge
// that is not plain: silent, "<defer>", "<..." and "__..." labels, whatever their class) and
// hands each plain edge it meets to its test; it expands each node at most once and at most 64
// nodes, so that a pass-through cycle or a large silent region cannot make it run long.
#include "lts/label_table.h"
#include "model/context.h"
#include "model/state_record.h"
#include "model/stmt_sites.h"
#include "replay/walk/graph.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::replay::walk {

inline constexpr std::size_t bounded_search_nodes = 64;

// The bounded search from `start` finds a plain edge labelled `label` (compared by text), without
// passing through `avoid`.
bool reaches_plain_edge(const EdgeIndex& index, NodeId start, lts::LabelId label,
                        std::optional<NodeId> avoid = std::nullopt);

// The bounded search from the target of the first candidate edge finds a plain edge whose label
// splits into a (port, event) that a handler triggered by `trigger` calls.
bool handler_call_reachable(const model::ModelContext& ctx, const EdgeIndex& index,
                            std::span<const std::uint32_t> candidates, const PortEvent& trigger);

// The node is deadlocked as `verify` judges a state: it has no error of its own and offers
// nothing but optional steps (which the environment may never take), illegal self-loops and
// steps into an illegal action's end.
bool deadlocked_node(const EdgeIndex& index, NodeId node);

// The body holds a call or name statement whose last segment is `name`.
bool stmt_acts_on_name(const model::StmtSites& body, std::string_view name);

// The label splits and its port is one of the context's foreign-bound ports.
bool label_port_in_port_set(const model::ModelContext& ctx, std::string_view label);

// The provides out events among the trace entries after `current` (up to the first ".<flush>"
// entry or provides in event): 2 when there are none, 0 when they span two ports or are a single event, else 1 when
// a transition of the port's current interface state sends exactly them in that order, 0 when
// none does (2 when the port has no automaton or the state does not cover it).
int provides_out_batch_check(std::span<const std::string> trace, std::size_t current,
                             const model::ModelContext& ctx, const model::StateRecord& state);

// "<match:flush>" followed by the consumed flush label.
std::string match_flush_marker(std::string_view consumed);

// Label tests the walker adds to the replay's: an out event on a requires port, and a label on
// a provides port that is no in event there.
bool label_is_requires_out(const model::ModelContext& ctx, std::string_view label);
bool label_not_provides_in(const model::ModelContext& ctx, std::string_view label);

} // namespace corvane::replay::walk
