#pragma once
// The one door into a replay: a component's or an interface's trail replays through the engine,
// a system's through its behavioural leaves, each with the engine's reachability trial.
#include "load/loader.h"
#include "model/context.h"
#include "replay/engine/engine.h"

#include <span>
#include <string>

namespace corvane::replay::cascade {

// `ctx` keeps what the end of the replay writes into it; a system's replay reads its switches
// from `rs.system`. A condition that stops the run inside (a handler's state explosion, calls
// nested too deep) comes back as a failure marked `ends_run`, and `ctx` is then left as the stop
// found it. With `resume`, a component's replay, or a system's through several leaves, starts
// where the last one on a shorter trail left it.
engine::ReplayResult render_trace_entry(engine::ReplaySession& rs, const load::LoadedModel& model,
                                        model::ModelContext& ctx,
                                        std::span<const std::string> trail,
                                        engine::ReplayResume* resume = nullptr);

// The replay stopped where the arms of a leaf's choice part and the trail does not tell them
// apart (yet: a longer trail may).
bool parts_at_a_leaf_choice(const RenderFailure& failure);

} // namespace corvane::replay::cascade
