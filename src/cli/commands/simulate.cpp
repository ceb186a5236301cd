#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"

namespace corvane::cli {

int run_simulate(SimulateArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    return not_implemented("simulate", true);
}

} // namespace corvane::cli
