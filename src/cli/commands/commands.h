#pragma once
// The subcommand handlers, one file each under src/cli/commands/. A handler turns its argument
// record into calls of its subsystem's library, prints the outcome and returns the exit code;
// only `main` ends the process.
#include "cli/args.h"
#include "cli/config.h"

namespace corvane::cli::commands {

// `anonymize`: reads nothing of the Cli. Prints the anonymized text of MODEL_PATH ("-": standard
// input) with nothing added; an unreadable or non-UTF-8 input gives exit code 1.
int run_anonymize(AnonymizeArgs args, const Cli& cli);
// `bug-report`: reads nothing of the Cli; shows the environment the configuration read. 0 when
// the archive was written or the user declined, 1 when the report failed.
int run_bug_report(BugReportArgs args, const Cli& cli, const Config& config);
// `parse`: reads skip_wfc of the Cli. Raises the checkpoint "parse-entry" first.
int run_parse(ParseArgs args, const Cli& cli);
// `inspect-ports`: reads nothing of the Cli. Raises the checkpoint "inspect-ports-entry" first.
int run_inspect_ports(InspectPortsArgs args, const Cli& cli);
// `lts`: reads no_compress and skip_wfc of the Cli, and the worker count and options of the
// run's configuration. Writes the .aut of the model.
int run_lts(LtsArgs args, const Cli& cli, const Config& config);
// `traces`: reads no_compress and skip_wfc of the Cli, and the worker count and options of the
// run's configuration (the trace cover's among them). Writes one file per trace of the cover (or
// all to standard output); 1 when a trace file could not be written.
int run_traces(TracesArgs args, const Cli& cli, const Config& config);
// `lts-walk`: reads no_compress and skip_wfc of the Cli, and the options of the run's
// configuration (one worker whatever --threads says). Walks the trail through the LTS; 2 when
// a trail label cannot be taken, 3 at a refusal difference with --compare-aut.
int run_lts_walk(LtsWalkArgs args, const Cli& cli, const Config& config);
// `lts-diagnose`: reads no_compress and skip_wfc of the Cli, and the options of the run's
// configuration (one worker; its state traced whatever CRV_DBG_STATE says). Traces the step into
// one state and lists its outgoing edges.
int run_lts_diagnose(LtsDiagnoseArgs args, const Cli& cli, const Config& config);
// `verify`: reads threads, no_compress, skip_wfc, output, verbose and debug of the Cli, and the
// options of the run's configuration. Checks every listed model; 0 when no check failed, 1 when
// one did (or --model names no model), the loader's code when the model does not load.
int run_verify(VerifyArgs args, const Cli& cli, const Config& config);
// `simulate`: reads skip_wfc, output and no_compress of the Cli, and the replay options of the
// run's configuration. Runs one mode: the trace check (0, 2 or 3), or the batch replay of the
// trail (0; 2 for a trail the replay cannot render); 1 when the model or a trail file cannot be
// read, or the mode is not available yet; the loader's code when the model does not load.
int run_simulate(SimulateArgs args, const Cli& cli, const Config& config);
// `trace`: reads nothing of the Cli. Writes the sequence-diagram JSON of simulate text (FILE,
// else standard input); 1 when no document can be made or written, 2 for unreadable input.
int run_trace(TraceArgs args, const Cli& cli);
// `sim-judge`: reads nothing of the Cli. Prints the verdict line (or the rules document); 0 for
// Pass and Excused, 1 for Fail, 2 for usage and input errors. Writes no run log.
int run_sim_judge(SimJudgeArgs args, const Cli& cli);

} // namespace corvane::cli::commands
