// Rule groups the check driver dispatches to. Each hook hands one declaration to its group; the
// groups live in their own files beside this one.
#include "frontend/check/detail/model_check.h"
#include "frontend/check/detail/wfc_context.h"

namespace corvane::frontend::check::detail {

void check_interface_decl(CheckContext& ctx, const syntax::InterfaceDecl& decl,
                          const std::string& prefix, CheckPhase /*phase*/) {
    ctx.current_model = decl.name;
    check_interface_model(ctx, decl, prefix);
    ctx.current_model = {};
}

void check_component_decl(CheckContext& ctx, const syntax::ComponentDecl& decl,
                          const std::string& prefix, CheckPhase /*phase*/) {
    ctx.current_model = decl.name;
    check_component_model(ctx, decl, prefix);
    ctx.current_model = {};
}

} // namespace corvane::frontend::check::detail
