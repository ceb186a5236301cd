#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"
#include "lib/failure.h"

namespace corvane::cli {

int run_lts(LtsArgs args, const Cli& cli) {
    lib::panic_checkpoint("lts-entry");
    (void)args;
    (void)cli;
    return not_implemented("lts", true);
}

} // namespace corvane::cli
