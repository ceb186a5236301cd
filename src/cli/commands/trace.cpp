#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"

namespace corvane::cli {

int run_trace(TraceArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    return not_implemented("trace", false);
}

} // namespace corvane::cli
