#pragma once
// The sharded path of the search (see search.h).
#include "lib/result.h"
#include "search/search.h"

#include <cstdint>
#include <memory>
#include <new>

namespace corvane::search::detail {

lib::Result<SearchLts> sharded_bfs(StateExpander& base, std::uint64_t workers);

// The error of a run that ran out of memory, with the number of states numbered.
lib::Error out_of_memory(std::uint64_t numbered);

// `run->run()` of a search that counts its states in `numbered()`, or the error that stopped it.
// When memory runs out, what the run holds goes back first, so that the message can be written.
template <typename Run> lib::Result<SearchLts> run_search(std::unique_ptr<Run> run) {
    try {
        return run->run();
    } catch (const std::bad_alloc&) {
        const std::uint64_t numbered = run->numbered();
        run.reset();
        return out_of_memory(numbered);
    } catch (lib::RunStopped& stopped) {
        return std::move(stopped.error);
    }
}

// The jitter delay in microseconds of worker `w` before expanding `id` (0: none); never more than
// `max_jitter_us`, whatever the bound.
inline constexpr std::uint64_t max_jitter_us = 1'000'000;
std::uint64_t jitter_delay(std::uint64_t bound, std::uint64_t w, std::uint64_t id);

} // namespace corvane::search::detail
