#pragma once
// The records of one walk of the trace walker: the hops it takes, its state while it walks, its
// outcome, and the comparisons the branch choice makes between outcomes. Also the snapshot
// lookup of a node, three small queries on the model that the walker, the engine and the queue
// display share, and the two per-thread slots through which a walk leaves texts for the engine.
#include "model/context.h"
#include "model/state_record.h"
#include "replay/records.h"
#include "replay/walk/graph.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::replay::walk {

// How a hop moved: a plain trace label, an event entering a component queue, a queued event
// taken from its queue and handled, or a flush.
struct StepKind {
    struct Observable {
        friend bool operator==(const Observable&, const Observable&) = default;
    };
    struct QueueIn {
        // Put there by a silent step of the model's own (an external port's event inside a
        // run): no trail label stands for it.
        bool silent = false;
        friend bool operator==(const QueueIn&, const QueueIn&) = default;
    };
    struct QueueDispatch {
        std::string port;
        std::string event;
        friend bool operator==(const QueueDispatch&, const QueueDispatch&) = default;
    };
    struct Flush {
        friend bool operator==(const Flush&, const Flush&) = default;
    };
    std::variant<Observable, QueueIn, QueueDispatch, Flush> v;

    static StepKind observable() { return {Observable{}}; }
    static StepKind queue_in() { return {QueueIn{}}; }
    static StepKind silent_arrival() { return {QueueIn{true}}; }
    static StepKind dispatch(std::string port, std::string event) {
        return {QueueDispatch{std::move(port), std::move(event)}};
    }
    static StepKind flush() { return {Flush{}}; }
    bool is_observable() const { return std::holds_alternative<Observable>(v); }
    bool is_queue_in() const { return std::holds_alternative<QueueIn>(v); }
    bool is_silent_arrival() const {
        const QueueIn* q = std::get_if<QueueIn>(&v);
        return q && q->silent;
    }
    const QueueDispatch* as_dispatch() const { return std::get_if<QueueDispatch>(&v); }
    friend bool operator==(const StepKind&, const StepKind&) = default;
};
// "Observable", "QueueIn", "Flush", or QueueDispatch { port: "p", event: "e" }.
std::string step_kind_debug(const StepKind& kind);

// Whether the model's silent steps may put an external port's event into its queue, which the
// replay shows as an arrival: a component with an external port.
bool shows_silent_arrivals(const model::ModelCore& core);

// One hop of a walk; the leaf runs' step record is the same (target = node, marker =
// completion).
struct WalkStep {
    std::string label;
    model::StateRecord state;
    StepKind kind;
    NodeId node = 0;
    // Taken after the trace ran out, to complete the run.
    bool completion = false;
};
// Same label and kind (with its port and event); `state`, `node` and `completion` aside.
bool steps_alike(const WalkStep& a, const WalkStep& b);
// Alike, with equal states.
bool steps_equal(const WalkStep& a, const WalkStep& b);

// The state of one walk, moved from pass to pass and copied into every branch.
struct WalkState {
    std::vector<WalkStep> hops;
    model::StateRecord state;
    std::vector<PortEvent> spq; // queued while an obligation was open, in arrival order
    std::vector<PortEvent> qp;  // queued and not yet dispatched, in arrival order
    std::unordered_set<NodeId> visited_silent;
    std::size_t consumed = 0;
    NodeId current = 0;
    // Where the trail stands: the walk's start, the target of its last hop, or of the last modal
    // step the trail names.
    NodeId stands = 0;
    // The edgeless dispatches of node `edgeless_node` already taken.
    NodeId edgeless_node = 0;
    std::size_t edgeless_taken = 0;
    bool sp_open = false;
    bool prefer_tau = false;
    bool flush_label_edges = false;
    bool resume_requires_call = false;
    // The verdict the trail claims after the walk's last trace label.
    std::optional<std::string> claimed_verdict;
    // The walks that let a silent step come first are kept without a claim too.
    bool collect_ways = false;
};

// The result of a walk: it stopped at a boundary or in a livelock, or it failed.
struct WalkOutcome {
    enum class End : std::uint8_t { Boundary, Livelock };
    End end = End::Boundary;
    std::vector<WalkStep> hops;
    model::StateRecord state;
    std::optional<std::vector<std::string>> eligible;
    std::optional<std::string> marker;
    std::size_t consumed = 0;
    bool sp_open = false;
    std::size_t loop_start = 0; // Livelock only: hops taken when the revisited node was entered
    // The node the walk ended at (absent for an outcome no walk built).
    std::optional<NodeId> stop;
    std::optional<RenderFailure> failure;
    // Where the trail claims a verdict after its last label: the walks that let a silent step of
    // the model's own come before a trace label the walk took at once (the engine may follow one
    // of them to reach that verdict).
    std::vector<std::shared_ptr<const WalkOutcome>> raced;
    // A raced walk kept only because the direct walk misses the trail's claim: the engine
    // tries a silent step at rest before it.
    bool after_missed_claim = false;
    // The walk took a trace label at once where a silent step of the model's own could have come
    // first: a trail that fails later may have needed that step.
    bool raced_past = false;

    bool failed() const { return failure.has_value(); }
    static WalkOutcome fail(RenderFailure f) {
        WalkOutcome o;
        o.failure = std::move(f);
        return o;
    }
};
// "<match>" or a text beginning "<match:flush>".
bool is_match_marker(const std::optional<std::string>& marker);
// Same consumed, sp_open, eligible, marker, state and pairwise equal hops; the end variant and
// loop_start aside. Both must be walks that did not fail.
bool outcomes_identical(const WalkOutcome& a, const WalkOutcome& b);

// The node's record in `overrides`, else in the graph's snapshots, else `current`.
const model::StateRecord& node_snapshot(const ExploredGraph& graph, const NodeStates& overrides,
                                        NodeId node, const model::StateRecord& current);

// The two slots through which a walk leaves texts for the replay engine: the verdict lines of
// a forking reply, and the label text the engine falls back on. The replay owns one pair and
// hands it to every walk it runs (never shared between threads); a set replaces, a take reads
// and empties.
class WalkSlots {
  public:
    void set_messages(std::optional<std::vector<std::string>> messages) {
        messages_ = std::move(messages);
    }
    std::optional<std::vector<std::string>> take_messages() { return std::exchange(messages_, {}); }
    void set_label(std::optional<std::string> label) { label_ = std::move(label); }
    std::optional<std::string> take_label() { return std::exchange(label_, {}); }

  private:
    std::optional<std::vector<std::string>> messages_;
    std::optional<std::string> label_;
};

// The model's handlers: those of the first instance (an internal error when it has none).
std::span<const model::HandlerArm> model_handlers(const model::ModelContext& ctx);

// Some handler triggered by `trigger` calls `call` (a two-segment name) anywhere in its body.
bool handler_calls_event(const model::ModelContext& ctx, const PortEvent& trigger,
                         std::string_view call_port, std::string_view call_event);

// On a requires port: 1 for an in event of the label's name, 0 for an out event, -1 for a name
// the interface lacks; 0 for a provides port, an unknown port or a label that does not split.
int requires_event_direction(const model::ModelContext& ctx, std::string_view label);

// The event names of the Observable hops that are out events on provides port `port`, in hop
// order: what the component sent on that port during the walk.
std::vector<std::string> trace_labels_resolved(const model::ModelContext& ctx,
                                               std::span<const WalkStep> hops,
                                               std::string_view port);

// Hop i is an Observable out event on a provides port, and a later Observable hop is an out
// event on the same provides port.
bool provides_out_port_ahead(const model::ModelContext& ctx, std::span<const WalkStep> hops,
                             std::size_t i);

} // namespace corvane::replay::walk
