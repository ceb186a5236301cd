#pragma once
// The verdict of the state a replay stops in, as a rendered step and its diagnostic lines.
#include "model/context.h"
#include "replay/engine/engine.h"
#include "replay/records.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::replay::engine::detail {

using engine::make_label_list_entry;

// The verdict of the stop state restored in `ctx`: with `run_own_checks` deadlock, livelock and
// invariant by this engine's own tests, else the state's own verdict line; then non-compliance.
std::optional<std::pair<RenderedStep, std::vector<std::string>>>
render_stop_verdict(const model::ModelContext& ctx, bool run_own_checks,
                    std::vector<StateEntry> state);

} // namespace corvane::replay::engine::detail
