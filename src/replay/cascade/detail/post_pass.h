#pragma once
// What closes a cascade: the leaves' final port states copied onto the system, the event log,
// and the labels the system may take next.
#include "model/context.h"
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::cascade::detail {

// Writes "[ev] {step} {text}" per event to `out`.
void print_event_log(std::span<const CascadeEvent> events, std::FILE* out);

// Appends "{prefix}.{event}" for each out event the port's current node may emit whose handler
// in the leaf (instance 0) accepts it with the interface values after that emission.
void add_out_event_labels(model::ModelContext& leaf, model::PortIndex port,
                          std::string_view port_name, std::string_view prefix,
                          std::vector<std::string>& eligible);

// Copies the leaves' port states onto the system's ports, prints the event log to `event_log`
// when given, extends `vocabulary` by the out events of exposed leaf requires ports, and returns
// the system's eligible labels.
std::vector<std::string> cascade_post_pass(CascadeState& state, model::ModelContext& system,
                                           std::span<const Lifeline> lifelines,
                                           std::vector<std::string>& vocabulary,
                                           std::FILE* event_log);

} // namespace corvane::replay::cascade::detail
