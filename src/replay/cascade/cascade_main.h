#pragma once
// One system trace replayed round by round through the system's behavioural leaves and rendered
// as the trace of the system.
#include "exec/session.h"
#include "load/loader.h"
#include "model/context.h"
#include "replay/cascade/cascade_state.h"
#include "replay/engine/engine.h"
#include "replay/records.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::replay::cascade {

// The multi-leaf driver as the cascade calls it: run `leaf` from the hop `entry` (port, event)
// at the start of a round (`is_entry`), or continue a queued leaf's walk (an empty entry).
using LeafDrive = std::function<std::optional<RenderFailure>(
    CascadeState& state, const std::string& leaf, const std::pair<std::string, std::string>& entry,
    bool is_entry)>;

// The choice list of one cascade call and what the call tells its caller about choices: how many
// choice points it met and how many alternatives each had; and whether the trail ended inside a
// run, which the runs of other ports may not then follow.
struct ChoiceRun {
    std::vector<std::uint64_t> choices;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> widths;
    bool open_at_end = false;
};

// Replays `trace` through the leaves of `leaves` and renders it. `system` keeps what the end of
// the replay writes into it. `defer_ambiguous` is set when a "<defer>" step meets more than one
// distinct pending deferred block. The leaves are explored with `exec_options`.
engine::ReplayResult cascade_main(const load::LoadedModel& program, model::ModelContext& system,
                                  LeafMaps leaves, std::span<const std::string> trace,
                                  bool& defer_ambiguous, ChoiceRun& choices, const LeafDrive& drive,
                                  const engine::CascadeOptions& options, std::FILE* debug_out,
                                  const exec::ExecOptions& exec_options = {},
                                  engine::ReplayResume* resume = nullptr);

// Resuming a replay of ever longer trails of one system (the trace check): `cascade_main` with
// `resume` keeps there where it stood after the last round whose outcome did not depend on how
// the trail goes on; this replays `trace` from the point kept, or gives none when that point
// cannot serve it (another model or switches, a trail that does not begin with the last one,
// a verdict in its new part), which the caller then replays whole.
std::optional<engine::ReplayResult>
resumed_cascade(model::ModelContext& system, std::span<const std::string> trace,
                bool& defer_ambiguous, ChoiceRun& choices, const LeafDrive& drive,
                const engine::CascadeOptions& options, std::FILE* debug_out,
                engine::ReplayResume& resume);

} // namespace corvane::replay::cascade
