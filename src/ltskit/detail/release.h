#pragma once
// Handing the memory that ltskit's arrays gave back to oneTBB's pool on to the system.
//
// The pool keeps freed blocks for the next request, which spares repeated minimisations their
// page faults; but a large refinement frees more at some steps (a round's signatures, the graph
// it copied) than it asks for again soon, and what the pool keeps stays resident beside what
// comes next. Only the resident size changes: a pool that cannot clean keeps its memory.
#include <oneapi/tbb/scalable_allocator.h>

#include <cstddef>

namespace corvane::ltskit::detail {

// Bytes freed at one step from which they are handed back.
inline constexpr std::size_t large_release_bytes = std::size_t{32} << 20;

inline void release_pooled_memory() {
    scalable_allocation_command(TBBMALLOC_CLEAN_ALL_BUFFERS, nullptr);
}

} // namespace corvane::ltskit::detail
