/*
 * Builds the message once, since only the location differs between lines, then renders one line
 * per location in the given order; an empty span gives an empty vector.
 */
#include "replay/fallbacks.h"

#include "lib/debug_text.h"
#include "model/core.h"
#include "model/event_names.h"

namespace corvane::replay {

std::vector<std::string> error_lines(std::span<const frontend::syntax::SrcLoc> locations,
                                     std::string_view component) {
    const std::string message =
        "component " + lib::debug_quoted(component) + " is non-deterministic";
    std::vector<std::string> out;
    out.reserve(locations.size());
    for (const frontend::syntax::SrcLoc& loc : locations)
        out.push_back(model::error_line_text(loc, message));
    return out;
}

} // namespace corvane::replay
