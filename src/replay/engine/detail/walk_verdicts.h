#pragma once
// The verdict a walk step ends in: placed in the model's source and rendered as the last step of
// the replay, or refused with the fixed text of what could not be placed.
#include "exec/run.h"
#include "model/context.h"
#include "model/state_record.h"
#include "replay/records.h"
#include "replay/walk/graph.h"
#include "replay/walk/walk_records.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::replay::engine::detail {

// A placed verdict, before it is appended to the open step.
struct VerdictOutcome {
    std::string label;
    std::vector<std::string> lines; // the result's diagnostics
    std::vector<StateEntry> state;  // shown after the verdict
    std::optional<std::string> note;
    bool loop_marker = false; // only a "<livelock>" gets one
    bool match_end = false;
};

// The step being built from the walk step: its lines and trail labels so far.
struct OpenStep {
    std::vector<StepLine> lines;
    std::vector<std::string> trail;
};

// Where "<loop>" goes: after this many State lines (0: at the end) and at this trail position.
struct LoopMarker {
    std::size_t after_states = 0;
    std::size_t trail_pos = 0;
};
// The shortest repeating tail of the step's labelled events (dispatches carry no label), else
// the walker's own loop start; none when neither says where the loop begins.
std::optional<LoopMarker> loop_marker_position(std::span<const walk::WalkStep> events,
                                               std::optional<std::size_t> loop_start);

// The verdict appended to the open step (with the "<loop>" marker of a livelock), finished as the
// replay's last step.
RenderedStep finish_verdict_step(const VerdictOutcome& outcome, OpenStep open,
                                 std::span<const walk::WalkStep> events,
                                 std::optional<std::size_t> loop_start, bool started_at_defer);

// What a verdict dispatch is given.
struct VerdictInputs {
    const walk::WalkOutcome& step;
    const model::StateRecord& pre;
    const model::StateRecord& initial_state;
    const walk::RecordedGraph& graph;
    const exec::StepRecorder& recorded;
    std::span<const std::vector<StateEntry>> per_event_states;
    std::span<const std::string> trail;
    std::size_t cursor = 0;
    std::size_t event_end = 0;
    bool started_at_defer = false;
    const std::optional<std::string>& noncompliance_reply;
    std::span<const frontend::syntax::Decl> decls; // the model file's top-level declarations
    walk::WalkSlots& slots;
    // The arrivals shown whose events are still queued after the step's last hop.
    std::span<const walk::PortEvent> shown_queued = {};
};

// A result the dispatch writes itself: the one step to append, the labels and diagnostics.
struct DirectEnd {
    RenderedStep step;
    std::vector<std::string> labels;
    std::vector<std::string> diagnostics;
};
using VerdictEnd = std::variant<VerdictOutcome, DirectEnd, RenderFailure>;

// The first hop of the walk step that is an out event of its trigger's provides port that the
// port's interface does not send there (from its state `pre` before the step): the emit that
// breaks it.
std::optional<std::size_t> interface_breaking_emit(model::ModelContext& ctx,
                                                   std::span<const walk::WalkStep> hops,
                                                   const model::StateRecord& pre);

// The first out event the walk step sent on a provides port other than its trigger's that no
// optional or inevitable step of that port's interface sends (from its state `pre` before the
// step): the port never announced it.
std::optional<std::size_t> unannounced_trail_emit(model::ModelContext& ctx,
                                                  std::span<const walk::WalkStep> hops,
                                                  const model::StateRecord& pre);

// The verdict named by the walk step's marker. May add lines to `open`; leaves `ctx` in some
// state it restored.
VerdictEnd dispatch_walk_verdict(model::ModelContext& ctx, const VerdictInputs& in, OpenStep& open);

} // namespace corvane::replay::engine::detail
