#pragma once
// The interpreter's diagnostics and per-generation state: bail reasons (printed and counted under
// CRV_BAIL_REASONS / CRV_BAIL_AUDIT), the start of a generation, the lts-diagnose debug target
// and the per-thread dispatch profile of the provides-event tries.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::exec {

// Records a bail of the statement interpreter, of the provides-event try or of the spontaneous
// requires-event try ("BAIL_STEP {}", "BAIL_PROVIDES {}", "BAIL_SPONT {}"; audit keys "STEP:",
// "PROVIDES:", "SPONT:").
void bail_step_reason(std::string_view reason);
void bail_provides(std::string_view reason);
void bail_spontaneous(std::string_view reason);
// Prints the audit table ("[bail-audit] {:>10} {}" lines, largest count first) when
// CRV_BAIL_AUDIT is set. The table keeps its counts.
void print_bail_audit();

// Starts a generation: the calling thread's memos and dispatch profile are emptied, every other
// thread's memos become stale, and the CRV_* switches are read again. The generation entry and
// the breadth-first search call it on their driving thread before they start.
void reset_exec_caches();

// The state lts-diagnose traces: the candidate source states, the trigger label of the traced
// run, and the diagnosed post-trigger state.
struct DebugTarget {
    std::vector<std::uint64_t> state_ids;
    std::string trigger;
    std::uint64_t post_state = 0;
};
// Stores the target and then arms it (lts-diagnose, before it regenerates). Never cleared.
void set_debug_target(DebugTarget target);
// Ends the trigger a target was armed for: the calling thread's mark, when the trigger's
// enumeration did not take it, is dropped, so that no later trigger on this thread takes it.
class [[nodiscard]] DebugArm {
  public:
    DebugArm() = default;
    DebugArm(const DebugArm&) = delete;
    DebugArm& operator=(const DebugArm&) = delete;
    ~DebugArm();
};
// Called by the tries before an enumeration: when the armed target names this state and the
// trigger (or the trigger is "tau"), the calling thread's next enumeration is traced. Keep the
// result until the trigger ends.
DebugArm arm_debug_target(std::uint64_t state_id, std::string_view label);

// The provides-event dispatch profile of the calling thread (filled by the executor).
struct DispatchProfile {
    std::uint64_t calls = 0;
    std::uint64_t leaves = 0;
    std::chrono::nanoseconds setup{0};
    std::chrono::nanoseconds enumerate{0};
    std::chrono::nanoseconds complete_leaf{0};
    std::chrono::nanoseconds total{0};
};
DispatchProfile& dispatch_profile();

} // namespace corvane::exec
