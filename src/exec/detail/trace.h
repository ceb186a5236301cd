#pragma once
// The one way the interpreter writes a diagnostic line to standard error.
#include <string_view>

namespace corvane::exec::detail {

// Writes `line` (a line feed is added) to standard error in one piece; a failed write is an
// internal error.
void write_err_line(std::string_view line);

} // namespace corvane::exec::detail
