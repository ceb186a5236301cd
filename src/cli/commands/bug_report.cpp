/*
 * Gathers the parsed arguments and the configuration's environment values into one options record
 * and returns the report library's result as the exit code. Opposing flags such as anonymize and
 * no_anonymize are both passed on, unresolved here.
 */
#include "cli/commands/commands.h"

#include "cli/config.h"
#include "report/bug_report.h"

#include <utility>

namespace corvane::cli::commands {

int run_bug_report(BugReportArgs args, const Cli& cli, const Config& config) {
    (void)cli;
    report::BugReportOptions options;
    options.out = std::move(args.out);
    options.model = std::move(args.model);
    options.imports = std::move(args.imports);
    options.anonymize = args.anonymize;
    options.no_anonymize = args.no_anonymize;
    options.panic_log = std::move(args.panic_log);
    options.no_last_panic = args.no_last_panic;
    options.capture_output = std::move(args.capture_output);
    options.no_last_run = args.no_last_run;
    options.no_infer = args.no_infer;
    options.description = std::move(args.description);
    options.no_env = args.no_env;
    options.environment = config.env.report;
    // Must come after the assignment of the whole environment record, which would otherwise
    // overwrite this path taken from the tools settings.
    options.environment.search_path = config.env.tools.search_path;
    options.yes = args.yes;
    options.include_source = args.include_source;
    return report::run_bug_report(options, report::ReportConsole::process());
}

} // namespace corvane::cli::commands
