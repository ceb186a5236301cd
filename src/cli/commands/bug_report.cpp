#include "cli/commands/commands.h"

#include <cstdio>
#include <string>

#include "lib/process.h"

namespace corvane::cli {

void run_bug_report(BugReportArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: bug-report: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::cli
