/*
 * Reads a whole model into memory, passes it through the report library's anonymizer and writes
 * the result to standard output; a failed read returns before anything is written there.
 */
#include "cli/commands/commands.h"

#include "frontend/syntax/files.h"
#include "lib/stderr_sink.h"
#include "report/anonymize.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>

namespace corvane::cli::commands {

int run_anonymize(AnonymizeArgs args, const Cli& cli) {
    (void)cli;
    // Only the exact path "-" selects standard input; a file of that name needs "./-".
    auto text = args.model_path == "-"
                    ? frontend::syntax::read_text_stream(STDIN_FILENO)
                    : frontend::syntax::read_text_file(args.model_path,
                                                       frontend::syntax::ReadMode::AcceptPipes);
    if (auto* err = std::get_if<frontend::syntax::FileError>(&text)) {
        lib::print_stderr("corvane anonymize: {}: {}\n", args.model_path, err->message);
        return 1;
    }
    const std::string out = report::anonymize_source(std::get<std::string>(text));
    // The explicit length keeps embedded NUL bytes, where a C-string write would stop at the
    // first.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

} // namespace corvane::cli::commands
