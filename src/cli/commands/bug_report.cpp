#include "cli/commands/commands.h"

#include "lib/env.h"
#include "report/bug_report.h"

#include <utility>

namespace corvane::cli {

int run_bug_report(BugReportArgs args, const Cli& cli) {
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
    // The report's view of the environment: names and values as valid text (bytes that are no
    // text shown as U+FFFD rather than stopping the report).
    auto text = [](const char* name) -> std::optional<std::string> {
        const std::optional<std::string_view> value = lib::env_text(name);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    options.environment.lang = text("LANG");
    options.environment.lc_all = text("LC_ALL");
    options.environment.shell = text("SHELL");
    options.environment.variables = lib::env_entries();
    options.yes = args.yes;
    options.include_source = args.include_source;
    return report::run_bug_report(options, report::ReportConsole::process());
}

} // namespace corvane::cli
