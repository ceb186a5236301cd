#pragma once
// The parsed command line: the `Cli` record with its global options, `OutputFormat`, and the
// twelve argument records of the subcommands gathered in `CliCommand`. Plain records only:
// src/cli fills them, and every subsystem's handler takes its own record and the `Cli` without
// including src/cli.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::cli {

// The value of `--output`, in this order: "text" (the default) and "json".
enum class OutputFormat { Text, Json };

// `corvane anonymize MODEL_PATH`.
struct AnonymizeArgs {
    std::string model_path; // "-" means standard input (the anonymize command decides)
    bool operator==(const AnonymizeArgs&) const = default;
};

// `corvane bug-report [OPTIONS]`. Paths are operating-system paths, stored unchanged.
struct BugReportArgs {
    std::optional<std::filesystem::path> out;
    std::optional<std::filesystem::path> model;
    std::vector<std::filesystem::path> imports;
    bool anonymize = false;
    bool no_anonymize = false;
    std::optional<std::filesystem::path> panic_log;
    bool no_last_panic = false;
    std::optional<std::filesystem::path> capture_output;
    bool no_last_run = false;
    bool no_infer = false;
    std::optional<std::string> description;
    bool no_env = false;
    bool yes = false;
    bool include_source = false;
    bool operator==(const BugReportArgs&) const = default;
};

// `corvane parse`.
struct ParseArgs {
    std::string model_path;
    std::vector<std::string> import_paths;
    bool preprocess = false;
    bool no_directives = false;
    bool list_models = false;
    bool operator==(const ParseArgs&) const = default;
};

// `corvane inspect-ports`.
struct InspectPortsArgs {
    std::string model_path;
    std::optional<std::string> model_name;
    std::vector<std::string> import_paths;
    bool operator==(const InspectPortsArgs&) const = default;
};

// `corvane lts`: exactly the eight shared model options.
struct LtsArgs {
    std::string model_path;
    std::optional<std::string> model_name;
    std::vector<std::string> import_paths;
    std::optional<std::uint64_t> queue_size;          // absent: built-in 3
    std::optional<std::uint64_t> queue_size_defer;    // absent: built-in 2
    std::optional<std::uint64_t> queue_size_external; // absent: built-in 1
    bool full_lts = false;
    bool defer_origin = false;
    bool operator==(const LtsArgs&) const = default;
};

// `corvane traces`.
struct TracesArgs {
    std::string model_path;
    std::optional<std::string> model_name;
    std::vector<std::string> import_paths;
    std::optional<std::string> output_dir; // absent: "."; "-": standard output
    bool flush = false;
    bool illegal = false;
    std::optional<std::uint64_t> queue_size;
    std::optional<std::uint64_t> queue_size_defer;
    std::optional<std::uint64_t> queue_size_external;
    bool defer_origin = false;
    bool operator==(const TracesArgs&) const = default;
};

// `corvane lts-walk`.
struct LtsWalkArgs {
    std::string model_path;
    std::optional<std::string> model_name;
    std::vector<std::string> import_paths;
    std::optional<std::string> trail; // absent: standard input
    std::optional<std::uint64_t> queue_size;
    std::optional<std::uint64_t> queue_size_defer;
    std::optional<std::uint64_t> queue_size_external;
    bool show_eligible = false;
    bool state_as_tau = false;
    std::optional<std::string> compare_aut;
    bool operator==(const LtsWalkArgs&) const = default;
};

// `corvane lts-diagnose` (hidden).
struct LtsDiagnoseArgs {
    std::string model_path;
    std::optional<std::string> model_name;
    std::vector<std::string> import_paths;
    std::uint64_t state = 0;
    std::optional<std::uint64_t> queue_size;
    std::optional<std::uint64_t> queue_size_defer;
    std::optional<std::uint64_t> queue_size_external;
    bool operator==(const LtsDiagnoseArgs&) const = default;
};

// `corvane verify`.
struct VerifyArgs {
    std::string model_path;
    std::optional<std::string> model_name; // absent: no restriction
    std::vector<std::string> import_paths;
    bool keep_going = false;
    bool no_interfaces = false;
    bool no_unreachable = false;
    std::optional<std::uint64_t> queue_size;
    std::optional<std::uint64_t> queue_size_defer;
    std::optional<std::uint64_t> queue_size_external;
    bool full_lts = false;
    bool operator==(const VerifyArgs&) const = default;
};

// `corvane simulate`.
struct SimulateArgs {
    std::string model_path;
    std::optional<std::string> model_name;
    std::vector<std::string> import_paths;
    std::optional<std::string> trail;
    std::optional<std::uint64_t> queue_size;
    std::optional<std::uint64_t> queue_size_defer;
    std::optional<std::uint64_t> queue_size_external;
    bool repl = false;
    std::optional<std::string> check_trace;
    bool defer_any_order = false;
    bool defer_origin = false;
    bool flush = false;
    bool operator==(const SimulateArgs&) const = default;
};

// `corvane trace` (hidden).
struct TraceArgs {
    std::optional<std::string> file; // absent: standard input
    bool operator==(const TraceArgs&) const = default;
};

// `corvane sim-judge` (hidden). The field `class` is spelled `class_` here (a C++
// keyword); its command-line id stays "class".
struct SimJudgeArgs {
    std::optional<std::string> golden;
    std::optional<std::string> ours;
    std::optional<std::string> class_;
    bool emit_doc = false;
    bool operator==(const SimJudgeArgs&) const = default;
};

// The chosen subcommand with its filled record, alternatives in subcommand-table order.
using CliCommand =
    std::variant<AnonymizeArgs, BugReportArgs, ParseArgs, InspectPortsArgs, LtsArgs, TracesArgs,
                 LtsWalkArgs, LtsDiagnoseArgs, VerifyArgs, SimulateArgs, TraceArgs, SimJudgeArgs>;

// The parsed command line, fields in declaration order. Built once after the parse, then only
// read; `main` moves `command` out before dispatch.
struct Cli {
    bool verbose = false;
    std::uint8_t debug = 0; // how often -d was given, saturating at 255
    bool skip_wfc = false;
    std::optional<std::uint64_t> threads;
    bool no_compress = false;
    bool license = false;
    OutputFormat output = OutputFormat::Text;
    std::optional<CliCommand> command;
    bool operator==(const Cli&) const = default;
};

// The most workers any pool of the process gets, whatever `--threads` says.
inline constexpr std::uint64_t max_pool_workers = 1024;

// The worker count of a pool for a requested count: 0 counts as 1, above 1024 counts as 1024.
constexpr std::uint64_t clamp_pool_workers(std::uint64_t requested) {
    return std::clamp<std::uint64_t>(requested, 1, max_pool_workers);
}

} // namespace corvane::cli
