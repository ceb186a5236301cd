#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"
#include "lib/failure.h"

namespace corvane::cli {

int run_verify(VerifyArgs args, const Cli& cli) {
    lib::panic_checkpoint("verify-entry");
    (void)args;
    (void)cli;
    return not_implemented("verify", true);
}

} // namespace corvane::cli
