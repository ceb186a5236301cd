#pragma once
// Where a leaf port leads, and the role a port event plays for a leaf.
#include "model/context.h"
#include "replay/cascade/cascade_state.h"
#include "replay/labels.h"
#include "replay/records.h"

#include <string_view>
#include <variant>

namespace corvane::replay::cascade::detail {

// A copy of the route of (`inst`, `port`), or the failure "multi-leaf: no route for
// {inst}.{port} (unbound port)".
std::variant<Route, RenderFailure> route_of_port(const CascadeState& state, std::string_view inst,
                                                 std::string_view port);

} // namespace corvane::replay::cascade::detail
