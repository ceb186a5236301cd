#pragma once
// The version of the program, shown by --version and on the version line of every log.
#include <string_view>

namespace corvane::lib {

inline constexpr std::string_view version_text = "0.1.0-dev.6 (29a77ab7)";

} // namespace corvane::lib
