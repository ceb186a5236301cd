/*
 * Answers the `trace` command with a fixed message on stderr and exit code 1, whatever the
 * arguments.
 */
#include "render/json.h"

#include <cstdio>
#include <string>

#include "lib/process.h"

namespace corvane::render {

void run_trace(lib::TraceArgs args, const lib::Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: trace: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::render
