#include "lib/subprocess.h"

#include "lib/os_error.h"
#include "lib/signal_cleanup.h"
#include "lib/tool_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace corvane::lib {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int read = -1, write = -1;
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) {
            ::close(read);
        }
        read = -1;
    }
    void close_write() {
        if (write >= 0) {
            ::close(write);
        }
        write = -1;
    }
};

int millis_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

enum class Drained { Closed, LeaderEnded, Deadline, Flooded };

// How long the reading waits at a time before it asks again whether the leader has ended: its
// output may stay open after it (a child it left behind holds it).
constexpr int kSliceMillis = 10;

// What is read after the leader has ended at most: what it wrote before then is in the pipes,
// which hold no more than this (a child it left behind may go on writing).
constexpr std::size_t kAfterLeader = std::size_t{1} << 20;

// Reads both pipes until each reports its end, the leader has ended (what it wrote is read
// first), the deadline passes or a stream holds more than `limit` bytes.
Drained drain(Pipe& out, Pipe& err, std::string& out_text, std::string& err_text,
              const ToolGroup& child, Clock::time_point deadline, std::size_t limit) {
    char buf[4096];
    bool ended = false;
    std::size_t after_end = 0;
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        const int left = millis_left(deadline);
        if (left == 0) {
            return Drained::Deadline;
        }
        ended = ended || child.leader_ended();
        // Once the leader has ended, only what is there already.
        const int ready = ::poll(fds, 2, ended ? 0 : std::min(left, kSliceMillis));
        if (ready < 0 && errno != EINTR) {
            return Drained::Deadline;
        }
        if (ended && (ready == 0 || after_end >= kAfterLeader)) {
            return Drained::LeaderEnded;
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            Pipe& pipe = i == 0 ? out : err;
            std::string& text = i == 0 ? out_text : err_text;
            const ssize_t n = ::read(pipe.read, buf, sizeof buf);
            if (n > 0) {
                if (static_cast<std::size_t>(n) > limit - std::min(limit, text.size())) {
                    return Drained::Flooded;
                }
                text.append(buf, static_cast<std::size_t>(n));
                after_end += ended ? static_cast<std::size_t>(n) : 0;
            } else if (n == 0 || errno != EINTR) {
                pipe.close_read();
            }
        }
    }
    return Drained::Closed;
}

// Waits until the leader has ended or the deadline has passed; whether it has ended.
bool wait_for_leader(const ToolGroup& child, Clock::time_point deadline) {
    for (;;) {
        if (child.leader_ended()) {
            return true;
        }
        if (millis_left(deadline) == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The folders a bare name is looked for in when no search path is given: the C library's own.
std::string default_search_path() {
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0)
        return "/bin:/usr/bin";
    std::string path(n, '\0');
    ::confstr(_CS_PATH, path.data(), n);
    path.resize(n - 1);
    return path;
}

} // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit,
                       const std::optional<std::string>& search_path, std::size_t output_limit) {
    ProgramRun run;
    std::string path = program;
    if (program.find('/') == std::string::npos) {
        std::optional<std::string> found =
            find_in_search_path(program, search_path ? *search_path : default_search_path());
        if (!found) {
            run.start_error = os_error_text(ENOENT);
            return run;
        }
        path = std::move(*found);
    }
    Pipe out, err;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.start_error = os_error_text(errno);
        return run;
    }
    out.read = fds[0];
    out.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.start_error = os_error_text(errno);
        return run;
    }
    err.read = fds[0];
    err.write = fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    // Its own process group, so that a bound or a signal that ends corvane also ends whatever it
    // started (lib/signal_cleanup.h); default signal handling and an empty mask, whatever this
    // process changed (it blocks the signals that end a run: one thread takes them).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    int spawned = 0;
    ToolGroup child([&] {
        pid_t pid = -1;
        spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
        return spawned == 0 ? pid : pid_t{-1};
    });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out.close_write();
    err.close_write();
    if (!child.started()) {
        run.start_error = os_error_text(spawned);
        return run;
    }

    const Clock::time_point deadline = Clock::now() + limit;
    const Drained drained = drain(out, err, run.out, run.err, child, deadline, output_limit);
    // The run is the leader's: once it has ended, its verdict is taken and what it left running
    // in its group is ended with the group.
    const bool ended = drained == Drained::LeaderEnded ||
                       (drained == Drained::Closed && wait_for_leader(child, deadline));
    const int status = child.end();
    if (!ended) {
        run.status = drained == Drained::Flooded ? ProgramRun::Status::Flooded
                                                 : ProgramRun::Status::TimedOut;
        return run;
    }
    if (WIFEXITED(status)) {
        run.status = ProgramRun::Status::Exited;
        run.exit_code = WEXITSTATUS(status);
    } else {
        run.status = ProgramRun::Status::Signalled;
    }
    return run;
}

} // namespace corvane::lib
