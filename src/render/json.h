#pragma once
#include "lib/args.h"

namespace corvane::render {

// The handler of `trace`: reads nothing of the Cli.
// Not implemented yet: reports so and ends the process with exit code 1.
void run_trace(lib::TraceArgs args, const lib::Cli& cli);

} // namespace corvane::render
