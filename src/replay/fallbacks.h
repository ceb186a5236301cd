#pragma once
// The non-determinism lines of a rendered trace.
#include "model/core.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

// One "{location}: error: component \"{name}\" is non-deterministic" line per location, in
// order; the name in quoted form, so that a name with quotes or controls stays one token.
std::vector<std::string> error_lines(std::span<const frontend::syntax::SrcLoc> locations,
                                     std::string_view component);

} // namespace corvane::replay
