/*
 * Passes the file argument, the standard input descriptor and both output streams to
 * sim::run_trace and returns its result.
 */
#include "cli/commands/commands.h"

#include "sim/trace_document.h"

#include <unistd.h>

#include <cstdio>

namespace corvane::cli::commands {

int run_trace(TraceArgs args, const Cli& cli) {
    (void)cli;
    return sim::run_trace(args.file, STDIN_FILENO, stdout, stderr);
}

} // namespace corvane::cli::commands
