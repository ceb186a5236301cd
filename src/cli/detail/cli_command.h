#pragma once
// The description of corvane's command line (`cli_command`), the subcommand table and the
// filling of `Cli`: the parts behind `parse_command_line` (cli/parse_command_line.h).
#include "cli/args.h"
#include "cli/detail/command.h"
#include "cli/parse_command_line.h"

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::cli::detail {

// The about text of the top level.
extern const char* const about_text;

// A new description: the command `corvane` with its global options, the twelve subcommands, the
// version and about texts and the parser settings.
std::unique_ptr<Command> cli_command();

// Extends the top-level description.
Command& augment_cli_args(Command& cmd);
// Adds the twelve subcommands in table order.
Command& augment_subcommands(Command& cmd);

// Builds the `CliCommand` from the top-level parse result; throws the parser's error.
CliCommand commands_from_matches(const Matches& top);
// Builds the `Cli` from the top-level parse result; throws the parser's error.
Cli cli_from_matches(const Matches& top);

} // namespace corvane::cli::detail
