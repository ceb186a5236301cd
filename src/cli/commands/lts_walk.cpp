#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"

namespace corvane::cli {

int run_lts_walk(LtsWalkArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    return not_implemented("lts-walk", true);
}

} // namespace corvane::cli
