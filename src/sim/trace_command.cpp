#include "frontend/syntax/files.h"
#include "lib/process.h"
#include "lib/stderr_sink.h"
#include "sim/trace_document.h"

#include <fmt/format.h>

#include <cerrno>

namespace corvane::sim {

int run_trace(const std::optional<std::string>& file, int in_fd, std::FILE* out, std::FILE* err) {
    // A failed or non-UTF-8 read is reported, never converted: a document of half the input with
    // exit code 0 would pass for the whole trace.
    auto text =
        file ? frontend::syntax::read_text_file(*file, frontend::syntax::ReadMode::AcceptPipes)
             : frontend::syntax::read_text_stream(in_fd);
    if (const auto* e = std::get_if<frontend::syntax::FileError>(&text)) {
        lib::print_stderr(err, "corvane trace: {}: {}\n", file ? *file : "<stdin>", e->message);
        return 2;
    }
    TraceDocument doc = trace_json_from_text(std::get<std::string>(text));
    if (const auto* e = std::get_if<TraceError>(&doc)) {
        lib::print_stderr(err, "corvane {}\n", e->message);
        return 1;
    }
    const std::string& json = std::get<std::string>(doc);
    errno = 0;
    if (std::fwrite(json.data(), 1, json.size(), out) != json.size() || std::fflush(out) != 0) {
        const int error = errno ? errno : EIO;
        lib::print_stderr(err, "{}\n", lib::stdout_write_error(error));
        lib::stdout_failure_reported();
        return 1;
    }
    return 0;
}

} // namespace corvane::sim
