#pragma once
// The sharded path of the search (see search.h).
#include "search/search.h"

namespace corvane::lts::detail {

SearchLts sharded_bfs(StateExpander& base, std::uint64_t workers);

// The jitter delay in microseconds of worker `w` before expanding `id` (0: none).
std::uint64_t jitter_delay(std::uint64_t bound, std::uint64_t w, std::uint64_t id);

} // namespace corvane::lts::detail
