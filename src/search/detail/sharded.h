#pragma once
// The sharded path of the search (see search.h).
#include "search/search.h"

#include <cstdint>
#include <memory>
#include <new>

namespace corvane::lts::detail {

SearchLts sharded_bfs(StateExpander& base, std::uint64_t workers);

// Ends the run when memory ran out: a fatal message with the number of states numbered.
[[noreturn]] void out_of_memory(std::uint64_t numbered);

// `run->run()` of a search that counts its states in `numbered()`. When memory runs out, what
// the run holds goes back first, so that the message can be written.
template <typename Run> SearchLts run_search(std::unique_ptr<Run> run) {
    try {
        return run->run();
    } catch (const std::bad_alloc&) {
        const std::uint64_t numbered = run->numbered();
        run.reset();
        out_of_memory(numbered);
    }
}

// The jitter delay in microseconds of worker `w` before expanding `id` (0: none); never more than
// `max_jitter_us`, whatever the bound.
inline constexpr std::uint64_t max_jitter_us = 1'000'000;
std::uint64_t jitter_delay(std::uint64_t bound, std::uint64_t w, std::uint64_t id);

} // namespace corvane::lts::detail
