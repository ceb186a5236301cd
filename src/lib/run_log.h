#pragma once
// The run log written at the end of the model commands.
#include <string_view>

namespace corvane::lib {

// Writes last-run.log for `subcommand` with its exit code and closing text. Never fails.
void write_run_log(std::string_view subcommand, int exit_code, std::string_view text);

} // namespace corvane::lib
