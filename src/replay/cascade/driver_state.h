#pragma once
// The members of the cascade state that only the multi-leaf driver gives a meaning to; the
// cascade creates them empty and empties the round's scratch at every round close.
#include "replay/visible_state.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::replay::cascade {

// A reply on a requires port that a leaf run chose without evidence from the trace: the leaf,
// the port, and the port's interface variables at the port's interface state then.
struct ReturnChoice {
    std::string leaf;
    std::string port;
    std::vector<StateVar> bindings;
    friend bool operator==(const ReturnChoice&, const ReturnChoice&) = default;
};

// The run to completion a queue dispatch opened and the trace has not confirmed yet: the
// number of `records` and `trail` entries when it opened.
struct OpenRtc {
    std::string leaf;
    std::string port;
    std::uint64_t entry_start = 0;
    std::uint64_t matched_start = 0;
    std::string event;
    friend bool operator==(const OpenRtc&, const OpenRtc&) = default;
};

// An event of a leaf's port: (leaf, port, event).
struct LeafPortEvent {
    std::string leaf;
    std::string port;
    std::string event;
    friend bool operator==(const LeafPortEvent&, const LeafPortEvent&) = default;
};

// A leaf whose run stopped at an observable choice the trace has not decided yet, with the
// distinct labels of the open arms; no other leaf moves while it is set.
struct OnlyLeaf {
    std::string leaf;
    std::vector<std::string> labels;
    friend bool operator==(const OnlyLeaf&, const OnlyLeaf&) = default;
};

// The driver's debug lines: "[obs9]"/"[disp]" of the leaf runs, "[casc]" of the driver, and
// where they go (the cascade's debug stream).
struct DriverOptions {
    bool obs_debug = false;
    bool casc_debug = false;
    std::FILE* debug_out = stderr;
};

struct DriverState {
    // Lives for one round; the cascade empties it when the round closes.
    std::vector<std::string> round_scratch;
    DriverOptions options;
    std::optional<OpenRtc> open_rtc;
    // Callers of open cross-leaf calls, (leaf, port), innermost last.
    std::vector<std::pair<std::string, std::string>> call_stack;
    // A call-out to the environment held back after a flush.
    std::optional<LeafPortEvent> parked_call;
    // An out event to dispatch once the leaf's queue step has passed.
    std::optional<LeafPortEvent> pending_dispatch;
    // An event name a leaf run treats as the nearest continuation of the trace; set only while
    // a callback re-walk runs.
    std::optional<std::string> pending_event;
    std::optional<OnlyLeaf> only_leaf;
    // Every leaf run's return choices, in the order the runs made them.
    std::vector<ReturnChoice> return_choices;
    // Some leaf run took a queue step.
    bool queue_activity = false;
    // The first trace label ending in ".<flush>" the cascade skipped.
    std::optional<std::string> first_flush_label;
    std::optional<std::string> got_label;
};

} // namespace corvane::replay::cascade
