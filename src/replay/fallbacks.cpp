#include "replay/fallbacks.h"

#include "frontend/check/queries.h"
#include "lib/debug_text.h"
#include "model/event_names.h"

#include <cstdint>
#include <variant>

namespace corvane::replay {

namespace {

// The behaviour members of the declaration `name`, or none for an extern type, a system, a
// name the tables lack, and a declaration without behaviour.
const std::vector<frontend::BehaviorMember>* named_decl_members(const model::ModelCore& core,
                                                                std::string_view name) {
    if (const frontend::InterfaceDecl* iface = core.interfaces.find(name))
        return iface->behavior ? &iface->behavior->members : nullptr;
    if (const frontend::ComponentDecl* comp = core.components.find(name)) {
        const auto* b = std::get_if<frontend::Behavior>(&comp->body.kind);
        return b ? &b->members : nullptr;
    }
    // An extern type (or nothing): no clause to search.
    return nullptr;
}

} // namespace

std::vector<std::string> error_lines(std::span<const frontend::SrcLoc> locations,
                                     const model::ModelContext& ctx, std::string_view component) {
    const std::string message =
        "component " + lib::debug_quoted(component) + " is non-deterministic";
    std::vector<std::string> out;
    out.reserve(locations.size());
    for (const frontend::SrcLoc& loc : locations)
        out.push_back(model::error_line_text(ctx, loc, message));
    return out;
}

std::optional<frontend::SrcLoc> declaration_call_loc_fallback(std::optional<frontend::SrcLoc> found,
                                                              const model::ModelContext& ctx,
                                                              std::string_view name,
                                                              std::string_view event) {
    if (found)
        return found;
    const auto* members = named_decl_members(ctx.model(), name);
    if (!members)
        return std::nullopt;
    const std::optional<std::string> wanted{std::string(event)};
    for (const frontend::BehaviorMember& m : *members) {
        const auto* on = std::get_if<frontend::OnClause>(&m.kind);
        if (!on)
            continue;
        std::int64_t counter = 1;
        if (auto loc = frontend::find_nth_call_loc(*on->body, wanted, counter))
            return loc;
    }
    return std::nullopt;
}

} // namespace corvane::replay
