#pragma once
// The entry of a system's replay: the system flattened into its behavioural leaves and replayed
// by their number (none: the passthrough of the outer provides ports; one: the leaf replayed as
// a component and projected back; several: the cascade, with routes between the leaves, and,
// under `defer_any_order`, every order of deferred blocks until one replays).
#include "compose/flatten.h"
#include "load/loader.h"
#include "model/build.h"
#include "model/context.h"
#include "replay/cascade/cascade_main.h"
#include "replay/engine/engine.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::replay::cascade {

// With `resume`, a replay through several leaves starts where the last one on a shorter trail
// stood (see `resumed_cascade`).
engine::ReplayResult
cascade_system_leaves(engine::ReplaySession& rs, const load::LoadedModel& program,
                      model::ModelContext& system, std::span<const std::string> trace,
                      const engine::SystemReplayOptions& options, const LeafDrive& drive,
                      engine::ReplayResume* resume = nullptr);

// The leaf maps of a system with several leaves: a copy of every leaf context (with the
// system's run switches), its starting state, the routes (a port bound to a component without
// behaviour goes out under "sut.{instance}.{port}", an injected one to a leaf providing its
// interface), the outer ports. Refused when a component without behaviour is bound straight to
// an outer port. `inj_debug` writes the "inj-dbg:" lines of every such route to `debug_out`.
std::variant<LeafMaps, RenderFailure> prepare_leaf_maps(const model::ModelContext& system,
                                                        const compose::FlatSystem& flat,
                                                        bool inj_debug, std::FILE* debug_out);

// The next choice list of the deferred-order enumeration: the last digit that can still grow
// (below its width; 0 beyond the widths) grows and the list ends there. False when none can.
bool advance_choice_odometer(std::vector<std::uint64_t>& choices,
                             const std::vector<std::uint64_t>& widths);

// At most this many cascade runs try orders of deferred blocks for one replay.
inline constexpr std::uint64_t kMaxDeferOrderRuns = 4097;

// Runs `run` (one cascade call on fresh copies) first with no choices, then, while it fails,
// with every further choice list up to `kMaxDeferOrderRuns` runs; the first success, else the
// first failure (rewritten as a defer-order artifact when its run met an ambiguous "<defer>").
engine::ReplayResult
enumerate_defer_orders(const std::function<engine::ReplayResult(ChoiceRun&, bool&)>& run);

// The failure of a run that discharged deferred blocks in an order the trace did not take.
RenderFailure defer_order_rewrite(const RenderFailure& failure);

} // namespace corvane::replay::cascade
