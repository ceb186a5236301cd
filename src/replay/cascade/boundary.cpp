#include "replay/cascade/boundary.h"

#include "lib/failure.h"

namespace corvane::replay::cascade {

std::variant<LeafWalkBody, RenderFailure> handle_defer_boundary(CascadeState&, const std::string&,
                                                                 const std::string&) {
    lib::internal_error("handle_defer_boundary: not built");
}

void rewalk_for_callback(CascadeState&, const std::string&, const std::string&, const std::string&) {
    lib::internal_error("rewalk_for_callback: not built");
}

} // namespace corvane::replay::cascade
