#pragma once
// The command line as `main` and the tests see it: the pure parse into the `Cli` record, or what
// the parser answers instead (help, version, a usage error). The parser library itself stays
// behind this header.
#include "cli/args.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::cli {

// Where a usage outcome goes.
enum class Stream { Stdout, Stderr };

// What the parser answers instead of a parse result: help, version, or a usage error.
struct UsageOutcome {
    std::string text;
    Stream stream = Stream::Stderr;
    int exit_code = 2;
    bool operator==(const UsageOutcome&) const = default;
};

// Either the parsed command line or what the parser answers instead (help, version, error).
using ParseOutcome = std::variant<Cli, UsageOutcome>;

// Parses `args` (args[0] is the path the program was started under). Never exits the process.
ParseOutcome parse_command_line(std::vector<std::string> args);

// The four-line version text, without a final line feed.
std::string version_text();
// The licence text: 19 lines, each ended by CR LF.
std::string_view license_text();

// The subcommand names in table order.
const std::vector<std::string>& subcommand_names();
// True exactly for the twelve subcommand names, byte for byte.
bool is_subcommand_name(std::string_view name);

} // namespace corvane::cli
