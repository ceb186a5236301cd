#pragma once
// The run log (last-run.log), the panic log's location and the diagnostic context block that both
// logs end with. Writing a log never fails a run: every failure on the way is ignored silently.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/version.h"

namespace corvane::lib {

// Writes last-run.log for `subcommand` with its exit code and closing text. Never fails.
void write_run_log(std::string_view subcommand, int exit_code, std::string_view text);

// The text of the run log: header, the tail of `text` (at most 4096 bytes, never splitting a
// UTF-8 character), a line feed if needed, then the diagnostic context block.
std::string run_log_text(std::string_view subcommand, int exit_code, std::string_view text);

// Where the logs go, read from the environment at every call; none when switched off or when no
// base folder is known.
std::optional<std::filesystem::path> run_log_path();
std::optional<std::filesystem::path> panic_log_path();

// The diagnostic context block: version, target, current folder, arguments and the CRV_*
// environment, read afresh at every call. Begins with an empty line, ends with a line feed.
std::string diagnostic_context();

// One argument as the argv line of the block shows it: unchanged, or double-quoted with escapes
// when it holds white space or a quote.
std::string quote_arg(std::string_view arg);

// Creates the parent folders of `path` and replaces the file with `text`; failures are ignored,
// and a failed write (a full disk) leaves the old file as it was, or none. Only a regular file (or
// none yet) is replaced: a FIFO or a device there is left alone, never waited for.
void write_log_file(const std::filesystem::path& path, std::string_view text);

// The last `bound` bytes of the log at `path` (cut to begin with a whole UTF-8 character), or
// nothing when it cannot be read or is no regular file: a FIFO is never waited for, a device
// never read.
std::optional<std::string> read_log_tail(const std::filesystem::path& path, std::size_t bound);

} // namespace corvane::lib
