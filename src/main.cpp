// The entry point: signals, checkpoint, parse, failure handler, worker pool, licence, help when only
// global options are given, dispatch, memory that runs out. The one place that ends the process
// (besides the failure handler): every handler returns its exit code here.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tbb/global_control.h>

#include "cli/args.h"
#include "cli/commands/commands.h"
#include "cli/config.h"
#include "cli/parse_command_line.h"
#include "lib/env.h"
#include "lib/failure.h"
#include "lib/heap.h"
#include "lib/out_of_memory.h"
#include "lib/process.h"
#include "lib/result.h"
#include "lib/signal_cleanup.h"
#include "lib/stderr_sink.h"

namespace {

namespace cli = corvane::cli;
namespace lib = corvane::lib;

int print_outcome(const cli::UsageOutcome& outcome) {
    if (outcome.stream == cli::Stream::Stdout)
        std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
    else
        lib::write_stderr(outcome.text);
    return outcome.exit_code;
}

// The one process-wide worker pool, kept until the process ends. Runs that need several workers
// take them from it in task arenas of their own.
std::unique_ptr<tbb::global_control> process_pool;

void build_process_pool(std::uint64_t workers) {
    try {
        process_pool = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(workers));
    } catch (...) {
        // A pool that cannot be built is ignored.
    }
}

int dispatch(cli::CliCommand command, const cli::Cli& options, const cli::Config& config) {
    return std::visit(
        [&options, &config](auto&& args) -> int {
            using T = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<T, cli::AnonymizeArgs>)
                return corvane::cli::commands::run_anonymize(std::move(args), options);
            else if constexpr (std::is_same_v<T, cli::BugReportArgs>)
                return corvane::cli::commands::run_bug_report(std::move(args), options, config);
            else if constexpr (std::is_same_v<T, cli::ParseArgs>)
                return corvane::cli::commands::run_parse(std::move(args), options);
            else if constexpr (std::is_same_v<T, cli::InspectPortsArgs>)
                return corvane::cli::commands::run_inspect_ports(std::move(args), options);
            else if constexpr (std::is_same_v<T, cli::LtsArgs>)
                return corvane::cli::commands::run_lts(std::move(args), options, config);
            else if constexpr (std::is_same_v<T, cli::TracesArgs>)
                return corvane::cli::commands::run_traces(std::move(args), options, config);
            else if constexpr (std::is_same_v<T, cli::LtsWalkArgs>)
                return corvane::cli::commands::run_lts_walk(std::move(args), options, config);
            else if constexpr (std::is_same_v<T, cli::LtsDiagnoseArgs>)
                return corvane::cli::commands::run_lts_diagnose(std::move(args), options, config);
            else if constexpr (std::is_same_v<T, cli::VerifyArgs>)
                return corvane::cli::commands::run_verify(std::move(args), options, config);
            else if constexpr (std::is_same_v<T, cli::SimulateArgs>)
                return corvane::cli::commands::run_simulate(std::move(args), options, config);
            else if constexpr (std::is_same_v<T, cli::TraceArgs>)
                return corvane::cli::commands::run_trace(std::move(args), options);
            else {
                static_assert(std::is_same_v<T, cli::SimJudgeArgs>);
                return corvane::cli::commands::run_sim_judge(std::move(args), options);
            }
        },
        std::move(command));
}

int run(std::vector<std::string> args, const lib::EnvRecord& environment) {
    auto parsed = cli::parse_command_line(std::move(args));
    if (auto* outcome = std::get_if<cli::UsageOutcome>(&parsed))
        return print_outcome(*outcome);
    cli::Cli options = std::get<cli::Cli>(std::move(parsed));

    lib::install_panic_hook(options.debug > 0);
    // The handlers get what they need of the environment through the table.
    const cli::Config config = cli::read_config(options, environment);
    lib::share_heap_under_address_limit();
    build_process_pool(config.workers);

    if (options.license) {
        const std::string_view text = cli::license_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }

    std::optional<cli::CliCommand> command = std::move(options.command);
    options.command.reset();
    if (!command) {
        // Only global options: behave as `corvane --help`.
        auto help = cli::parse_command_line({"corvane", "--help"});
        if (auto* outcome = std::get_if<cli::UsageOutcome>(&help))
            return print_outcome(*outcome);
        lib::internal_error("`corvane --help` did not answer with the help text");
    }
    lib::reserve_out_of_memory_line(cli::subcommand_names().at(command->index()));
    try {
        return dispatch(std::move(*command), options, config);
    } catch (const std::bad_alloc&) {
        // What the command held is released on the way here; its files are not left half-written
        // (each is written beside its place and renamed in).
        lib::claim_run_end();
        lib::write_out_of_memory_line();
        return 1;
    } catch (const lib::RunStopped& stopped) {
        // A stop that no library entry on the way turned into its error: the message alone.
        lib::write_stderr(stopped.error.message + "\n");
        return stopped.error.exit_code;
    }
}

// Until the failure handler is installed (and in the making of static objects): memory that runs
// out, where nobody catches it or so early that not even the exception can be made (the run-time
// then ends with none at hand), is the one line and exit code 1; any other exception a fault.
[[noreturn]] void early_terminate() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
        } catch (...) {
            lib::internal_error("uncaught exception at start-up");
        }
    }
    lib::claim_run_end();
    lib::write_out_of_memory_line();
    lib::exit_process_now(1);
}

// Before the static objects of the program are made (the command table's texts, the libraries'
// own), whose allocations may already find no memory.
__attribute__((constructor(101))) void install_early_terminate() {
    std::set_terminate(early_terminate);
}

} // namespace

int main(int argc, char** argv) {
    // Memory can run out before the command is known (the command line and the environment are
    // read into strings): the same one line, which then names no command, and exit code 1.
    try {
        // Before any other thread exists, so that every thread inherits the signals' handling.
        lib::take_default_pipe_signal();
        lib::install_signal_cleanup();
        // The environment is read once, here, before anything can fail: the failure handler and
        // the logs read their rows of it from the installed record.
        const lib::EnvRecord environment = lib::process_environment();
        lib::set_report_environment(environment);
        lib::panic_checkpoint("main");
        lib::exit_process(run(std::vector<std::string>(argv, argv + argc), environment));
    } catch (const std::bad_alloc&) {
        lib::claim_run_end();
        lib::write_out_of_memory_line();
        lib::exit_process(1);
    }
}
