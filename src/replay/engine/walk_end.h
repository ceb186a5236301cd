#pragma once
// The diagnostic lines printed after a replay: the trace's own, unless the walker's forking
// lines, the end-of-trace verdict or the explanation of a non-compliance say more.
#include "exec/session.h"
#include "model/context.h"
#include "replay/engine/engine.h"
#include "replay/records.h"
#include "replay/walk/walk_records.h"

#include <string>
#include <vector>

namespace corvane::replay::engine {

// Empties the walker's message slot of `slots`. `expectation`: the executor's record of the last
// provides trigger (null: none).
std::vector<std::string> render_walk_end(const model::ModelContext& ctx, const RenderedTrace& trace,
                                         walk::WalkSlots& slots,
                                         const exec::NoncomplianceDetail* expectation);

// The same with the slots and the executor's records of the session the replay ran in.
std::vector<std::string> render_walk_end(ReplaySession& rs, const model::ModelContext& ctx,
                                         const RenderedTrace& trace);

} // namespace corvane::replay::engine
