#pragma once
#include "lib/args.h"

namespace corvane::cli {

// The handler of `verify`: never returns; ends the process with its own exit code.
// Not implemented yet: reports so and ends the process with exit code 1.
void run_verify(lib::VerifyArgs args, const lib::Cli& cli);

} // namespace corvane::cli
