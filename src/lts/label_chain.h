#pragma once
// One run-to-completion step as a chain of single-label edges: from the state before the step,
// through fresh intermediate states, to the state after it. Verdicts and queue markers end the
// chain in fixed shapes.
#include "lts/label_table.h"
#include "lts/transition.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::lts {

// Appends the chain of `labels` from `source`; fresh states take their ids from `next_id`
// (read and advanced, shared with the caller's new states). The last label of a chain that runs
// to its end leads to `target`; a chain that an error label stops never uses `target`.
void rewrite_special_labels(std::vector<Transition>& transitions, std::uint64_t& next_id,
                            std::uint64_t source, std::uint64_t target,
                            std::span<const LabelId> labels);

// True when some label ends a chain (an ErrorLabel list member).
bool has_error_label(std::span<const LabelId> labels);

// A run's verdict for an event queue that overflowed: the marker, the unit separator and the
// label of the event that did not fit, as one text.
std::string queue_overflow_verdict(std::string_view event_label);

// Appends the chain labels a run's verdict text stands for: an overflow verdict becomes the
// marker, the event and "<illegal>"; any other verdict is itself. The separator byte never
// reaches a label.
void append_verdict_labels(std::vector<LabelId>& labels, std::string_view verdict);

// Leaves out the cycle-break markers, then appends the chain of the rest from `source`. Unless an
// error label ends it, the chain leads to the successor state, whose id `intern_successor` gives:
// called with `next_id`, it returns the id of a known state, or takes `next_id` for a new one
// (advancing it and queueing the state), before any fresh id of the chain is taken. With an error
// label the successor is neither looked up nor stored.
template <typename InternSuccessor>
void filter_cycle_break(std::span<const LabelId> labels, std::uint64_t source,
                        std::vector<Transition>& transitions, std::uint64_t& next_id,
                        InternSuccessor&& intern_successor) {
    auto is_break = [](LabelId l) { return l == known_label::cycle_break; };
    std::vector<LabelId> kept; // only built when there is a marker to drop
    if (std::any_of(labels.begin(), labels.end(), is_break)) {
        std::remove_copy_if(labels.begin(), labels.end(), std::back_inserter(kept), is_break);
        labels = kept;
    }
    std::uint64_t target = has_error_label(labels) ? 0 : intern_successor(next_id);
    rewrite_special_labels(transitions, next_id, source, target, labels);
}

} // namespace corvane::lts
