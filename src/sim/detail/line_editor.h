#pragma once
// The line editor behind `open_line_input`.
#include "sim/line_input.h"

#include <memory>

namespace corvane::sim::detail {

// An editor reading the terminal on standard input; none when it cannot be set up.
std::unique_ptr<LineInput> make_line_editor(CandidateList candidates);

} // namespace corvane::sim::detail
