#pragma once
// The texts of the verdicts a walk step can end in: an illegal action, a range error, an
// overflowing queue, and the deadlock that every successor of the last step runs into.
#include "exec/session.h"
#include "model/context.h"
#include "model/state_record.h"
#include "replay/records.h"
#include "replay/walk/graph.h"
#include "replay/walk/walk_records.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay::engine::detail {

// Copies of (port, event) of a label that splits.
std::optional<std::pair<std::string, std::string>> label_parts_owned(const model::ModelContext& ctx,
                                                                     std::string_view label);
// The location is not the unset one.
bool location_known(const frontend::syntax::SrcLoc& loc);
// Moves a port over the transition of its current interface state named `event` (an out event),
// with the values of the state it leads to; nothing when it has none.
void advance_port(model::ModelContext& ctx, std::string_view port, std::string_view event);

// The state to show after an illegal action and its "{location}: error: illegal" line. Leaves
// `post` restored in `ctx`, with the port of a dispatched or queued event moved over it.
struct VerdictText {
    std::vector<StateEntry> state;
    std::string line;
};
VerdictText render_verdict_text(model::ModelContext& ctx, const model::StateRecord& post,
                                std::span<const walk::WalkStep> events);

// The text between the first `prefix` of `text` and the next "'" after it.
std::optional<std::string> text_after_prefix(std::string_view text, std::string_view prefix);

// A range error shown on its variable: the state with the offending value, the error line and
// the diagnostics (the error line, then where the name and its type are declared). `report` is
// the error of the run that ended where the walk stopped; none gives empty texts. The type's
// note looks for a range type among the model file's top-level `decls`. Leaves `state` restored
// in `ctx`.
struct RangeErrorText {
    std::vector<StateEntry> state;
    std::string line;
    std::vector<std::string> diagnostics;
};
RangeErrorText render_range_error(model::ModelContext& ctx, const exec::RangeErrorReport* report,
                                  const model::StateRecord& state,
                                  std::span<const frontend::syntax::Decl> decls);

// "{location}: error: queue-full in component {name}" at the emission that overflowed a port's
// queue in the step ending with `events`, given the queues before the step; none when the step
// does not say which.
std::optional<std::string> render_queue_full(const model::ModelContext& ctx,
                                             std::span<const walk::WalkStep> events,
                                             std::span<const model::PortQueue> queues);

// The instance path the model's own verdict texts name: its first instance's path joined with
// "." ("sut" for a component).
std::string component_instance_name(const model::ModelContext& ctx);

// When every stored successor of the exploration (its root aside, in ascending state id) is a
// deadlock: the step of the first one's verdict, shown in `start`, and its diagnostics. The
// verdict mode is strict while the successors are judged and is always put back.
std::optional<std::pair<RenderedStep, std::vector<std::string>>>
end_of_trace_diagnostics(model::ModelContext& ctx, const walk::ExploredGraph& exploration,
                         const model::StateRecord& start);

} // namespace corvane::replay::engine::detail
