// Rule groups the check driver dispatches to. Each entry below is the hook of one group; a group
// that is not built yet is an explicit no-op, so the driver's order of phases and diagnostics
// stays fixed while the rules are added.
#include "frontend/check/detail/wfc_context.h"

namespace corvane::frontend {

void check_interface_decl(CheckContext& /*ctx*/, const InterfaceDecl& /*decl*/,
                          const std::string& /*prefix*/, CheckPhase /*phase*/) {
    // Interface checks: not built yet.
}

void check_component_decl(CheckContext& /*ctx*/, const ComponentDecl& /*decl*/,
                          const std::string& /*prefix*/, CheckPhase /*phase*/) {
    // Component, foreign component and system checks: not built yet.
}

} // namespace corvane::frontend
