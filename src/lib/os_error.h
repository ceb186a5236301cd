#pragma once
// The text of a system error as corvane reports it: the system's wording, then the number.
#include <fmt/format.h>

#include <cstring>
#include <string>

namespace corvane::lib {

inline std::string os_error_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

} // namespace corvane::lib
