#pragma once
// The per-thread trace switch of the enumeration ("[dbg]" lines), the armed debug slot, and the
// one way the interpreter writes a diagnostic line to standard error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::exec::detail {

// Set by every enumeration at its start; kept until the next one on this thread.
bool& debug_trace();

struct DebugSlot {
    std::string trigger;
    std::uint64_t source = 0;
    std::uint64_t post_state = 0;
};
// Takes the slot `arm_debug_target` filled, leaving it empty.
std::optional<DebugSlot> take_debug_slot();

// Writes `line` (a line feed is added) to standard error in one piece; a failed write is an
// internal error.
void write_err_line(std::string_view line);

} // namespace corvane::exec::detail
