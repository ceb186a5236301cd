#pragma once
// The subcommand handlers, one file each under src/cli/commands/. A handler turns its argument
// record into calls of its subsystem's library and prints the outcome.
#include "cli/args.h"

namespace corvane::cli {

// `anonymize`: reads nothing of the Cli. Not implemented yet.
void run_anonymize(AnonymizeArgs args, const Cli& cli);
// `bug-report`. Not implemented yet.
void run_bug_report(BugReportArgs args, const Cli& cli);
// `parse`: reads skip_wfc of the Cli. Raises the checkpoint "parse-entry" first.
void run_parse(ParseArgs args, const Cli& cli);
// `inspect-ports`. Not implemented yet.
void run_inspect_ports(InspectPortsArgs args, const Cli& cli);
// `lts`: reads threads, no_compress and skip_wfc of the Cli. Not implemented yet.
void run_lts(LtsArgs args, const Cli& cli);
// `traces`: reads threads, no_compress and skip_wfc of the Cli. Not implemented yet.
void run_traces(TracesArgs args, const Cli& cli);
// `lts-walk`. Not implemented yet.
void run_lts_walk(LtsWalkArgs args, const Cli& cli);
// `lts-diagnose`: reads no_compress and skip_wfc of the Cli. Not implemented yet.
void run_lts_diagnose(LtsDiagnoseArgs args, const Cli& cli);
// `verify`. Not implemented yet.
void run_verify(VerifyArgs args, const Cli& cli);
// `simulate`. Not implemented yet.
void run_simulate(SimulateArgs args, const Cli& cli);
// `trace`: reads nothing of the Cli. Not implemented yet.
void run_trace(TraceArgs args, const Cli& cli);
// `sim-judge`. Not implemented yet.
void run_sim_judge(SimJudgeArgs args, const Cli& cli);

} // namespace corvane::cli
