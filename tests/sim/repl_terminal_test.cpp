// The interactive simulator on a pseudo-terminal: the real program, its line editor, its keys and
// a terminal that goes away. Every read of the terminal waits 5 s at most.
#include "lib/test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kLamp =
    (std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/e2e/cases/simulate/_models/lamp.tvn")
        .string();

// `corvane simulate --repl` on the lamp, its standard input and standard error a pseudo-terminal,
// its standard output a file.
class Terminal {
  public:
    Terminal(const test::TempDir& dir, const std::string& out_file) {
        std::vector<std::string> env = {"TERM=xterm", "HOME=" + dir.path().string(),
                                        "CRV_NO_RUN_LOG=1", "CRV_NO_PANIC_LOG=1",
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {"corvane", "simulate", "--repl", kLamp};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::dup2(out, STDOUT_FILENO);
            ::execve(CORVANE_BINARY, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out);
    }

    ~Terminal() {
        if (pid_ > 0 && !exit_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        close();
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads the terminal until `text` shows after what earlier waits consumed, 5 s at most.
    bool wait_for(const std::string& text) {
        const auto deadline = Clock::now() + 5s;
        for (;;) {
            if (const std::size_t at = seen_.find(text, mark_); at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // A new turn: its eligible line, then the editor's prompt, and the editor reading the keys.
    bool wait_for_turn() { return wait_for("(eligible \"s.flip\")") && wait_for_prompt(); }

    // The prompt, and the editor reading the keys: it shows the prompt a moment before it takes
    // the terminal over, and keys typed in between would meet the terminal's own line discipline.
    bool wait_for_prompt() {
        if (!wait_for("corvane> "))
            return false;
        const auto deadline = Clock::now() + 5s;
        while (cooked()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void close() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    // The exit code, or none when the program has not ended within `limit` (or ended by a
    // signal other than the hang-up).
    std::optional<int> exit_within(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        exit_ = true;
        if (WIFSIGNALED(status))
            return WTERMSIG(status) == SIGHUP ? std::optional<int>(128 + SIGHUP) : std::nullopt;
        return WEXITSTATUS(status);
    }

    void signal(int sig) const { ::kill(pid_, sig); }

    // The signal that ended the program, or none when it has not ended within `limit` or ended
    // by its own exit.
    std::optional<int> signal_within(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        exit_ = true;
        return WIFSIGNALED(status) ? std::optional<int>(WTERMSIG(status)) : std::nullopt;
    }

    const std::string& transcript() const { return seen_; }

    // The terminal's line discipline as the program left it: line editing, echo and the signal
    // keys all on.
    bool cooked() const {
        termios mode{};
        if (::tcgetattr(master_, &mode) != 0)
            return false;
        const tcflag_t want = ICANON | ECHO | ISIG;
        return (mode.c_lflag & want) == want;
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool exit_ = false;
    std::string seen_;
    std::size_t mark_ = 0;
};

TEST(SimReplTerminal, EditorSession) {
    const test::TempDir dir;
    const std::string out_file = dir.file("out.txt");
    {
        SCOPED_TRACE("banner, completion, help, interrupt and Ctrl-D");
        Terminal t(dir, out_file);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for("corvane interactive simulator \u2014 choose the next environment "
                               "event each turn."))
            << t.transcript();
        ASSERT_TRUE(t.wait_for_turn()) << t.transcript();
        t.type("he\t");
        ASSERT_TRUE(t.wait_for("lp")) << "Tab completes the word: " << t.transcript();
        t.type("\r");
        ASSERT_TRUE(t.wait_for("  quit, q    end the session (Ctrl-D also ends it)"))
            << t.transcript();
        ASSERT_TRUE(t.wait_for_turn()) << t.transcript();
        t.type("\t");
        ASSERT_TRUE(t.wait_for("s.flip  help  quit")) << "Tab on nothing lists every entry";
        t.type("\x1b[A\r");
        ASSERT_TRUE(t.wait_for("  help, ?    show this help")) << "history recalls the line";
        ASSERT_TRUE(t.wait_for_turn()) << t.transcript();
        t.type("\x03");
        ASSERT_TRUE(t.wait_for("(^C \u2014 type \"quit\" or press Ctrl-D to end the session)"))
            << t.transcript();
        ASSERT_TRUE(t.wait_for_turn()) << t.transcript();
        t.type("\x04");
        EXPECT_EQ(t.exit_within(5000ms), 0) << t.transcript();
        EXPECT_TRUE(t.cooked()) << "the terminal is left as it was found";
    }
    const std::string out = test::read_file(out_file).value_or("(no file)");
    EXPECT_EQ(out, "(header ((s) ISwitch provides) ((sut) Lamp component))\n"
                   "(state ((s) (up . false)) ((sut) (lit . false)))\n"
                   "(state ((s) (up . false)) ((sut) (lit . false)))\n"
                   "(labels \"s.flip\")\n"
                   "(eligible \"s.flip\")\n")
        << "no prompt and no echo on standard output";

    {
        SCOPED_TRACE("the terminal goes away at the prompt");
        Terminal t(dir, out_file);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for_prompt()) << t.transcript();
        t.close();
        const std::optional<int> code = t.exit_within(2000ms);
        ASSERT_TRUE(code.has_value()) << "no spin, no hang";
        EXPECT_TRUE(*code == 0 || *code == 128 + SIGHUP) << *code;
    }
}

// A signal that ends the session while the editor holds the terminal (no echo, no line editing):
// the terminal is put back as it was found before the process dies, by that signal still.
TEST(SimReplTerminal, ASignalLeavesTheTerminalAsItWasFound) {
    const test::TempDir dir;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(::strsignal(sig));
        Terminal t(dir, dir.file("out.txt"));
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for_prompt()) << t.transcript();
        ASSERT_FALSE(t.cooked()) << "the editor holds the terminal while it reads";
        t.signal(sig);
        EXPECT_EQ(t.signal_within(5000ms), std::optional<int>(sig)) << t.transcript();
        EXPECT_TRUE(t.cooked()) << "the terminal is left as it was found";
    }
}

} // namespace
} // namespace corvane::sim
