#include "lib/run_log.h"

#include "lib/debug_text.h"
#include "lib/env.h"
#include "lib/utf8.h"

#include "lib/failure.h"
#include "lib/signal_cleanup.h"
#include "lib/target.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::lib {
namespace {

constexpr std::size_t captured_tail_bytes = 4096;

std::optional<std::string> env(const char* name) {
    const char* v = report_env_raw(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// Puts a separator between two parts unless the first is empty or already ends with one.
std::string join(std::string base, std::string_view part) {
    if (!base.empty() && base.back() != '/') {
        base += '/';
    }
    base += part;
    return base;
}

std::optional<std::filesystem::path> log_path(const char* off_var, const char* override_var,
                                              std::string_view file_name) {
    if (env_switch_of(report_env_raw(off_var))) {
        return std::nullopt;
    }
    if (auto path = env(override_var)) {
        return std::filesystem::path(*path);
    }
    // The application-data folders of the other platforms, then the per-user application-state
    // folder of Linux. An empty one counts as unset, as it does there: a log under a relative
    // "corvane/" would land in whichever folder the command runs in.
    std::optional<std::string> base;
    for (const char* var : {"LOCALAPPDATA", "APPDATA", "XDG_STATE_HOME"}) {
        if (auto value = env(var); value && !value->empty()) {
            base = std::move(value);
            break;
        }
    }
    if (!base) {
        if (auto home = env("HOME"); home && !home->empty()) {
            base = join(*home, ".local/state");
        }
    }
    if (!base) {
        return std::nullopt;
    }
    return std::filesystem::path(join(join(*base, "corvane"), file_name));
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

std::string environment_part() {
    std::vector<std::pair<std::string, std::string>> vars;
    for (const auto& [name, value] : report_env_entries()) {
        // Both run-time variables begin with CRV_ as well; they are named for clarity.
        if (name.starts_with("CRV_") || name == backtrace_var || name == log_level_var) {
            vars.emplace_back(name, value);
        }
    }
    std::sort(vars.begin(), vars.end());
    if (vars.empty()) {
        return fmt::format("env     : (none of CRV_*, {}, {} set)\n", backtrace_var, log_level_var);
    }
    std::string out = "env     :\n";
    for (const auto& [name, value] : vars) {
        fmt::format_to(std::back_inserter(out), "  {} = {}\n", to_valid_utf8(name),
                       to_valid_utf8(value));
    }
    return out;
}

} // namespace

std::string quote_arg(std::string_view arg) {
    const std::vector<char32_t> cps = decode_utf8_lossy(arg);
    const bool quoted = std::any_of(cps.begin(), cps.end(), [](char32_t cp) {
        return is_white_space(cp) || cp == '"' || cp == '\'';
    });
    return quoted ? debug_quoted(arg) : to_valid_utf8(arg);
}

std::string diagnostic_context() {
    std::string out;
    auto to = std::back_inserter(out);
    fmt::format_to(to, "\n=== corvane diagnostic context ===\n");
    fmt::format_to(to, "version : {}\n", version_text);
    fmt::format_to(to, "target  : {}/{}\n", target_os, target_arch);
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) {
        fmt::format_to(to, "cwd     : {}\n", to_valid_utf8(cwd.native()));
    }
    std::string argv;
    const std::vector<std::string> args = process_arguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            argv += ' ';
        }
        argv += quote_arg(args[i]);
    }
    fmt::format_to(to, "argv    : {}\n", argv);
    out += environment_part();
    out += "=== end diagnostic context ===\n";
    return out;
}

std::string run_log_text(std::string_view subcommand, int exit_code, std::string_view text) {
    if (text.size() > captured_tail_bytes) {
        std::size_t start = text.size() - captured_tail_bytes;
        // Continuation bytes (10xxxxxx) belong to a character that began earlier.
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            ++start;
        }
        text.remove_prefix(start);
    }
    std::string out = fmt::format("=== corvane last run ===\nsubcommand: {}\nexit      : {}\n"
                                  "--- captured stderr (last 4 KB) ---\n",
                                  subcommand, exit_code);
    out += text;
    if (out.back() != '\n') {
        out += '\n';
    }
    out += diagnostic_context();
    return out;
}

std::optional<std::filesystem::path> run_log_path() {
    return log_path("CRV_NO_RUN_LOG", "CRV_RUN_LOG", "last-run.log");
}

std::optional<std::filesystem::path> panic_log_path() {
    return log_path("CRV_NO_PANIC_LOG", "CRV_PANIC_LOG", "last-panic.log");
}

namespace {

// Opens `path` with `flags` without waiting on a FIFO (O_NONBLOCK); -1 unless it is a regular
// file.
int open_regular(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void write_log_file(const std::filesystem::path& path, std::string_view text) {
    try {
        std::error_code ec;
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path(), ec);
        }
        // A link is followed to the file it names, which is the one replaced.
        std::filesystem::path target = path;
        if (std::filesystem::is_symlink(path, ec)) {
            target = std::filesystem::weakly_canonical(path, ec);
            if (ec) {
                return;
            }
        }
        // Only a regular file is replaced: a FIFO or a device there is left alone.
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) {
            return;
        }
        // Written whole beside it, then renamed over it: a write that fails (a full disk) leaves
        // the old log as it was, or none, never a short or empty file under the log's name; the
        // file beside it goes when the write fails or a signal ends the process meanwhile.
        auto created =
            TemporaryFile::create(fmt::format("{}.{}.partial", target.native(), ::getpid()), 0666);
        auto* file = std::get_if<std::pair<TemporaryFile, int>>(&created);
        if (file == nullptr) {
            return;
        }
        const int fd = file->second;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        const bool closed = ::close(fd) == 0;
        if (done == text.size() && closed) {
            (void)file->first.rename_over(target.native());
        }
    } catch (...) {
        // A log is a courtesy; nothing about it may end or change the run.
    }
}

std::optional<std::string> read_log_tail(const std::filesystem::path& path, std::size_t bound) {
    const int fd = open_regular(path, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t start = size > bound ? size - bound : 0;
        std::string bytes(static_cast<std::size_t>(size - start), '\0');
        std::size_t done = 0;
        bool failed = false;
        while (done < bytes.size()) {
            const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done,
                                      static_cast<off_t>(start + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done); // a file that shrank meanwhile ends where it ends now
        // Continuation bytes (10xxxxxx) belong to a character that began before the tail.
        std::size_t from = 0;
        while (start > 0 && from < bytes.size() &&
               (static_cast<unsigned char>(bytes[from]) & 0xC0) == 0x80)
            ++from;
        if (!failed) {
            bytes.erase(0, from);
            text = std::move(bytes);
        }
    }
    ::close(fd);
    return text;
}

void write_run_log(std::string_view subcommand, int exit_code, std::string_view text) {
    try {
        if (auto path = run_log_path()) {
            write_log_file(*path, run_log_text(subcommand, exit_code, text));
        }
    } catch (...) {
        // As above: writing a log never fails a run.
    }
}

} // namespace corvane::lib
