#pragma once
// The trail input of lts-walk and simulate: one entry per kept line, trimmed.
#include "lib/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::load {

// Reads the trail from the file at `path`, or from the descriptor `stdin_fd` when there is no
// path, cut into entries: lines split at "\n" (a "\r" before it belongs to the break), trimmed of
// Unicode white space; empty lines and lines beginning with "//" or "#" are dropped.
// A character device (/dev/null, a terminal) is read until it ends, and refused once it gives
// more than a bound (/dev/zero never ends). A file or input that cannot be read, or is not UTF-8
// text, gives the complete "corvane: --trail: ..." message with exit code 1.
lib::Result<std::vector<std::string>> read_trail(const std::optional<std::string>& path,
                                                 int stdin_fd = 0);

} // namespace corvane::load
