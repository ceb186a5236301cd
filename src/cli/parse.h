#pragma once
#include "lib/args.h"

namespace corvane::cli {

// The handler of `parse`: reads skip_wfc of the Cli.
// Raises the checkpoint "parse-entry" first; ends the process itself on a failure.
void run_parse(lib::ParseArgs args, const lib::Cli& cli);

} // namespace corvane::cli
