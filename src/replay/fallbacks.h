#pragma once
// The non-determinism lines of a rendered trace, and the last resort of its location searches:
// the first call of an event in the clauses of a declaration found by name.
#include "model/core.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

// One "{location}: error: component \"{name}\" is non-deterministic" line per location, in
// order; the name in quoted form, so that a name with quotes or controls stays one token.
std::vector<std::string> error_lines(std::span<const frontend::syntax::SrcLoc> locations,
                                     std::string_view component);

// `found` when present. Else the declaration named `name` in the model's tables (interfaces,
// then components, then extern types): the first call of `event` in its `on` clauses, in member
// order. An extern type is passed over: of the symbol table's declaration kinds it is the one
// the tables hold that has no statement body at all.
std::optional<frontend::syntax::SrcLoc>
declaration_call_loc_fallback(std::optional<frontend::syntax::SrcLoc> found,
                              const model::ModelContext& ctx, std::string_view name,
                              std::string_view event);

} // namespace corvane::replay
