#pragma once
// The handlers of the LTS generation subcommands.
#include "lib/args.h"

namespace corvane::lts {

// `lts`: reads threads, no_compress and skip_wfc of the Cli. Not implemented yet.
void run_lts(lib::LtsArgs args, const lib::Cli& cli);

// `traces`: reads threads, no_compress and skip_wfc of the Cli. Not implemented yet.
void run_traces(lib::TracesArgs args, const lib::Cli& cli);

// `lts-diagnose`: reads no_compress and skip_wfc of the Cli. Not implemented yet.
void run_lts_diagnose(lib::LtsDiagnoseArgs args, const lib::Cli& cli);

} // namespace corvane::lts
