#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"
#include "lib/failure.h"

namespace corvane::cli {

int run_inspect_ports(InspectPortsArgs args, const Cli& cli) {
    lib::panic_checkpoint("inspect-ports-entry");
    (void)args;
    (void)cli;
    return not_implemented("inspect-ports", false);
}

} // namespace corvane::cli
