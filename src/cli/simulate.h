#pragma once
#include "lib/args.h"

namespace corvane::cli {

// The handler of `simulate`: reads no_compress, skip_wfc and output of the Cli.
// Not implemented yet: reports so and ends the process with exit code 1.
void run_simulate(lib::SimulateArgs args, const lib::Cli& cli);

} // namespace corvane::cli
