#pragma once
// What a `verify` run takes from the environment, read once by the command line's table.
#include "lib/tool_paths.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::verify {

struct VerifyEnv {
    bool trace = false;                 // "[verify-trace] " lines on standard error
    std::optional<std::string> profile; // the profile's destination: "1" or "-", else a file
    bool native_compliance = false;     // compliance in process instead of through ltscompare
    std::uint64_t ltscompare_timeout_s = 600; // the bound of one `ltscompare` run, in seconds
    lib::ToolEnvironment tools; // where `ltscompare` and the scratch folder of its files are
    friend bool operator==(const VerifyEnv&, const VerifyEnv&) = default;
};

} // namespace corvane::verify
