#pragma once
// The system's state line built from the cascade state, the parked-event record and the event
// texts of the cascade log.
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"
#include "replay/visible_state.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::cascade::detail {

// A leaf's step as the system's lines write it, "sut.{leaf}.{port}.{event}", and the leaf's
// queue, "sut.{leaf}".
std::string leaf_step_label(std::string_view leaf, std::string_view port, std::string_view event);
std::string leaf_queue_label(std::string_view leaf);

// Appends an event of `kind` to the cascade's log, stamped with the number of records so far.
// Notes `event` for the queue display, and keeps it in the log when the log is kept.
void add_cascade_event(CascadeState& state, CascadeEvent event);

void log_cascade_event(CascadeState& state, CascadeEvent::Kind kind, const std::string& leaf,
                       const std::string& port = {}, std::vector<StateVar> vars = {});

// Parks (port, event) in the leaf's queue and logs a `Park` of it with `vars`, the port's
// variables at that moment.
void cascade_record_event(CascadeState& state, const std::string& leaf, const std::string& port,
                          const std::string& event, std::vector<StateVar> vars = {});

// Hands the leaf's oldest parked event to its handler: logs a `Dispatch`, writes the two half
// arrows out of the leaf's queue, and drops the oldest parked pair (if any).
void cascade_dispatch_event(CascadeState& state, const std::string& leaf, const std::string& port,
                            const std::string& event);

// The state line of the whole system: one entry per lifeline path, in order.
std::vector<StateEntry> cascade_state_snapshot(const CascadeState& state);

// `entries` as a state line holds them: the copy an earlier state line of the same state holds,
// or a new one, kept for the state lines to come.
SharedState shared_snapshot(CascadeState& state, std::vector<StateEntry> entries);

// Appends the system's state line to `records`.
void push_snapshot_record(CascadeState& state);

// The leaf's visible state becomes `visible`; then the system's state line is appended.
void store_leaf_state(CascadeState& state, const std::string& leaf,
                      std::vector<StateEntry> visible);

// The state of the last state line of `records` (sharing its copy); empty when there is none.
SharedState last_snapshot_record(std::span<const StepRecord> records);
SharedState last_snapshot_record(const StepRecords& records);

// The variables of the first single-segment entry `segment` of a visible state; empty when there
// is none.
std::vector<StateVar> view_entry_vars(std::span<const StateEntry> view, std::string_view segment);

// The variables of the single-segment entry `segment` of the leaf's visible state; empty when
// the leaf or the entry is missing.
std::vector<StateVar> leaf_entry_vars(const std::map<std::string, std::vector<StateEntry>>& visible,
                                      std::string_view leaf, std::string_view segment);

// A state variable as a record in the debug form: Binding { name: "x", value: "1" }.
void append_state_var_debug(std::string& out, const StateVar& v);

// The event's text in the log: "Park(a.p)", "RtcClose(a) [...]", "RoundClose", ...
std::string cascade_event_text(const CascadeEvent& event);

} // namespace corvane::replay::cascade::detail
