#pragma once
// The one way to standard error: every line the program writes there (diagnostics, warnings,
// notes, debug and progress lines, the failure reports) goes through here. A write that fails
// (a full disk, a closed descriptor) is no fault of the program: the first failure's error number
// is kept, the run goes on, and the exit turns a run that would have succeeded into exit code 1
// (`exit_process`); nothing is thrown. Standard error, and so whether it could be written, belongs
// to the process, like standard output and its check at the exit; hence a service of the process
// rather than an object each run owns: the failure handler writes here too, from any thread.
#include <fmt/format.h>

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <utility>

namespace corvane::lib {

// Writes `text` whole to standard error; false (the failure kept) when that failed. Usable on any
// thread: the text is one write of the stream, never cut into by another thread's.
bool write_stderr(std::string_view text);

// The same to `stream`, which a caller passes in place of standard error (a test's buffer; in a
// run, standard error itself): a failed write counts as one to standard error.
bool write_stderr(std::FILE* stream, std::string_view text);

template <typename... Args>
bool print_stderr(fmt::format_string<Args...> format, Args&&... args) {
    return write_stderr(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
bool print_stderr(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
    return write_stderr(stream, fmt::format(format, std::forward<Args>(args)...));
}

// Writes `size` bytes straight to the descriptor, without allocating and without the stream's
// lock: for the lines written when memory has run out or a fault ends the process.
bool write_stderr_raw(const char* data, std::size_t size) noexcept;

// The error number of the first write to standard error that failed; 0 while none has.
int stderr_error() noexcept;

} // namespace corvane::lib
