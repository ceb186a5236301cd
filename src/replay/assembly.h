#pragma once
// The result of a component replay packed from what the engine has rendered so far.
#include "model/context.h"
#include "replay/records.h"

#include <string>
#include <vector>

namespace corvane::replay {

// Copies of the lifelines and the start state, the steps taken out of `steps` (left empty),
// the model's input labels, no eligible labels, the diagnostics taken over, no tail texts.
RenderedTrace engine_step_labels(const model::ModelContext& ctx,
                                 const std::vector<Lifeline>& lifelines,
                                 const std::vector<StateEntry>& start_state,
                                 std::vector<RenderedStep>& steps,
                                 std::vector<std::string> diagnostics);

// A trace of the one step `step`: the lists given, taken over; no tail texts.
RenderedTrace single_step_trace(std::vector<Lifeline> header, std::vector<StateEntry> start_state,
                                RenderedStep step, std::vector<std::string> labels,
                                std::vector<std::string> eligible,
                                std::vector<std::string> diagnostics);

} // namespace corvane::replay
