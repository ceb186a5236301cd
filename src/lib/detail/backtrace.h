#pragma once
// Stack backtraces of the calling thread, as text.
#include <string>

namespace corvane::lib::detail {

// One frame per line pair, numbered from the innermost: "  N: function" and "             at
// file:line" when the debug information knows the place. Inlined calls count as frames of their
// own. `skip` leaves out that many innermost frames besides this function's own.
std::string capture_backtrace(int skip = 0);

} // namespace corvane::lib::detail
