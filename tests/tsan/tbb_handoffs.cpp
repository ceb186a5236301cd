// TBB's hand-offs made visible to ThreadSanitizer (scripts/tsan preloads this library). The
// packaged TBB library is not instrumented: a task spawned on one thread and run on another, and
// the end of a wait for a parallel loop, pass through atomics inside it that the sanitizer cannot
// see, so every read a task makes of what its spawner prepared would be reported.
//
// Built with TBB_USE_PROFILING_TOOLS=2, TBB's headers announce to a profiling hook of the library
// "releasing" an address before a hand-off (a spawn, the end of a part of a loop) and "acquired"
// after it (the end of a wait); the definition of the hook here, found before the library's,
// turns them into the sanitizer's own release and acquire. A spawn also releases into one
// address shared by all spawns, and a thread that the library lets into instrumented code from
// its own (a worker starting a task, a waiting thread taking one meanwhile) acquires that address
// first: the library hands a task only to such a thread, after its spawn. The price is that two
// tasks run one after the other look ordered when a spawn came between them; tasks that run at the
// same time are still checked against each other.
//
// Compiled without the sanitizer's instrumentation (tests/CMakeLists.txt): it stands between the
// instrumented code and the sanitizer's run time.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
void __tsan_func_entry(void* call_pc);
void __tsan_func_exit();
}

namespace tbb::detail {
namespace d1 {
class task;
class task_group_context;
class wait_context;
} // namespace d1
namespace r1 {
void call_itt_notify(int kind, void* address);
void execute_and_wait(d1::task& t, d1::task_group_context& t_ctx, d1::wait_context& wait_ctx,
                      d1::task_group_context& w_ctx);
void wait(d1::wait_context& wait_ctx, d1::task_group_context& ctx);
} // namespace r1
} // namespace tbb::detail

namespace {

// The address every spawn releases into and every entry from the library acquires.
char spawned;

// How deep the thread is in instrumented code; 0 while the library runs it (before a worker's
// first task, between tasks, inside a wait).
__attribute__((tls_model("initial-exec"))) thread_local long instrumented_depth = 0;

// The definition that this one stands in front of: the sanitizer's run time's, TBB's. Looked up
// at the first call, when the run time is ready (a lookup while the libraries start may fail).
template <class F> F next_definition(F& slot, const char* name) {
    if (slot == nullptr) {
        void* found = ::dlsym(RTLD_NEXT, name);
        if (found == nullptr) {
            std::fprintf(stderr, "tbb_handoffs: no %s to pass on to\n", name);
            std::abort();
        }
        slot = reinterpret_cast<F>(found);
    }
    return slot;
}

using FuncEntry = void (*)(void*);
using FuncExit = void (*)();
using ExecuteAndWait = void (*)(tbb::detail::d1::task&, tbb::detail::d1::task_group_context&,
                                tbb::detail::d1::wait_context&,
                                tbb::detail::d1::task_group_context&);
using Wait = void (*)(tbb::detail::d1::wait_context&, tbb::detail::d1::task_group_context&);

FuncEntry real_func_entry = nullptr;
FuncExit real_func_exit = nullptr;
ExecuteAndWait real_execute_and_wait = nullptr;
Wait real_wait = nullptr;

// A wait runs other tasks on this thread from inside the library: for them the thread starts
// afresh.
struct InLibrary {
    long saved = instrumented_depth;
    InLibrary() { instrumented_depth = 0; }
    ~InLibrary() { instrumented_depth = saved; }
};

} // namespace

extern "C" {

void __tsan_func_entry(void* call_pc) {
    if (instrumented_depth++ <= 0)
        __tsan_acquire(&spawned);
    next_definition(real_func_entry, "__tsan_func_entry")(call_pc);
}

void __tsan_func_exit() {
    --instrumented_depth;
    next_definition(real_func_exit, "__tsan_func_exit")();
}

} // extern "C"

namespace tbb::detail::r1 {

// The kinds of TBB's notify_type: 2 acquired, 3 releasing (prepare, cancel and destroy order
// nothing).
void call_itt_notify(int kind, void* address) {
    if (kind == 2) {
        __tsan_acquire(address);
    } else if (kind == 3) {
        __tsan_release(address);
        __tsan_release(&spawned);
    }
}

void execute_and_wait(d1::task& t, d1::task_group_context& t_ctx, d1::wait_context& wait_ctx,
                      d1::task_group_context& w_ctx) {
    const InLibrary in_library;
    next_definition(real_execute_and_wait,
                    "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_"
                    "contextERNS2_12wait_contextES6_")(t, t_ctx, wait_ctx, w_ctx);
}

void wait(d1::wait_context& wait_ctx, d1::task_group_context& ctx) {
    const InLibrary in_library;
    next_definition(real_wait,
                    "_ZN3tbb6detail2r14waitERNS0_2d112wait_contextERNS2_18task_group_contextE")(
        wait_ctx, ctx);
}

} // namespace tbb::detail::r1
