#pragma once
// The verdicts that explain a walk stuck on a trail event: a queue that the model's own silent
// steps overflow, out events after a flush that no single interface transition allows, and a
// provides call the component answers otherwise than its interface. Each gives the steps to
// append and the diagnostics, or nothing.
#include "exec/session.h"
#include "model/context.h"
#include "model/state_record.h"
#include "replay/records.h"
#include "replay/walk/walk_records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay::engine::detail {

struct StuckInputs {
    std::span<const std::string> trail;
    std::size_t cursor = 0;
    std::size_t event_end = 0;
    const model::StateRecord& current;
    // The arrivals the replay showed whose events are still queued.
    std::span<const walk::PortEvent> shown_queued = {};
};

struct StuckVerdict {
    std::vector<RenderedStep> steps; // appended to the replay's
    std::vector<std::string> diagnostics;
};

// The state the model reaches by its only silent step, repeated until an exploration offers
// "<queue-full>" (`offered`) or `bound` steps were taken; none when a step is ambiguous or
// missing, or leaves the stored states. `explorations` counts the explorations made.
struct SilentRun {
    model::StateRecord state;
    bool offered = false;
};
std::optional<SilentRun> silent_run_to_queue_full(exec::Session& session, model::ModelContext& ctx,
                                                  model::StateRecord state, unsigned bound,
                                                  unsigned* explorations = nullptr);

// A queue that an external port's own step overflows in the state `ctx` holds: the first
// external port, in order, that can send by itself, judged by its first spontaneous transition;
// with `every_port`, the first port, in order, that has overflowed its queue already, or whose
// some spontaneous transition sends more events than its queue has room for. The error line,
// located at the first event that does not fit in the port's modal arm, and the state to show:
// the port at the transition's target, the events of the step that fit queued. Leaves `ctx` in
// that state.
struct ExternalOverflow {
    std::string line;
    std::vector<StateEntry> state;
};
// The events queued before the step are shown as far as the replay showed them arrive
// (`shown`).
std::optional<ExternalOverflow> external_overflow(model::ModelContext& ctx, bool every_port,
                                                  std::span<const walk::PortEvent> shown = {});

// The queue-full of `external_overflow`, after the model's own silent steps (at most 64
// explorations): "<queue-full>". Leaves `ctx` in `current`.
std::optional<StuckVerdict> try_queue_full_verdict(exec::Session& session, model::ModelContext& ctx,
                                                   const StuckInputs& in,
                                                   unsigned* explorations = nullptr,
                                                   bool every_port = false);

// After a stuck "<flush>" entry: two or more out events of one provides port in the rest of the
// trail that one spontaneous transition of its interface sends in that order.
std::optional<StuckVerdict> try_flush_noncompliance(model::ModelContext& ctx,
                                                    const StuckInputs& in);

// A provides call its interface accepts, answered by an event arriving on a requires port: what
// the interface expected instead.
std::optional<StuckVerdict> try_provides_call_noncompliance(model::ModelContext& ctx,
                                                            const StuckInputs& in);

// ---- lookups of the verdicts above ----

// The locations of the interface arms triggered by `event`, in arm order.
std::vector<frontend::syntax::SrcLoc> find_event_clause_locs(std::string_view event,
                                                             std::span<const model::PortArm> arms);
// The n-th call of `event` (n: how often `labels` hold it) in the first arm that has one.
std::optional<frontend::syntax::SrcLoc> find_clause_call_loc(std::span<const model::PortArm> arms,
                                                             std::span<const std::string> labels,
                                                             std::string_view event);

} // namespace corvane::replay::engine::detail
