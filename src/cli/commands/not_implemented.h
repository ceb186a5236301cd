#pragma once
// The answer of a subcommand whose subsystem has not landed yet.
#include <cstdio>
#include <string>
#include <string_view>

#include "lib/run_log.h"

namespace corvane::cli {

// Writes "corvane: NAME: not implemented yet" (and the run log when `run_log`); exit code 1.
inline int not_implemented(std::string_view name, bool run_log) {
    const std::string text = "corvane: " + std::string(name) + ": not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    if (run_log)
        lib::write_run_log(name, 1, text);
    return 1;
}

} // namespace corvane::cli
