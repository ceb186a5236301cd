#include "cli/commands/commands.h"

#include <cstdio>
#include <string>

#include "lib/failure.h"
#include "lib/process.h"
#include "lib/run_log.h"

namespace corvane::cli {

void run_traces(TracesArgs args, const Cli& cli) {
    lib::panic_checkpoint("traces-entry");
    (void)args;
    (void)cli;
    const std::string text = "corvane: traces: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::write_run_log("traces", 1, text);
    lib::exit_process(1);
}

} // namespace corvane::cli
