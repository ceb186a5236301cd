#pragma once
// The command line of corvane: the description
// (`cli_command`), the subcommand table, the filling of `Cli`, and the pure parse
// `parse_command_line` that `main` and the tests use.
#include "cli/args.h"
#include "cli/command.h"

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::cli {

// "0.1.0-dev.6 (29a77ab7)".
extern const char* const version_line;
// The four-line version text, without a final line feed.
std::string version_text();
// The about text of the top level.
extern const char* const about_text;
// The licence text: 19 lines, each ended by CR LF.
std::string_view license_text();

// A new description: the command `corvane` with its global options, the twelve subcommands, the
// version and about texts and the parser settings.
std::unique_ptr<Command> cli_command();

// Extends the top-level description.
Command& augment_cli_args(Command& cmd);
// Adds the twelve subcommands in table order.
Command& augment_subcommands(Command& cmd);

// True exactly for the twelve subcommand names, byte for byte.
bool is_subcommand_name(std::string_view name);

// The subcommand names in table order.
const std::vector<std::string>& subcommand_names();

// Builds the `CliCommand` from the top-level parse result; throws the parser's error.
CliCommand commands_from_matches(const Matches& top);
// Builds the `Cli` from the top-level parse result; throws the parser's error.
Cli cli_from_matches(const Matches& top);

// Either the parsed command line or what the parser answers instead (help, version, error).
using ParseOutcome = std::variant<Cli, UsageOutcome>;

// Parses `args` (args[0] is the path the program was started under). Never exits the process.
ParseOutcome parse_command_line(std::vector<std::string> args);

} // namespace corvane::cli
