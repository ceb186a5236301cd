#pragma once
// The declaring and filling operations of the argument records: `augment_X_args` declares the
// record's arguments on its subcommand's description, `X_args_from_matches` fills the record from
// that subcommand's parse result. A filling operation that fails throws the parser's error (a
// CLI::ParseError), which is reported like every command-line error.
#include "cli/args.h"
#include "cli/command.h"

namespace corvane::cli {

// the shared model options, and `lts`.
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

// `anonymize` (filled by the subcommand table), `sim-judge`.
Command& augment_anonymize_args(Command& cmd);
Command& augment_sim_judge_args(Command& cmd);
SimJudgeArgs sim_judge_args_from_matches(const Matches& m);

// `bug-report`.
Command& augment_bug_report_args(Command& cmd);
BugReportArgs bug_report_args_from_matches(const Matches& m);

// The standard help texts of the shared model options.
namespace model_help {
inline constexpr const char* model_path = "Path to the .tvn model file";
inline constexpr const char* model_name = "Select component/interface by name";
inline constexpr const char* import_paths = "Add DIR to import path (repeatable)";
inline constexpr const char* queue_size = "Event queue size [3]";
inline constexpr const char* queue_size_defer = "Defer queue size [2]";
inline constexpr const char* queue_size_external = "External queue size [1]";
} // namespace model_help

// Declaring helpers of the shared model options, same ids, names, value names and parsers
// everywhere.
void declare_model_path(Command& cmd, const char* help = model_help::model_path);
void declare_model_name(Command& cmd, const char* help = model_help::model_name);
void declare_import_paths(Command& cmd, const char* help = model_help::import_paths);
void declare_queue_sizes(Command& cmd, const char* event, const char* defer, const char* external);

// Fills the three queue sizes that declare_queue_sizes declared into any record that has them.
template <class Record> void queue_sizes_from_matches(Record& a, const Matches& m) {
    a.queue_size = m.optional_unsigned("queue_size");
    a.queue_size_defer = m.optional_unsigned("queue_size_defer");
    a.queue_size_external = m.optional_unsigned("queue_size_external");
}

} // namespace corvane::cli
