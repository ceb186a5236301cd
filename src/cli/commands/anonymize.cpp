#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"

namespace corvane::cli {

int run_anonymize(AnonymizeArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    return not_implemented("anonymize", false);
}

} // namespace corvane::cli
