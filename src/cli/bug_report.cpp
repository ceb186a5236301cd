/*
 * Answers each call alike: one fixed line on standard error, then the end of the process with exit
 * code 1.
 */
#include "cli/bug_report.h"

#include <cstdio>
#include <string>

#include "lib/process.h"

namespace corvane::cli {

void run_bug_report(lib::BugReportArgs args, const lib::Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: bug-report: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::cli
