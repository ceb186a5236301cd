#pragma once
// The composer's and the strategies' debug lines on standard error: each written whole in one
// call, so that the lines of folds running at the same time never mix, and the durations they
// report.
#include "lib/stderr_sink.h"

#include <chrono>
#include <string>

namespace corvane::compose::detail {

using DebugClock = std::chrono::steady_clock;

inline double seconds_since(DebugClock::time_point start) {
    return std::chrono::duration<double>(DebugClock::now() - start).count();
}

inline void write_debug_line(const std::string& line) {
    lib::write_stderr(line);
}

} // namespace corvane::compose::detail
