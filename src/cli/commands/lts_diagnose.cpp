#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"

namespace corvane::cli {

int run_lts_diagnose(LtsDiagnoseArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    return not_implemented("lts-diagnose", false);
}

} // namespace corvane::cli
