// What a signal that ends the run must undo, and what the guards undo when they end without one:
// a tool's process group is ended, a scratch folder with its files is removed (or kept).
#include "lib/signal_cleanup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <variant>

extern char** environ;

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;

struct TempRoot {
    fs::path path = fs::temp_directory_path() /
                    ("corvane_signal_test_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempRoot() { fs::create_directories(path); }
    ~TempRoot() { fs::remove_all(path); }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {}));
    }
};

// `sleep 30` as the leader of a group of its own.
pid_t start_sleeper() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    char sleep[] = "sleep", thirty[] = "30";
    char* argv[] = {sleep, thirty, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "sleep", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return spawned == 0 ? pid : -1;
}

// Creates `name` in the folder through the guard and writes a line to it.
void write_file(ScratchFolder& scratch, const char* name) {
    const int fd = scratch.create_file(scratch.path() + name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "des (0,0,1)\n", 12), 12);
    ::close(fd);
}

TEST(ScratchFolderTest, RemovedWithItsFilesUnlessKept) {
    TempRoot root;
    for (bool keep : {false, true}) {
        {
            Result<ScratchFolder> scratch = ScratchFolder::create(root.path.string(), "corvane_1_");
            ASSERT_TRUE(scratch);
            EXPECT_TRUE(fs::path(scratch->path()).filename().string().starts_with("corvane_1_"));
            struct stat st {};
            ASSERT_EQ(::stat(scratch->path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u); // only this user may enter it
            for (const char* name : {"/a.aut", "/b.aut"})
                write_file(*scratch, name);
            // Never over a file already there.
            EXPECT_EQ(scratch->create_file(scratch->path() + "/a.aut"), -1);
            if (keep)
                scratch->keep();
        }
        EXPECT_EQ(root.entries(), keep ? 1u : 0u) << "kept: " << keep;
    }
    EXPECT_FALSE(ScratchFolder::create((root.path / "missing").string(), "x_"));
}

TEST(ScratchFolderTest, AnExceptionRemovesIt) {
    TempRoot root;
    try {
        Result<ScratchFolder> scratch = ScratchFolder::create(root.path.string(), "corvane_1_");
        ASSERT_TRUE(scratch);
        write_file(*scratch, "/a.aut");
        throw std::runtime_error("out of memory while the tool flooded its output");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(root.entries(), 0u);
}

TEST(TemporaryFileTest, RemovedUnlessRenamedInPlace) {
    TempRoot root;
    const std::string target = (root.path / "out.txt").string();
    std::ofstream(target) << "before\n";
    for (bool rename : {false, true}) {
        auto created = TemporaryFile::create((root.path / "out.txt.tmp").string(), 0666);
        ASSERT_EQ(created.index(), 0u);
        auto& [file, fd] = std::get<0>(created);
        ASSERT_EQ(::write(fd, "after\n", 6), 6);
        ::close(fd);
        // Never over a file already there.
        EXPECT_EQ(std::get<int>(TemporaryFile::create(file.path(), 0666)), EEXIST);
        if (rename) {
            EXPECT_EQ(file.rename_over(target), 0);
        }
        TemporaryFile moved = std::move(file);
        (void)moved;
    }
    // Left once: the temporary file went; renamed: it replaced the target, and nothing is left
    // for the guard to remove.
    EXPECT_EQ(root.entries(), 1u);
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "after\n");
    EXPECT_EQ(std::get<int>(TemporaryFile::create((root.path / "no" / "f").string(), 0666)),
              ENOENT);
}

TEST(ToolGroupTest, EndedWhenTheGuardEndsWhileItRuns) {
    pid_t pid = -1;
    {
        ToolGroup group([&] { return pid = start_sleeper(); });
        ASSERT_TRUE(group.started());
        EXPECT_EQ(group.pid(), pid);
        EXPECT_FALSE(group.leader_ended()); // still sleeping
    }
    // Killed and waited for: no such child any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(ToolGroupTest, EndReportsTheKillAndNotStartedIsNoGroup) {
    ToolGroup group([] { return start_sleeper(); });
    const int status = group.end();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(group.leader_ended());
    ToolGroup none([] { return pid_t{-1}; });
    EXPECT_FALSE(none.started());
    EXPECT_FALSE(none.leader_ended());
}

// In a child of the test: the signal thread taken, a tool, a folder and a temporary file
// registered, then the signal. The child dies of that signal, with the tool ended and the folder
// and the file removed first.
TEST(SignalCleanupDeathTest, ASignalEndsTheToolRemovesTheFolderAndKills) {
    // Forked where it stands: the child shares the folder names of this test.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        TempRoot root;
        const fs::path pid_file = root.path / "tool.pid";
        EXPECT_EXIT(
            {
                install_signal_cleanup();
                ToolGroup group([] { return start_sleeper(); });
                std::ofstream(pid_file) << group.pid() << "\n";
                Result<ScratchFolder> scratch =
                    ScratchFolder::create(root.path.string(), "corvane_1_");
                write_file(*scratch, "/a.aut");
                auto temporary = TemporaryFile::create((root.path / "trace.0.tmp").string(), 0666);
                if (temporary.index() != 0)
                    std::_Exit(7);
                ::kill(::getpid(), sig);
                for (;;)
                    ::pause();
            },
            ::testing::KilledBySignal(sig), "");
        std::ifstream in(pid_file);
        pid_t tool = -1;
        in >> tool;
        ASSERT_GT(tool, 0);
        // Reaped by the child before it died: gone, not a zombie.
        EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(tool))) << sig;
        EXPECT_EQ(root.entries(), 1u) << sig; // only the pid file: no folder, no temporary file
    }
}

} // namespace
} // namespace corvane::lib
