/*
 * Packs rendered steps, lifelines and state entries into one `RenderedTrace`. One function serves
 * a replay in progress, copying what the caller still holds and draining its step list; the other
 * takes its parts by value and moves them in around a single step.
 */
#include "replay/assembly.h"

#include "replay/verdicts.h"

#include <utility>

namespace corvane::replay {

RenderedTrace engine_step_labels(const model::ModelContext& ctx,
                                 const std::vector<Lifeline>& lifelines,
                                 const std::vector<StateEntry>& start_state,
                                 std::vector<RenderedStep>& steps,
                                 std::vector<std::string> diagnostics) {
    RenderedTrace trace;
    trace.header = lifelines;
    trace.start_state = start_state;
    // Leaves the caller's vector empty, so steps gathered in it afterwards do not repeat those
    // already in this trace.
    trace.steps = std::exchange(steps, {});
    trace.labels = port_event_labels(ctx);
    trace.diagnostics = std::move(diagnostics);
    return trace;
}

RenderedTrace single_step_trace(std::vector<Lifeline> header, std::vector<StateEntry> start_state,
                                RenderedStep step, std::vector<std::string> labels,
                                std::vector<std::string> eligible,
                                std::vector<std::string> diagnostics) {
    RenderedTrace trace;
    trace.header = std::move(header);
    trace.start_state = std::move(start_state);
    trace.steps.push_back(std::move(step));
    trace.labels = std::move(labels);
    trace.eligible = std::move(eligible);
    trace.diagnostics = std::move(diagnostics);
    return trace;
}

} // namespace corvane::replay
