#pragma once
// The deadlock check's search over a whole graph, open to tests.
#include "verify/graph.h"

#include <cstdint>
#include <vector>

namespace corvane::verify::detail {

// The states reachable from the initial state that offer nothing but optional events and
// "<illegal>" or "<explicit-illegal>" self-loops, ascending.
std::vector<std::uint64_t> deadlock_candidates(const VerifyGraph& graph);

} // namespace corvane::verify::detail
