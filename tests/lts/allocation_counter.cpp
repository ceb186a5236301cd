/*
 * Replaces global operator new and delete with malloc and free, and counts each new on its own
 * thread, so concurrent threads do not disturb a reading.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t allocations = 0;
}

namespace corvane::testing {
std::size_t thread_allocations() {
    return allocations;
}
} // namespace corvane::testing

void* operator new(std::size_t size) {
    ++allocations;
    // malloc(0) may return null, which would be taken for exhaustion.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
