#pragma once
// Helpers for the lib tests: scratch folders, the failure handler's variables as a record of the
// test's own, and redirecting the standard streams of a death-test child into files.
#include "lib/env.h"
#include "lib/failure.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX");
        root_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return root_; }
    std::string file(const std::string& name) const { return (root_ / name).string(); }

  private:
    std::filesystem::path root_;
};

// The variables the failure handler and the logs read, as a record of the test's own (empty to
// begin with) instead of the process's environment, until the scope ends. Death tests fork: the
// child sees the record installed at the fork.
class ReportEnvironment {
  public:
    ReportEnvironment() : previous_(lib::set_report_environment(lib::EnvRecord{})) {}
    ~ReportEnvironment() { lib::set_report_environment(std::move(previous_)); }
    ReportEnvironment(const ReportEnvironment&) = delete;
    ReportEnvironment& operator=(const ReportEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        unset(name);
        entries_.emplace_back(name, value);
        lib::set_report_environment(lib::EnvRecord(entries_));
    }
    void unset(const std::string& name) {
        std::erase_if(entries_, [&](const auto& entry) { return entry.first == name; });
        lib::set_report_environment(lib::EnvRecord(entries_));
    }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::optional<lib::EnvRecord> previous_;
};

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Points file descriptor `fd` (1 or 2) at `path`; for death-test children, whose output the
// parent reads back whole afterwards.
inline void redirect_fd(int fd, const std::string& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, fd);
    ::close(file);
}

// `word` as one single-quoted shell word.
inline std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// A shell command's start that removes every CRV_* variable (the test runner sets some) from the
// commands after it, which then set the ones they want themselves.
inline std::string without_crv_variables() {
    return "unset $(env | sed -n 's/^\\(CRV_[A-Za-z0-9_]*\\)=.*/\\1/p'); ";
}

// What a shell command writes on standard output.
inline std::string shell_output(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

// splitmix64: the same numbers on every platform, unlike the standard library's distributions.
class SplitMix {
  public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_;
};

// A run of the corvane program (the test's CORVANE_BINARY) as a user runs it: no CRV_*
// variable but those that keep its logs off, standard input from `stdin_text`, its output streams
// read back from files of `scratch`, at most 60 seconds (`timeout` then ends it: exit 124).
struct ProgramRun {
    int exit = -1; // as a shell reports it: 124 at the time bound, 128 + N after signal N
    std::string out;
    std::string err;
};

// `args` as the words the shell would split it into, where it holds no more than blanks, quotes
// and backslashes; anything else (an expansion, a redirection, a glob) leaves it to the shell.
inline std::optional<std::vector<std::string>> plain_shell_words(const std::string& args) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char c = args[i];
        if (c == ' ' || c == '\t') {
            if (in_word)
                words.push_back(std::exchange(word, {}));
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            const std::size_t close = args.find('\'', i + 1);
            if (close == std::string::npos)
                return std::nullopt;
            word.append(args, i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            for (++i; i < args.size() && args[i] != '"'; ++i) {
                if (args[i] == '$' || args[i] == '`')
                    return std::nullopt;
                if (args[i] == '\\' && i + 1 < args.size() &&
                    std::string_view("$`\"\\\n").find(args[i + 1]) != std::string_view::npos)
                    ++i;
                word += args[i];
            }
            if (i == args.size())
                return std::nullopt;
        } else if (c == '\\') {
            if (++i == args.size())
                return std::nullopt;
            if (args[i] != '\n')
                word += args[i];
        } else if (std::string_view("$`|&;<>()*?[]~#{}!\n").find(c) != std::string_view::npos) {
            return std::nullopt;
        } else {
            word += c;
        }
    }
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

// The program's environment: the test's, without its CRV_* variables (as
// without_crv_variables() takes them), with the logs off.
inline std::vector<std::string> program_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool crv = name.size() < entry.size() && name.starts_with("CRV_") &&
                         std::all_of(name.begin(), name.end(), [](char c) {
                             return c == '_' || std::isalnum(static_cast<unsigned char>(c));
                         });
        if (!crv)
            env.emplace_back(entry);
    }
    env.emplace_back("CRV_NO_RUN_LOG=1");
    env.emplace_back("CRV_NO_PANIC_LOG=1");
    return env;
}

// Runs the program on `argv` as `timeout 60` would: in a process group of its own, which gets
// SIGTERM at the bound (exit 124); a signal that ends it reads as the shell reports it (128 + the
// signal). Without a shell, `timeout`, `env` and `sed` in between: the sweeps run the program some
// thousand times, and those four processes cost about as much as the program's own start. No
// value: it could not be started, and the caller goes through the shell instead.
inline std::optional<int> spawn_with_bound(const std::vector<std::string>& argv,
                                           const std::filesystem::path& in,
                                           const std::filesystem::path& out,
                                           const std::filesystem::path& err) {
    std::vector<std::string> env = program_environment();
    std::vector<char*> argp, envp;
    for (const std::string& a : argv)
        argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0666);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0666);
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (spawned != 0)
        return std::nullopt;
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool timed_out = false;
    if (watch >= 0) {
        pollfd ended{watch, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&ended, 1, 60'000)) < 0 && errno == EINTR) {
        }
        if (ready == 0) {
            timed_out = true;
            ::kill(-pid, SIGTERM);
        }
        ::close(watch);
    } // else out of descriptors: the run is waited for without its bound
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        return 124;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the kernel hands out process descriptors, which the bound waits on (else the shell and
// `timeout` bound the run).
inline bool runs_can_be_watched() {
    static const bool can = [] {
        const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
        if (self >= 0)
            ::close(self);
        return self >= 0;
    }();
    return can;
}

inline ProgramRun run_program(const std::string& args, const std::string& stdin_text,
                              const std::filesystem::path& scratch) {
    const std::filesystem::path in = scratch / "in", out = scratch / "out", err = scratch / "err";
    write_file(in, stdin_text);
    ProgramRun r;
    std::optional<int> exit;
    std::optional<std::vector<std::string>> words;
    if (runs_can_be_watched() && (words = plain_shell_words(args))) {
        words->insert(words->begin(), CORVANE_BINARY);
        exit = spawn_with_bound(*words, in, out, err);
    }
    if (exit) {
        r.exit = *exit;
    } else {
        const std::string command =
            without_crv_variables() + "CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 timeout 60 " +
            shell_quote(CORVANE_BINARY) + " " + args + " <" + shell_quote(in.string()) + " >" +
            shell_quote(out.string()) + " 2>" + shell_quote(err.string());
        const int status = std::system(command.c_str());
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    r.out = read_file(out).value_or("");
    r.err = read_file(err).value_or("");
    return r;
}

// `work(i, scratch)` for every i below n, on four threads; each thread has a scratch folder of
// its own.
template <class Work> void on_four_threads(std::size_t n, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    TempDir scratch;
    for (std::size_t w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            const std::filesystem::path own = scratch.path() / std::to_string(w);
            std::filesystem::create_directories(own);
            for (std::size_t i; (i = next++) < n;)
                work(i, own);
        });
    for (std::thread& t : workers)
        t.join();
}

inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

} // namespace corvane::test
