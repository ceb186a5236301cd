#pragma once
// The declaring and filling operations of the argument records: `augment_X_args` declares the
// record's arguments on its subcommand's description, `X_args_from_matches` fills the record from
// that subcommand's parse result. A filling operation that fails throws the parser's error,
// which is reported like every command-line error.
#include "cli/args.h"
#include "cli/detail/command.h"

namespace corvane::cli::detail {

// The global options of `Cli` (all but `--output`, which every level declares, and the
// subcommand).
Command& augment_global_args(Command& cmd);
void global_args_from_matches(const Matches& m, Cli& cli);

// `lts`.
Command& augment_lts_args(Command& cmd);
LtsArgs lts_args_from_matches(const Matches& m);

// `parse`, `inspect-ports`, `trace`.
Command& augment_parse_args(Command& cmd);
ParseArgs parse_args_from_matches(const Matches& m);
Command& augment_inspect_ports_args(Command& cmd);
InspectPortsArgs inspect_ports_args_from_matches(const Matches& m);
Command& augment_trace_args(Command& cmd);
TraceArgs trace_args_from_matches(const Matches& m);

// `lts-diagnose`.
Command& augment_lts_diagnose_args(Command& cmd);
LtsDiagnoseArgs lts_diagnose_args_from_matches(const Matches& m);

// `traces`, `verify`.
Command& augment_traces_args(Command& cmd);
TracesArgs traces_args_from_matches(const Matches& m);
Command& augment_verify_args(Command& cmd);
VerifyArgs verify_args_from_matches(const Matches& m);

// `lts-walk`, `simulate`.
Command& augment_lts_walk_args(Command& cmd);
LtsWalkArgs lts_walk_args_from_matches(const Matches& m);
Command& augment_simulate_args(Command& cmd);
SimulateArgs simulate_args_from_matches(const Matches& m);

// `anonymize`, `sim-judge`.
Command& augment_anonymize_args(Command& cmd);
AnonymizeArgs anonymize_args_from_matches(const Matches& m);
Command& augment_sim_judge_args(Command& cmd);
SimJudgeArgs sim_judge_args_from_matches(const Matches& m);

// `bug-report`.
Command& augment_bug_report_args(Command& cmd);
BugReportArgs bug_report_args_from_matches(const Matches& m);

} // namespace corvane::cli::detail
