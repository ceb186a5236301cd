#include "replay/fallbacks.h"

#include "lib/debug_text.h"
#include "model/core.h"
#include "model/event_names.h"

#include <cstdint>
#include <variant>

namespace corvane::replay {

namespace {

// The clauses of the declaration `name`, or none for an extern type, a system, a name the
// tables lack, and a declaration without behaviour.
const std::vector<model::ClauseSites>* named_decl_clauses(const model::ModelCore& core,
                                                          std::string_view name) {
    if (core.interfaces.find(name)) {
        auto it = core.interface_clauses.find(name);
        return it == core.interface_clauses.end() ? nullptr : &it->second;
    }
    if (core.components.find(name)) {
        auto it = core.component_clauses.find(name);
        return it == core.component_clauses.end() ? nullptr : &it->second;
    }
    // An extern type (or nothing): no clause to search.
    return nullptr;
}

} // namespace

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

std::optional<frontend::syntax::SrcLoc>
declaration_call_loc_fallback(std::optional<frontend::syntax::SrcLoc> found,
                              const model::ModelContext& ctx, std::string_view name,
                              std::string_view event) {
    if (found)
        return found;
    const auto* clauses = named_decl_clauses(ctx.model(), name);
    if (!clauses)
        return std::nullopt;
    for (const model::ClauseSites& clause : *clauses) {
        if (!clause.on_clause)
            continue;
        std::int64_t counter = 1;
        if (auto loc = clause.body.nth_call(event, counter))
            return loc;
    }
    return std::nullopt;
}

} // namespace corvane::replay
