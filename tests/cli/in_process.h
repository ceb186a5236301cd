#pragma once
// A command run in this process by its handler, as `main` dispatches it, with standard input,
// output and error pointed at files of a scratch folder for the length of the run.
#include "cli/commands/commands.h"
#include "cli/config.h"
#include "cli/parse_command_line.h"
#include "lib/env.h"
#include "lib/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::cli::testing {

struct InProcessOutput {
    int exit_code = -1;
    std::string out, err;
    friend bool operator==(const InProcessOutput&, const InProcessOutput&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const InProcessOutput& o) {
    return os << "exit " << o.exit_code << "\n--- stdout\n" << o.out << "--- stderr\n" << o.err;
}

// Standard input, output and error of this process pointed at files `in`, `out` and `err` of
// `dir` for the length of a run.
class RedirectedStreams {
  public:
    RedirectedStreams(const std::filesystem::path& dir, const std::string& input) : dir_(dir) {
        test::write_file(dir_ / "in", input);
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd = 0; fd < 3; ++fd) {
            saved_[fd] = ::dup(fd);
            const std::filesystem::path file = dir_ / (fd == 0 ? "in" : fd == 1 ? "out" : "err");
            const int opened = fd == 0 ? ::open(file.c_str(), O_RDONLY)
                                       : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(opened, fd);
            ::close(opened);
        }
        std::clearerr(stdin);
    }
    RedirectedStreams(const RedirectedStreams&) = delete;
    RedirectedStreams& operator=(const RedirectedStreams&) = delete;
    InProcessOutput finish(int exit_code) {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(saved_[fd], fd);
            ::close(saved_[fd]);
        }
        std::clearerr(stdin);
        return {exit_code, test::read_file(dir_ / "out").value_or(""),
                test::read_file(dir_ / "err").value_or("")};
    }

  private:
    std::filesystem::path dir_;
    int saved_[3] = {-1, -1, -1};
};

// `args` (after the program name) run by the command's handler in the environment `env`
// (parse, lts, traces, verify and simulate).
inline InProcessOutput run_in_process(const std::vector<std::string>& args,
                                      const std::string& input, const std::filesystem::path& dir,
                                      const lib::EnvRecord& env) {
    std::vector<std::string> argv{"corvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    ParseOutcome parsed = parse_command_line(argv);
    if (!std::holds_alternative<Cli>(parsed)) {
        ADD_FAILURE() << "not a command line: " << std::get<UsageOutcome>(parsed).text;
        return {};
    }
    Cli options = std::get<Cli>(std::move(parsed));
    const Config config = read_config(options, env);
    std::optional<CliCommand> command = std::move(options.command);
    options.command.reset();
    RedirectedStreams streams(dir, input);
    const int code = std::visit(
        [&](auto&& a) -> int {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, ParseArgs>)
                return commands::run_parse(std::move(a), options);
            else if constexpr (std::is_same_v<T, LtsArgs>)
                return commands::run_lts(std::move(a), options, config);
            else if constexpr (std::is_same_v<T, TracesArgs>)
                return commands::run_traces(std::move(a), options, config);
            else if constexpr (std::is_same_v<T, VerifyArgs>)
                return commands::run_verify(std::move(a), options, config);
            else if constexpr (std::is_same_v<T, SimulateArgs>)
                return commands::run_simulate(std::move(a), options, config);
            else
                return -2;
        },
        std::move(*command));
    return streams.finish(code);
}

} // namespace corvane::cli::testing
