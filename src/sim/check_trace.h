#pragma once
// The trace check: a golden trace plays the user of the interactive engine. Each turn hands the
// next environment choice to the engine, replays the prefix on a fresh copy of the prepared
// context, extended by the model's own reactions, and prints the simulate text as it grows;
// verdict markers at the end of the trace must be concluded by the engine itself. A turn's
// replay (of a component, or of a system through several leaves) starts where the last turn's
// stood before it first read that turn's end, so a run costs what one replay of the whole trace
// does, and prints the same.
#include "load/loader.h"
#include "model/context.h"
#include "replay/engine/engine.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

// A marker in angle brackets other than the deferral markers: what a trace may claim at its end.
bool is_verdict_marker(std::string_view entry);

// 0 when the run went through, 2 when a replay of the prefix failed, 3 when a claimed verdict is
// not concluded. `ctx` is never changed; every turn works on a copy.
int check_trace(const load::LoadedModel& model, const model::ModelContext& ctx,
                std::vector<std::string> entries, replay::engine::ReplaySession& rs,
                std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace corvane::sim
