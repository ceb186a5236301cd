/*
 * Reads the `CRV_` environment variables and caches what they say. `switches` keeps one copy per
 * thread and reads it again once the shared generation counter has moved, so a change to the
 * environment shows there only after `advance_generation`. `native_compliance` and `traced_state`
 * are read once per process and ignore the counter.
 */
#include "exec/detail/generation.h"

#include "lib/utf8.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace corvane::exec::detail {

namespace {

// Starts at 1 so that it differs from a thread's initial `read_in` of 0, which forces the first
// read.
std::atomic<std::uint64_t> generation{1};

std::uint64_t parse_budget(const char* text) {
    constexpr std::uint64_t fallback = 500000;
    if (!text || !lib::is_valid_utf8(text))
        return fallback;
    std::string_view s(text);
    if (s.starts_with('+'))
        s.remove_prefix(1);
    std::uint64_t v = 0;
    // `from_chars` takes no leading plus, hence the strip above. "+250" gives 250, while "12x",
    // "-5", an empty text or an overflow give the fallback.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return fallback;
    return v;
}

} // namespace

std::uint64_t current_generation() {
    return generation.load(std::memory_order_acquire);
}

void advance_generation() {
    generation.fetch_add(1, std::memory_order_acq_rel);
}

// Presence is enough: a variable set to "0" also counts as set.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && lib::is_valid_utf8(v);
}

bool env_equals(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

const Switches& switches() {
    thread_local Switches s;
    thread_local std::uint64_t read_in = 0;
    const std::uint64_t gen = current_generation();
    if (read_in != gen) {
        s.step_budget = parse_budget(std::getenv("CRV_STEP_FRONTIER_BUDGET"));
        s.cross_step_dedup = env_equals("CRV_CROSS_STEP_DEDUP", "1");
        s.prof = env_set("CRV_PROF");
        s.bail_reasons = env_set("CRV_BAIL_REASONS");
        s.bail_audit = env_set("CRV_BAIL_AUDIT");
        s.dbg_cv = env_set("CRV_DBG_CV");
        read_in = gen;
    }
    return s;
}

bool native_compliance() {
    static const bool on = env_set("CRV_NATIVE_COMPLIANCE");
    return on;
}

std::int64_t traced_state() {
    static const std::int64_t state = [] {
        const char* text = std::getenv("CRV_DBG_STATE");
        if (!text || !lib::is_valid_utf8(text))
            return std::int64_t{-1};
        std::string_view s(text);
        if (s.starts_with('+')) {
            s.remove_prefix(1);
            // Without this test "+-5" would parse as -5, since `from_chars` accepts a minus for
            // signed types.
            if (s.starts_with('-'))
                return std::int64_t{-1};
        }
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size())
            return std::int64_t{-1};
        return v;
    }();
    return state;
}

} // namespace corvane::exec::detail
