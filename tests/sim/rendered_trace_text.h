#pragma once

#include "sim/detail/trace_text.h"
#include "sim/text.h"

#include <string>

namespace corvane::sim {

// The whole trace as simulate prints it: rendered, then through the filter.
inline std::string rendered_trace_text(const replay::RenderedTrace& trace) {
    std::string text;
    detail::render_trace_text(text, trace);
    return filter_sim_text(text);
}

} // namespace corvane::sim
