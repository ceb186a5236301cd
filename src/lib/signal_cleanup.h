#pragma once
// What the process leaves behind must not outlive a run that a signal cuts short. An external
// tool runs in a process group of its own, which a Ctrl-C at the terminal does not reach, and its
// input files wait in a scratch folder; a file that replaces another is written beside it first:
// SIGINT, SIGTERM or SIGHUP while corvane waits for the tool or writes the file would leave a tool
// running with no bound, the folder full, the half-written file beside the user's. So the three
// signals are blocked in every thread from the start and taken by one thread of their own
// (sigwait): it ends the tool groups registered here, removes the scratch folders and the
// temporary files registered here, and then lets the signal's default action end the process,
// so that the parent sees death by that signal. All of it is ordinary code under one lock;
// nothing runs in a signal handler. A signal that the process was started with ignored or
// blocked (a job a shell started in the background) is left as it was. A terminal whose mode was
// changed is put back first.
//
// The guards also do their work when they end without a signal (an exception on the way out
// included): a tool group still running is ended, a scratch folder is removed unless kept, a
// temporary file is removed unless it was put in place.
#include "lib/result.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvane::lib {

// Call once, first thing in `main`, before any other thread exists. When the thread that takes
// the signals cannot be started, the signals are left as they were.
void install_signal_cleanup();

// The process group of a started program (its leader, started as the leader of a group of its
// own): ended with SIGKILL, and its leader waited for, when a signal ends this process or when the
// guard ends while the leader runs.
class ToolGroup {
  public:
    // Runs `start`, which starts the program and returns its id (-1 when it did not start), under
    // the lock the signal thread takes, so that no signal falls between the start and the record.
    explicit ToolGroup(const std::function<pid_t()>& start);
    ToolGroup(const ToolGroup&) = delete;
    ToolGroup& operator=(const ToolGroup&) = delete;
    ~ToolGroup();

    // The leader's id; -1 when it did not start.
    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Whether the leader has ended, told without waiting for it: it is left unreaped, so that its
    // id, which names the group, is not given to another process before the group is ended. A
    // leader that cannot be waited for counts as ended.
    bool leader_ended() const;
    // Ends the group (whatever the leader left running in it too) and waits for its leader; the
    // leader's wait status: its own when it had ended, else the kill's. A leader that cannot be
    // waited for counts as ended by SIGKILL: its status is unknown.
    int end();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A new folder that only this user may enter, "{parent}/{prefix}XXXXXX" with the X's made
// unique, for files handed to another program: the files named in it and the folder are removed
// when the guard ends, unless kept, and when a signal ends the process.
class ScratchFolder {
  public:
    // The folder, or the system's error text.
    static Result<ScratchFolder> create(const std::string& parent, std::string_view prefix);
    ScratchFolder(ScratchFolder&&) noexcept;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder();

    const std::string& path() const;
    // Creates the file `path` in the folder, for writing (never through a link, never over a file
    // already there, readable by this user only), to be removed with it: created and recorded
    // under the lock the signal thread takes, so that a signal never leaves it behind. Its
    // descriptor, or -1 with errno set.
    int create_file(std::string path);
    // Leaves the folder and its files where they are when the guard ends.
    void keep();

    struct State;

  private:
    explicit ScratchFolder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A file written beside its place under a name of its own and then renamed over it, so that the
// file at the place is replaced whole or not at all: removed when the guard ends before the
// rename, and when a signal ends the process.
class TemporaryFile {
  public:
    // Creates the file `path` for writing (never over a file already there; `mode` less the
    // umask), recorded under the lock the signal thread takes, so that a signal never leaves it
    // behind. The guard and the file's descriptor (the caller closes it), or the error number.
    static std::variant<std::pair<TemporaryFile, int>, int> create(std::string path, mode_t mode);
    TemporaryFile(TemporaryFile&&) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    const std::string& path() const;
    // Renames the file over `target`: 0, after which the guard has nothing left to remove, or the
    // error number (the file is still the guard's).
    int rename_over(const std::string& target);

  private:
    explicit TemporaryFile(std::unique_ptr<std::string> path);
    std::unique_ptr<std::string> path_; // recorded by address; none once renamed or moved from
};

// The mode of a terminal before a change of it (a line editor's, without echo or line editing):
// put back when the guard ends, and when a signal ends the process meanwhile, so that the shell
// the person returns to echoes again.
class TerminalMode {
  public:
    // Records the mode of the terminal `fd`; nothing when `fd` is no terminal.
    explicit TerminalMode(int fd);
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;
    ~TerminalMode();

    // Whether a mode was recorded; its interrupt character when one was (else Ctrl-C's).
    bool recorded() const;
    unsigned char interrupt_key() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

} // namespace corvane::lib
