#include "cli/commands/commands.h"

#include <cstdio>
#include <string>

#include "lib/process.h"
#include "lib/run_log.h"

namespace corvane::cli {

void run_simulate(SimulateArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: simulate: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::write_run_log("simulate", 1, text);
    lib::exit_process(1);
}

} // namespace corvane::cli
