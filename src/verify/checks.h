#pragma once
// The graph checks of one model: every kind of error step that occurs (each with the witness of
// its first occurrence), the deadlock with the shortest witness, and the livelock.
#include "lts/label_rows.h"
#include "verify/graph.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::verify {

// One finding.
struct VerifyError {
    std::string err_kind;
    std::vector<std::string> trace;
    std::string message;
    friend bool operator==(const VerifyError&, const VerifyError&) = default;
};

// What the checks take from the run's environment.
struct CheckOptions {
    bool native_compliance = false; // in-process compliance verdicts drop out of the deadlock graph
    bool trace = false;             // the "[verify-trace] " lines on standard error
};

// The error kinds of transitions, in report order.
inline constexpr const auto& transition_error_kinds = lts::transition_error_kinds;

// The hidden labels of a component's checks: the bare modal words, "<declarative-illegal>", and
// each port's modal commitments, flush and external markers.
LabelSet component_hidden_labels(const std::vector<std::string>& ports);
// The same with "tau", for the trace to a non-deterministic state.
LabelSet determinism_hidden_labels(const std::vector<std::string>& ports);
LabelSet interface_hidden_labels();

// One finding per error kind present ("illegal" only when reachable other than after another
// error), in kind order, then at most one "deadlock".
std::vector<VerifyError> check_deadlocks(const VerifyGraph& graph, std::string_view model,
                                         const LabelSet& hidden, const CheckOptions& options);

// The deadlock findings, then the livelock over the internal steps of `requires_ports`.
std::vector<VerifyError> check_component(const VerifyGraph& graph, std::string_view model,
                                         const std::vector<std::string>& requires_ports,
                                         const CheckOptions& options);

// An interface's findings: an illegal step counts as a deadlock; an interface with no in-event
// and no "inevitable" arm that shows nothing else is a deadlock from the start.
std::vector<VerifyError> check_interface_graph(const VerifyGraph& graph, std::string_view model,
                                               const std::vector<std::string>& in_events,
                                               bool has_inevitable, const CheckOptions& options);

// Whether a label is a handler-entry or queue-dispatch marker, which text reports leave out.
bool is_marker_label(std::string_view label);

// Writes one "[verify-trace] " line on standard error when `on`.
void trace_line(bool on, std::string_view text);

} // namespace corvane::verify
