#pragma once
// The one way the interpreter writes a diagnostic line to standard error.
#include <string_view>

namespace corvane::exec::detail {

// Writes `line` (a line feed is added) to standard error in one piece, through the sink of
// lib/stderr_sink.h.
void write_err_line(std::string_view line);

} // namespace corvane::exec::detail
