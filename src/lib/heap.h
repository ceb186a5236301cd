#pragma once
// Preparing the heap for a burst of small allocations whose total is known in advance.

#include <cstddef>

namespace corvane::lib {

// Grows the heap once by about `bytes` and asks for transparent huge pages there, so that the
// many small nodes a large model builds are served from 2 MiB pages. On virtual machines a first
// touch of a fresh 4 KiB page can cost 10-20 µs, which made page faults a third of the front
// end's time on large models. Only address space is taken: memory is used as it is touched.
// Does nothing for small amounts, after its first effective call, or when the allocator is not
// glibc's own heap (sanitizers). Call it on the main thread, before the allocations start.
void reserve_heap(std::size_t bytes);

// Under a limit on the address space, makes every thread allocate from one heap. By default each
// new thread's first allocation reserves a heap of 64 MiB of address space for it; under a tight
// limit those reservations take the room the next thread's stack needs, and the thread library
// then ends the process from inside a worker instead of the search reporting that it ran out of
// memory. Without a limit nothing changes. Call it on the main thread, before any other starts.
void share_heap_under_address_limit();

} // namespace corvane::lib
