#pragma once
// Lookups the walker and its branch choice make in the graph and the model.
#include "model/context.h"
#include "model/core.h"
#include "replay/walk/graph.h"
#include "replay/walk/walk_records.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::walk::detail {

// The plain edges from `source` labelled `label` (by text), in edge order, one per target not
// yet in `seen`; each target taken is added to `seen`.
std::vector<std::uint32_t> distinct_target_transitions(const EdgeIndex& index, NodeId source,
                                                       lts::LabelId label,
                                                       std::vector<NodeId>& seen);

// The handlers triggered by (port, event), guards aside.
std::size_t count_clauses_on_trigger(std::span<const model::HandlerArm> clauses,
                                     std::string_view port, std::string_view event);

// Some two neighbours (in windows of `window`, first against second) differ in the state of
// their first hop. Every outcome must have a hop.
bool first_states_differ(std::span<const WalkOutcome> candidates, std::size_t window = 2);

// The name when it names a port of the model that is not a requires port.
std::optional<std::string> provides_port_or_none(std::optional<std::string> name,
                                                 const model::ModelContext& ctx);

} // namespace corvane::replay::walk::detail
