#include "replay/cascade/run_close.h"

#include "lib/failure.h"

namespace corvane::replay::cascade {

void drive_leaf_hop(CascadeState&, const std::string&) { lib::internal_error("drive_leaf_hop: not built"); }

std::optional<RenderFailure> match_boundary_event(CascadeState&, std::string_view, std::string_view) {
    lib::internal_error("match_boundary_event: not built");
}

std::vector<StateVar> leaf_node_lookup(const model::ModelContext&, std::span<const std::uint32_t>,
                                       std::string_view) {
    lib::internal_error("leaf_node_lookup: not built");
}

bool leaf_has_injected_port(const CascadeState&, std::string_view, std::string_view) {
    lib::internal_error("leaf_has_injected_port: not built");
}

bool single_injected_peer(const CascadeState&, std::string_view, std::string_view) {
    lib::internal_error("single_injected_peer: not built");
}

std::optional<RenderFailure> resume_caller_walk(CascadeState&, const std::string&) {
    lib::internal_error("resume_caller_walk: not built");
}

} // namespace corvane::replay::cascade
