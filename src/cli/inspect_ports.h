#pragma once
#include "lib/args.h"

namespace corvane::cli {

// The handler of `inspect-ports`: reads nothing of the Cli.
// Not implemented yet: reports so and ends the process with exit code 1.
void run_inspect_ports(lib::InspectPortsArgs args, const lib::Cli& cli);

} // namespace corvane::cli
