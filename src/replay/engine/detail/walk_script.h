#pragma once
// Tests only: a script that answers the engine's walks in place of the trace walker, so that
// the engine's handling of a walk outcome can be driven on a real exploration.
#include "replay/walk/walk_records.h"
#include "replay/walk/walker.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::replay::engine::detail {

// One walk the engine asked for: the trail position, its entry, the switches handed over, and
// whether the entry was "<defer>".
struct WalkCall {
    std::size_t cursor = 0;
    std::string entry;
    walk::WalkFlags flags;
    bool defer = false;
};

struct WalkScript {
    // The outcome of the walk; none lets the walker walk.
    std::function<std::optional<walk::WalkOutcome>(const WalkCall&)> answer;
    // Every walk asked for, in order (the retries of alternatives included).
    std::vector<WalkCall> calls;
};

} // namespace corvane::replay::engine::detail
