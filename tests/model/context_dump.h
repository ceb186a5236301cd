#pragma once
// A text dump of a model context for golden tests: ports with their arms, variables and
// automaton (states and transitions in order), minimisation vectors, slots with their arms,
// bindings, connections and the relevant variables. Test-only; not a product output.
#include "model/core.h"

#include <string>

namespace corvane::model::testing {

std::string dump_context(const ModelContext& ctx);
std::string dump_automaton(const TextPool& pool, const InterfaceLts& lts);

} // namespace corvane::model::testing
