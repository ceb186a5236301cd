#include "cli/commands/commands.h"

#include <cstdio>
#include <string>

#include "lib/failure.h"
#include "lib/process.h"

namespace corvane::cli {

void run_inspect_ports(InspectPortsArgs args, const Cli& cli) {
    lib::panic_checkpoint("inspect-ports-entry");
    (void)args;
    (void)cli;
    const std::string text = "corvane: inspect-ports: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::cli
