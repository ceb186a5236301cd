#pragma once
// The multi-leaf driver: one leaf's run to completion followed through the system, into the
// leaves its calls and out events reach.
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"

#include <optional>
#include <string>
#include <utility>

namespace corvane::replay::cascade::detail {

std::optional<RenderFailure> multi_leaf_drive(CascadeState& state, const std::string& leaf,
                                              const std::pair<std::string, std::string>& entry,
                                              bool is_entry);

} // namespace corvane::replay::cascade::detail
