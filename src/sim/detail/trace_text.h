#pragma once
// A whole trace's simulate text before the output filter, so that tests can read what the
// renderer writes apart from what the filter makes of it.
#include "replay/records.h"

#include <string>

namespace corvane::sim::detail {

// The whole trace, unfiltered.
void render_trace_text(std::string& out, const replay::RenderedTrace& trace);

} // namespace corvane::sim::detail
