#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"
#include "lib/failure.h"

namespace corvane::cli {

int run_traces(TracesArgs args, const Cli& cli) {
    lib::panic_checkpoint("traces-entry");
    (void)args;
    (void)cli;
    return not_implemented("traces", true);
}

} // namespace corvane::cli
