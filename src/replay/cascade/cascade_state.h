#pragma once
// The state of one replay of a system trace through the system's behavioural leaves: what the
// rounds have rendered so far, the leaves' contexts and states, the routes between leaf ports,
// each leaf's current run, its parked queue events, the event log, and how the replay is to end.
// The cascade owns it for one call; the multi-leaf driver reads and writes it through a mutable
// reference. Every map is ordered bytewise by its key, so every walk over one is the same on
// every run (leaf paths, then (leaf path, port) for routes).
#include "exec/session.h"
#include "lib/failure.h"
#include "lib/slab_allocator.h"
#include "model/context.h"
#include "model/state_record.h"
#include "replay/cascade/driver_state.h"
#include "replay/engine/leaf_verdict.h"
#include "replay/records.h"
#include "replay/visible_state.h"
#include "replay/walk/walk_records.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::replay::cascade {

// One rendered line of the system trace (a half arrow, a marker text or a state snapshot).
using StepRecord = StepLine;
// The records of a replay: filled at the back, emptied from the front by the cut into steps.
using StepRecords = std::deque<StepRecord, lib::SlabAllocator<StepRecord>>;
// One recorded step of a leaf's run to completion (target = `node`, marker = `completion`).
using RtcStep = walk::WalkStep;

// Where a leaf port leads inside the cascade: to a port of another leaf, or out of the set of
// leaves under the name the cascade knows the outer end by.
struct Route {
    struct Leaf {
        std::string inst;
        std::string inner_port;
        friend bool operator==(const Leaf&, const Leaf&) = default;
    };
    struct External {
        std::string outer_port;
        friend bool operator==(const External&, const External&) = default;
    };
    std::variant<Leaf, External> to;

    const Leaf* leaf() const { return std::get_if<Leaf>(&to); }
    const External* external() const { return std::get_if<External>(&to); }
    friend bool operator==(const Route&, const Route&) = default;
};

// (leaf path, port name).
using RouteKey = std::pair<std::string, std::string>;
using RouteMap = std::map<RouteKey, Route>;
// Outer port -> (leaf path, inner port).
using OuterPortMap = std::map<std::string, std::pair<std::string, std::string>>;

// What the system driver prepares for one cascade call; the cascade takes it over.
struct LeafMaps {
    std::map<std::string, model::ModelContext> leaf_contexts;
    std::map<std::string, model::StateRecord> leaf_states;
    RouteMap routes;
    OuterPortMap outer_ports;
};

// One entry of the cascade event log. `step` is the number of `records` when it was recorded.
// Which payload fields a kind uses: Park, CallOut, Return, Emit: leaf, port, vars; Dispatch:
// leaf, port; RtcClose: leaf, provides_out, port_states; QClear: leaf; RoundClose: none.
struct CascadeEvent {
    enum class Kind : std::uint8_t {
        Park,
        Dispatch,
        CallOut,
        Return,
        Emit,
        RtcClose,
        RoundClose,
        QClear
    };
    std::uint64_t step = 0;
    Kind kind = Kind::RoundClose;
    std::string leaf;
    std::string port;
    std::vector<StateVar> vars;
    bool provides_out = false;
    std::vector<std::pair<std::string, std::vector<StateVar>>> port_states;
    friend bool operator==(const CascadeEvent&, const CascadeEvent&) = default;
};

// A leaf run that waits for what another leaf gives during a call (the leaf runs define it);
// never changed once made, so that copies of a walk share it.
struct WaitingRun;

// The hops of a leaf's current run and how far the trace has consumed them.
struct LeafWalk {
    std::vector<RtcStep> hops;
    // The trace position each hop consumed, parallel to `hops`; absent for a hop the leaf run
    // did not match against the leaf's trace.
    std::vector<std::optional<std::int64_t>> hop_positions;
    // The leaf's visible state after each hop (may be shorter than `hops`).
    std::vector<std::vector<StateEntry>> hop_states;
    model::StateRecord end_state;
    model::StateRecord start_state;
    // Index of the next hop the trace has not consumed; exhausted when not below `hops.size()`.
    std::uint64_t pos = 0;
    // Set when the run stops after its last hop where it waits for what the leaf it calls gives
    // (its reply, or an out event first): that event takes the run on (`take_peer_event`).
    std::shared_ptr<const WaitingRun> waiting;
};

// A leaf's labels of the system trace (those on its outer ports), in order, with their positions
// in the trace.
struct LeafTraceLabels {
    std::vector<std::string> labels;
    std::vector<std::uint64_t> positions;
    // The labels at or after trace position `cursor`, and their positions.
    std::span<const std::string> from(std::uint64_t cursor) const;
    std::span<const std::uint64_t> positions_from(std::uint64_t cursor) const;
};

// A verdict a leaf reached that ends the replay: its state at the verdict edge and its hops.
struct LeafVerdict {
    std::string leaf;
    std::string label;
    model::StateRecord state;
    std::vector<RtcStep> chain;
    // The node of the leaf's explored graph the verdict's edge leaves.
    walk::NodeId node = 0;
    // Where and how the leaf alone would show it, for the verdicts the replay engine words.
    std::optional<engine::LeafRunVerdict> worded;
    // A queue overflow's event was parked in the leaf's queue on its way (a device's at rest
    // never was).
    bool overflow_parked = true;
};

// A rollback point: the event taken from the leaf's parked list, and how many `records` and
// `trail` entries there were then.
struct Checkpoint {
    std::string leaf;
    std::string port;
    std::uint64_t records = 0;
    std::uint64_t trail = 0;
    std::string event;
};

// An illegal hit the driver found.
struct VerdictHit {
    std::string leaf;
    std::string port;
    std::string event;
};

// The driver's request to end after the current round: the verdict text and the eligible list.
struct EndRequest {
    std::string text;
    std::vector<std::string> labels;
};

// The interpreter sessions the leaves' explorations run in, one per leaf, made on first use. A
// session is never shared: a copy of the cascade state starts without any and makes its own.
class LeafSessions {
  public:
    LeafSessions() = default;
    LeafSessions(const LeafSessions&) {}
    LeafSessions& operator=(const LeafSessions& other) {
        if (this != &other)
            sessions_.clear();
        return *this;
    }
    LeafSessions(LeafSessions&&) noexcept = default;
    LeafSessions& operator=(LeafSessions&&) noexcept = default;
    ~LeafSessions() = default;

    std::map<std::string, exec::Session>& map() { return sessions_; }

  private:
    std::map<std::string, exec::Session> sessions_;
};

struct CascadeState {
    // The lifelines whose state a snapshot shows, in lifeline order.
    std::vector<std::vector<std::string>> lifeline_paths;
    // Everything rendered so far, in order. A deque in slabs: at the end the records are cut
    // into steps, and the cut gives back each slab it has moved out, for the steps' lines to use,
    // so that a long replay never holds its lines twice.
    StepRecords records;
    // Every distinct state the state lines have shown, by the hash of its entries
    // (`shared_snapshot`): a replay comes back to the same few states again and again, and all
    // the state lines of one state hold one copy of it.
    std::unordered_multimap<std::uint64_t, SharedState> distinct_states;
    // The trace labels and markers consumed in the current round.
    std::vector<std::string> trail;
    // One leaf path per pending deferred block; changed only through `set_pending_count`.
    std::vector<std::string> pending_defers;
    // Leaf paths waiting for a run in the current round.
    std::deque<std::string> leaf_queue;
    // The event log, kept only when it is to be printed (`keep_event_log`); the queue display
    // reads the parks and queue clears of the log from `event_marks`.
    std::vector<CascadeEvent> events;
    bool keep_event_log = true;
    // A `Park` or `QClear` event: its step, and `floor`, the least step of it and of every
    // event after it, of any kind. The queue display counts the recent events back from the end
    // of the log up to the first one no later than the last state line: those whose floor is
    // later. The other kinds are not kept: on a long replay they were most of the marks.
    struct EventMark {
        std::uint64_t step = 0;
        std::uint64_t floor = 0;
        CascadeEvent::Kind kind = CascadeEvent::Kind::Park;
        std::uint32_t leaf = 0; // into `event_leaves`
    };
    // A deque: it grows by the run's length, and a vector's doubling would hold up to twice that.
    std::deque<EventMark> event_marks;
    std::vector<std::string> event_leaves;
    // Fields that only the multi-leaf driver gives a meaning to.
    DriverState driver;
    // The verdict a leaf's current run ends in, from the run's start; it becomes the replay's
    // `end_verdict` once the display has shown that run to its end.
    std::map<std::string, LeafVerdict> run_verdicts;
    std::optional<LeafVerdict> end_verdict;
    std::optional<Checkpoint> checkpoint;
    std::optional<std::string> checkpoint_text;
    std::optional<std::string> hit_text;
    std::optional<VerdictHit> verdict_hit;
    std::optional<EndRequest> end_request;
    std::map<std::string, model::ModelContext> leaf_contexts;
    // The states the leaves' next runs start from.
    std::map<std::string, model::StateRecord> leaf_states;
    RouteMap routes;
    OuterPortMap outer_ports;
    // The model file's top-level declarations (the caller's), which some verdict texts cite.
    std::span<const frontend::syntax::Decl> decls;
    // The trace entries after a leading "(state ...)" entry (the caller's, which outlive the
    // replay).
    std::span<const std::string> trace;
    // One past the furthest entry of `trace` the replay has read so far, or `trace.size() + 1`
    // once a read found its end: while it is at most the trace's size, a longer trace that
    // begins with this one is replayed alike up to here. Noted through `trace_has` and
    // `trace_at`, and by the leaf runs for their part of the trace.
    mutable std::uint64_t trace_reach = 0;
    // The caller's choice list, and the counter and widths it shares with the caller.
    std::vector<std::uint64_t> choices;
    std::uint64_t* choice_count = nullptr;
    std::vector<std::uint64_t>* choice_widths = nullptr;
    // The state captured after each leaf's latest run.
    std::map<std::string, model::StateRecord> latest_states;
    // Each leaf's visible state as last computed.
    std::map<std::string, std::vector<StateEntry>> leaf_visible;
    std::map<std::string, LeafWalk> walks;
    // Events waiting in a leaf's queue, (port, event), oldest first.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> parked;
    // The events each leaf's next run works off before anything else, (port, event), in order: its
    // initial pending list, handed to the leaf's exploration once and then dropped.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> pending_external;
    // Entries of `trace` consumed.
    std::uint64_t cursor = 0;
    // The verdict the trail claims after its events, if any.
    std::optional<std::string> claim;
    // Each leaf's part of `trace`, found on the leaf's first run: a run takes it from the cursor
    // on instead of sifting the rest of the trace again (which made a trace's replay quadratic).
    std::map<std::string, LeafTraceLabels> leaf_traces;
    // Made with `exec_options`, the options of the replay the cascade serves.
    LeafSessions leaf_sessions;
    exec::ExecOptions exec_options;
    // The context's `defer_any_order`: the driver enumerates choice lists under it.
    bool defer_lookahead = false;
    // The context's `extend_mode` is 1.
    bool quiet_mode = false;
};

// The replay has read entry `position` of the trace, or its end when that is the trace's size.
inline void note_trace_read(const CascadeState& state, std::uint64_t position) {
    state.trace_reach = std::max(state.trace_reach, position + 1);
}

// Whether the trace holds entry `position` (which reads it, or the trace's end).
inline bool trace_has(const CascadeState& state, std::uint64_t position) {
    note_trace_read(state, position);
    return position < state.trace.size();
}

// Entry `position` of the trace, read.
inline const std::string& trace_at(const CascadeState& state, std::uint64_t position) {
    note_trace_read(state, position);
    return state.trace[position];
}

// The entry of `key`, which the cascade's construction guarantees; a missing one is a broken
// invariant that ends the process.
template <class Map> auto& required_entry(Map& map, const typename Map::key_type& key) {
    auto it = map.find(key);
    if (it == map.end())
        lib::internal_error("no entry found for key");
    return it->second;
}

} // namespace corvane::replay::cascade
