#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"

namespace corvane::cli {

int run_bug_report(BugReportArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    return not_implemented("bug-report", false);
}

} // namespace corvane::cli
