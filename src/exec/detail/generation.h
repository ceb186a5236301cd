#pragma once
// Generations and environment switches of the interpreter.
//
// A generation is one LTS generation (or any other run the caller delimits with
// `reset_exec_caches`). oneTBB keeps its worker threads alive between runs, so every per-thread
// memo of the interpreter remembers the generation it was filled in and starts over when the
// generation changed. The CRV_* switches are read once per generation and thread, never per
// step.
#include <cstdint>

namespace corvane::exec::detail {

std::uint64_t current_generation();
// Starts a new generation (the previous one's per-thread memos become stale).
void advance_generation();

struct Switches {
    std::uint64_t step_budget = 500000; // CRV_STEP_FRONTIER_BUDGET
    bool cross_step_dedup = false;      // CRV_CROSS_STEP_DEDUP is exactly "1"
    bool prof = false;                  // CRV_PROF
    bool bail_reasons = false;          // CRV_BAIL_REASONS
    bool bail_audit = false;            // CRV_BAIL_AUDIT
    bool dbg_cv = false;                // CRV_DBG_CV
};

// The switches of the current generation, as this thread read them.
const Switches& switches();

// Present with a value that is valid UTF-8 (the empty text included).
bool env_set(const char* name);
// Exactly `value`.
bool env_equals(const char* name, const char* value);

// CRV_NATIVE_COMPLIANCE, read once per process.
bool native_compliance();
// CRV_DBG_STATE, read once per process: the traced state, or -1.
std::int64_t traced_state();

} // namespace corvane::exec::detail
