#pragma once
#include "lib/args.h"

namespace corvane::anonymize {

// The handler of `anonymize`: reads nothing of the Cli.
// Not implemented yet: reports so and ends the process with exit code 1.
void run_anonymize(lib::AnonymizeArgs args, const lib::Cli& cli);

} // namespace corvane::anonymize
