#pragma once
// The "(state ...)" line of a visible state: one group per instance, "((path) items)", with the
// variables as "(name . value)" and the queued events as one "(*q* port.event ...)" item after
// them; "(state)" for no instance.
#include "replay/visible_state.h"

#include <cstdio>
#include <string>
#include <vector>

namespace corvane::sim {

// The line, with its line feed.
std::string state_sexpr_text(const std::vector<replay::StateEntry>& entries);

// Writes the line to `out`; false when the write failed.
bool write_state_sexpr(std::FILE* out, const std::vector<replay::StateEntry>& entries);

} // namespace corvane::sim
