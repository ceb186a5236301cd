// TBB's hand-offs made visible to ThreadSanitizer (scripts/tsan preloads this library). The
// packaged TBB library is not instrumented: a task spawned on one worker and run on another, and
// the end of a wait for a parallel loop, pass through atomics inside it that the sanitizer cannot
// see. Built with TBB_USE_PROFILING_TOOLS=2, TBB's headers announce both to a profiling hook of the
// library, "releasing" an address before the hand-off and "acquired" after it; this definition of
// the hook, found before the library's, turns them into the sanitizer's own release and acquire,
// and nothing more: accesses that no hand-off orders are still reported.
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}

namespace tbb::detail::r1 {

void call_itt_notify(int kind, void* address);

// The kinds of TBB's notify_type: 2 acquired, 3 releasing (prepare, cancel and destroy order
// nothing).
void call_itt_notify(int kind, void* address) {
    if (kind == 2)
        __tsan_acquire(address);
    else if (kind == 3)
        __tsan_release(address);
}

} // namespace tbb::detail::r1
