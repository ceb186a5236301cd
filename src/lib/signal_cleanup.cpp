#include "lib/signal_cleanup.h"

#include "lib/tool_paths.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace corvane::lib {

struct TerminalMode::State {
    int fd = -1;
    termios mode{};
};

struct ScratchFolder::State {
    std::string folder;
    std::vector<std::string> files;
    bool kept = false;
};

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a signal must undo. Never destroyed: the signal thread may take it while static objects
// are being destroyed at the exit.
struct Registry {
    std::mutex lock;
    std::vector<pid_t> groups;
    std::vector<const ScratchFolder::State*> folders;
    std::vector<const std::string*> files; // temporary files
    std::vector<const TerminalMode::State*> terminals;
};

Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

// Kills the group and waits for its leader; its wait status (SIGKILL when it cannot be waited
// for).
int end_group(pid_t leader) {
    ::kill(-leader, SIGKILL);
    int status = 0;
    while (::waitpid(leader, &status, 0) < 0) {
        if (errno != EINTR)
            return SIGKILL;
    }
    return status;
}

void remove_folder(const ScratchFolder::State& state) {
    for (const std::string& f : state.files)
        ::unlink(f.c_str());
    ::rmdir(state.folder.c_str());
}

template <class T> void drop(std::vector<T>& list, const T& item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

void* take_signals(void* arg) {
    const sigset_t set = *static_cast<sigset_t*>(arg);
    delete static_cast<sigset_t*>(arg);
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    Registry& r = registry();
    r.lock.lock(); // never released: nothing may start a tool or make a folder any more
    for (const TerminalMode::State* terminal : r.terminals)
        ::tcsetattr(terminal->fd, TCSANOW, &terminal->mode);
    for (pid_t leader : r.groups)
        end_group(leader);
    for (const ScratchFolder::State* state : r.folders)
        remove_folder(*state);
    for (const std::string* file : r.files)
        ::unlink(file->c_str());
    // The signal's own end: its default action, taken on this thread, where it is unblocked.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig); // not reached: the default action of all three ends the process
}

} // namespace

void install_signal_cleanup() {
    sigset_t inherited;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &inherited) != 0)
        return;
    sigset_t set;
    sigemptyset(&set);
    bool any = false;
    for (int sig : kSignals) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) != 0 || sigismember(&inherited, sig) == 1 ||
            (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN))
            continue;
        sigaddset(&set, sig);
        any = true;
    }
    if (!any)
        return;
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    // It holds nothing of its own: a small stack, which counts little under a bound on the
    // address space.
    ::pthread_attr_setstacksize(&attr, std::size_t{256} << 10);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* arg = new sigset_t(set);
    pthread_t thread;
    if (::pthread_create(&thread, &attr, take_signals, arg) != 0) {
        delete arg;
        ::pthread_sigmask(SIG_SETMASK, &inherited, nullptr);
    }
    ::pthread_attr_destroy(&attr);
}

ToolGroup::ToolGroup(const std::function<pid_t()>& start) {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    pid_ = start();
    if (pid_ > 0)
        r.groups.push_back(pid_);
}

ToolGroup::~ToolGroup() {
    if (started() && !reaped_)
        end();
}

bool ToolGroup::leader_ended() const {
    if (!started())
        return false;
    if (reaped_)
        return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

int ToolGroup::end() {
    Registry& r = registry();
    // Ended, reaped and forgotten under the lock: a signal never ends a group whose id was freed.
    std::lock_guard lock(r.lock);
    const int status = end_group(pid_);
    reaped_ = true;
    drop(r.groups, pid_);
    return status;
}

Result<ScratchFolder> ScratchFolder::create(const std::string& parent, std::string_view prefix) {
    auto state = std::make_unique<State>();
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    Result<std::string> made = make_private_folder(parent, prefix);
    if (!made)
        return made.error();
    state->folder = std::move(*made);
    r.folders.push_back(state.get());
    return ScratchFolder(std::move(state));
}

ScratchFolder::ScratchFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}

ScratchFolder::ScratchFolder(ScratchFolder&&) noexcept = default;

ScratchFolder::~ScratchFolder() {
    if (!state_)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    if (!state_->kept)
        remove_folder(*state_);
    drop(r.folders, static_cast<const State*>(state_.get()));
}

const std::string& ScratchFolder::path() const {
    return state_->folder;
}

int ScratchFolder::create_file(std::string path) {
    std::lock_guard lock(registry().lock);
    state_->files.reserve(state_->files.size() + 1); // no allocation fails once it exists
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        state_->files.push_back(std::move(path));
    return fd;
}

void ScratchFolder::keep() {
    state_->kept = true;
}

std::variant<std::pair<TemporaryFile, int>, int> TemporaryFile::create(std::string path,
                                                                       mode_t mode) {
    auto name = std::make_unique<std::string>(std::move(path));
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.files.reserve(r.files.size() + 1); // no allocation fails once the file exists
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    r.files.push_back(name.get());
    return std::pair{TemporaryFile(std::move(name)), fd};
}

TemporaryFile::TemporaryFile(std::unique_ptr<std::string> path) : path_(std::move(path)) {}

TemporaryFile::TemporaryFile(TemporaryFile&&) noexcept = default;

TemporaryFile::~TemporaryFile() {
    if (!path_)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    ::unlink(path_->c_str());
    drop(r.files, static_cast<const std::string*>(path_.get()));
}

const std::string& TemporaryFile::path() const {
    return *path_;
}

int TemporaryFile::rename_over(const std::string& target) {
    Registry& r = registry();
    // Renamed and forgotten under the lock: a signal never removes a name that is no more ours.
    std::lock_guard lock(r.lock);
    if (::rename(path_->c_str(), target.c_str()) != 0)
        return errno;
    drop(r.files, static_cast<const std::string*>(path_.get()));
    path_.reset();
    return 0;
}

TerminalMode::TerminalMode(int fd) {
    auto state = std::make_unique<State>();
    state->fd = fd;
    if (::tcgetattr(fd, &state->mode) != 0)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.terminals.push_back(state.get());
    state_ = std::move(state);
}

TerminalMode::~TerminalMode() {
    if (!state_)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    ::tcsetattr(state_->fd, TCSANOW, &state_->mode);
    drop(r.terminals, static_cast<const State*>(state_.get()));
}

bool TerminalMode::recorded() const {
    return state_ != nullptr;
}

unsigned char TerminalMode::interrupt_key() const {
    return state_ ? state_->mode.c_cc[VINTR] : '\x03';
}

} // namespace corvane::lib
