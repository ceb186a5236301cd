// Bail diagnostics, the generation start, the lts-diagnose target and the per-thread memos.
#include "lib/failure.h"
#include "exec/detail/generation.h"
#include "exec/detail/trace.h"
#include "exec/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace corvane::exec {

namespace detail {

// The reference is to the calling thread's own flag, so setting it has no effect on other threads.
bool& debug_trace() {
    thread_local bool on = false;
    return on;
}

namespace {
std::optional<DebugSlot>& debug_slot() {
    thread_local std::optional<DebugSlot> slot;
    return slot;
}
} // namespace

// Moving from an optional leaves it engaged with a moved-from value, so the explicit reset is what
// makes a second take on the same thread come back empty.
std::optional<DebugSlot> take_debug_slot() {
    std::optional<DebugSlot> out = std::move(debug_slot());
    debug_slot().reset();
    return out;
}

// Text and newline go out in a single fwrite, so another thread's line cannot fall between them. A
// short write ends in internal_error.
void write_err_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size())
        lib::internal_error("failed printing to stderr");
}

} // namespace detail

namespace {

// The process-wide audit table. Keys are few; a sorted map keeps the print order of equal counts
// fixed (by key).
struct BailAudit {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> counts;
};

BailAudit& bail_audit() {
    static BailAudit audit;
    return audit;
}

// The two switches act independently: one prints "BAIL_STEP reason" at once, the other counts
// under the key "STEP:reason" for print_bail_audit.
void record_bail(std::string_view line_prefix, std::string_view key_prefix,
                 std::string_view reason) {
    const detail::Switches& sw = detail::switches();
    if (sw.bail_reasons)
        detail::write_err_line(fmt::format("{} {}", line_prefix, reason));
    if (sw.bail_audit) {
        BailAudit& audit = bail_audit();
        std::lock_guard lock(audit.mutex);
        ++audit.counts[fmt::format("{}{}", key_prefix, reason)];
    }
}

struct DebugTargetSlot {
    std::mutex mutex;
    std::optional<DebugTarget> target;
    // Lets arm_debug_target return without taking the mutex as long as no target has been set.
    std::atomic<bool> armed{false};
};

DebugTargetSlot& debug_target() {
    static DebugTargetSlot slot;
    return slot;
}

} // namespace

void bail_step_reason(std::string_view reason) {
    record_bail("BAIL_STEP", "STEP:", reason);
}
void bail_provides(std::string_view reason) {
    record_bail("BAIL_PROVIDES", "PROVIDES:", reason);
}
void bail_spontaneous(std::string_view reason) {
    record_bail("BAIL_SPONT", "SPONT:", reason);
}

void print_bail_audit() {
    if (!detail::env_set("CRV_BAIL_AUDIT"))
        return;
    BailAudit& audit = bail_audit();
    std::lock_guard lock(audit.mutex);
    std::vector<std::pair<std::string, std::uint64_t>> rows(audit.counts.begin(),
                                                            audit.counts.end());
    // Rows arrive in key order and the stable sort keeps it among ties: a=2, b=5, c=2 prints b, a,
    // c.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [key, count] : rows)
        detail::write_err_line(fmt::format("[bail-audit] {:>10} {}", count, key));
}

DispatchProfile& dispatch_profile() {
    thread_local DispatchProfile profile;
    // Remembers which generation this thread's profile belongs to. After advance_generation the
    // thread's next call finds a mismatch and starts a fresh profile.
    thread_local std::uint64_t generation = 0;
    if (generation != detail::current_generation()) {
        profile = DispatchProfile{};
        generation = detail::current_generation();
    }
    return profile;
}

void reset_exec_caches() {
    detail::advance_generation();
    dispatch_profile() = DispatchProfile{};
}

void set_debug_target(DebugTarget target) {
    DebugTargetSlot& slot = debug_target();
    {
        std::lock_guard lock(slot.mutex);
        slot.target = std::move(target);
    }
    // Stored after the target is in place; the release pairs with the acquire load in
    // arm_debug_target.
    slot.armed.store(true, std::memory_order_release);
}

DebugArm::~DebugArm() {
    if (detail::debug_slot())
        detail::debug_slot().reset();
}

// Fills this thread's slot when the target lists the state and the label is its trigger or "tau".
// The slot lasts no longer than the returned DebugArm, whose destructor empties it, so the caller
// has to keep that object while the step runs.
DebugArm arm_debug_target(std::uint64_t state_id, std::string_view label) {
    DebugTargetSlot& slot = debug_target();
    if (!slot.armed.load(std::memory_order_acquire))
        return {};
    std::lock_guard lock(slot.mutex);
    if (!slot.target)
        return {};
    const DebugTarget& t = *slot.target;
    if (std::find(t.state_ids.begin(), t.state_ids.end(), state_id) == t.state_ids.end())
        return {};
    if (label != t.trigger && label != "tau")
        return {};
    detail::debug_slot() = detail::DebugSlot{std::string(label), state_id, t.post_state};
    return {};
}

} // namespace corvane::exec
