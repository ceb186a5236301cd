#pragma once
#include "lib/args.h"

namespace corvane::cli {

// The handler of `bug-report`: reads nothing of the Cli. Ends the process with exit code 1 when
// the report fails; returns when the archive was written or the user declined.
void run_bug_report(lib::BugReportArgs args, const lib::Cli& cli);

} // namespace corvane::cli
