/*
 * Looks up the route of an instance's port in the cascade state and returns a copy of it, or a
 * render failure that names the unbound port when the table has no entry.
 */
#include "replay/cascade/detail/routes.h"

#include <fmt/format.h>

namespace corvane::replay::cascade::detail {

std::variant<Route, RenderFailure> route_of_port(const CascadeState& state, std::string_view inst,
                                                 std::string_view port) {
    if (!state.routes.empty()) {
        auto it = state.routes.find(RouteKey{std::string(inst), std::string(port)});
        if (it != state.routes.end())
            return it->second;
    }
    return render_failure_from_string(
        fmt::format("multi-leaf: no route for {}.{} (unbound port)", inst, port));
}

} // namespace corvane::replay::cascade::detail
