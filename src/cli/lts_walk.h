#pragma once
#include "lib/args.h"

namespace corvane::cli {

// The handler of `lts-walk`: reads no_compress and skip_wfc of the Cli.
// Not implemented yet: reports so and ends the process with exit code 1.
void run_lts_walk(lib::LtsWalkArgs args, const lib::Cli& cli);

} // namespace corvane::cli
