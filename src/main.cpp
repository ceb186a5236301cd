#include "lib/failure.h"

// The entry point: checkpoint, parse, failure handler, worker pool,
// licence, help when only global options are given, dispatch.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tbb/global_control.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "cli/commands/commands.h"
#include "lib/process.h"

namespace {

using corvane::cli::Stream;
using corvane::cli::UsageOutcome;

[[noreturn]] void finish(const UsageOutcome& outcome) {
    std::FILE* stream = outcome.stream == Stream::Stdout ? stdout : stderr;
    std::fwrite(outcome.text.data(), 1, outcome.text.size(), stream);
    corvane::lib::exit_process(outcome.exit_code);
}

// The one process-wide worker pool, kept until the process ends.
std::unique_ptr<tbb::global_control> process_pool;

void build_process_pool(const corvane::cli::Cli& cli) {
    const auto workers = corvane::cli::clamp_pool_workers(cli.threads.value_or(1));
    try {
        process_pool = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(workers));
    } catch (...) {
        // A pool that cannot be built is ignored.
    }
}

void dispatch(corvane::cli::CliCommand command, const corvane::cli::Cli& cli) {
    std::visit(
        [&cli](auto&& args) {
            using T = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<T, corvane::cli::AnonymizeArgs>) {
                corvane::cli::run_anonymize(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::BugReportArgs>) {
                corvane::cli::run_bug_report(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::ParseArgs>) {
                corvane::cli::run_parse(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::InspectPortsArgs>) {
                corvane::cli::run_inspect_ports(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::LtsArgs>) {
                corvane::cli::run_lts(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::TracesArgs>) {
                corvane::cli::run_traces(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::LtsWalkArgs>) {
                corvane::cli::run_lts_walk(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::LtsDiagnoseArgs>) {
                corvane::cli::run_lts_diagnose(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::VerifyArgs>) {
                corvane::cli::run_verify(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::SimulateArgs>) {
                corvane::cli::run_simulate(std::move(args), cli);
            } else if constexpr (std::is_same_v<T, corvane::cli::TraceArgs>) {
                corvane::cli::run_trace(std::move(args), cli);
            } else {
                static_assert(std::is_same_v<T, corvane::cli::SimJudgeArgs>);
                corvane::cli::run_sim_judge(std::move(args), cli);
            }
        },
        std::move(command));
}

} // namespace

int main(int argc, char** argv) {
    corvane::lib::panic_checkpoint("main");

    std::vector<std::string> args(argv, argv + argc);
    auto parsed = corvane::cli::parse_command_line(std::move(args));
    if (auto* outcome = std::get_if<UsageOutcome>(&parsed)) {
        finish(*outcome);
    }
    corvane::cli::Cli cli = std::get<corvane::cli::Cli>(std::move(parsed));

    corvane::lib::install_panic_hook(cli.debug > 0);
    build_process_pool(cli);

    if (cli.license) {
        const std::string_view text = corvane::cli::license_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        corvane::lib::exit_process(0);
    }

    std::optional<corvane::cli::CliCommand> command = std::move(cli.command);
    cli.command.reset();
    if (!command) {
        // Only global options: behave as `corvane --help`.
        auto help = corvane::cli::parse_command_line({"corvane", "--help"});
        if (auto* outcome = std::get_if<UsageOutcome>(&help)) {
            finish(*outcome);
        }
        corvane::lib::internal_error("`corvane --help` did not answer with the help text");
    }

    dispatch(std::move(*command), cli);
    corvane::lib::exit_process(0);
}
