#pragma once
#include "lib/args.h"

namespace corvane::cli {

// The handler of `bug-report`: reads nothing of the Cli.
// Not implemented yet: reports so and ends the process with exit code 1.
void run_bug_report(lib::BugReportArgs args, const lib::Cli& cli);

} // namespace corvane::cli
