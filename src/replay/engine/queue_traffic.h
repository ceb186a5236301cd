#pragma once
// The queue traffic of one walk step as the rendered trace shows it: the visible state after
// each hop, where a rendered step ends, and whether queued events outlive the step. The replay
// engine renders its walk steps with it, the system cascade the runs of its leaves.
#include "exec/run.h"
#include "model/context.h"
#include "model/state_record.h"
#include "replay/records.h"
#include "replay/walk/walk_records.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::replay::engine {

// The caller's choices for one display run.
struct QueueDisplayOptions {
    // A queued arrival of one of these events closes a rendered step.
    std::vector<walk::PortEvent> break_events;
    // (requires port, interface state) shown until the port's first reply.
    std::vector<std::pair<std::string, std::uint32_t>> held_port_states;
    // Variables shown with these values.
    std::vector<std::pair<std::string, model::ModelValue>> value_overrides;
    bool settle_provides = false;
    bool leaf_run = false;
    // The last hop shows every event still queued: the trail ends there, and no later state
    // line would show the ones that arrived last.
    bool whole_queue_at_end = false;
    // The arrivals shown in earlier steps whose events are still queued when this one begins.
    std::vector<walk::PortEvent> queued_at_start;
};

struct QueueTraffic {
    std::vector<std::vector<StateEntry>> visible_states; // one per hop
    std::vector<bool> step_breaks;                       // one per hop
    // Queued events other than arrivals already shown outlive the step.
    bool queue_pending = false;
    // One per hop: the delivery label of an arrival shown before, which shows nothing more.
    std::vector<bool> shown_before;
    // The shown arrivals still queued after the last hop, in arrival order.
    std::vector<walk::PortEvent> shown_left;
    // The last hop shows more of the queue than it would where the trail goes on.
    bool whole_queue_shown = false;
};

// Runs the display over the hops of `walk`, from `start`. `q_debug` (null: off) receives the
// "[q]" lines of a dispatch order mismatch. The context holds what the last hop wrote.
std::variant<QueueTraffic, RenderFailure>
render_queue_traffic(model::ModelContext& ctx, const walk::WalkOutcome& walk,
                     const exec::StepRecorder& checkpoints, const model::StateRecord& start,
                     const QueueDisplayOptions& options, bool check_queue_order,
                     std::FILE* q_debug);

} // namespace corvane::replay::engine
