/*
 * Pins down the text of the run log and of the diagnostic block that ends it, where the logs go,
 * and how a log is written and its tail read back. The layout tests compare with a
 * diagnostic_context() taken in the same process, so they hold in any folder and environment. The
 * location and writing tests steer the code through environment variables alone. The writing tests
 * take no result from write_run_log; they judge it by what the file system holds afterwards.
 */
#include "lib/failure.h"
#include "lib/run_log.h"
#include "lib/version.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::lib {
namespace {

using test::read_file;
using test::ReportEnvironment;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Holds for subcommand "verify" and exit code -3 only; the layout tests must pass just these two,
// as `kept` cuts the head off by its length.
const std::string run_log_head = "=== corvane last run ===\nsubcommand: verify\nexit      : -3\n"
                                 "--- captured stderr (last 4 KB) ---\n";

TEST(RunLogTest, LayoutAroundTheCallersText) {
    // The log ends with the same block, so folder and environment must not change between this
    // call and the ones below.
    const std::string context = diagnostic_context();
    // Empty text: the header is followed directly by the block's own empty first line.
    EXPECT_EQ(run_log_text("verify", -3, ""), run_log_head + context);
    // A text that ends in a line feed is taken as it is; the next one lacks it and gains one, so
    // the block still starts on a line of its own.
    EXPECT_EQ(run_log_text("verify", -3, "(verify of m: exit=1)\n"),
              run_log_head + "(verify of m: exit=1)\n" + context);
    EXPECT_EQ(run_log_text("verify", -3, "no line feed"),
              run_log_head + "no line feed\n" + context);
}

TEST(RunLogTest, KeepsTheLast4096BytesWithoutSplittingACharacter) {
    const std::string context = diagnostic_context();
    // Cuts the known head and context off both ends. The texts passed here end in a line feed, so
    // none is added and the kept bytes compare directly.
    auto kept = [&](const std::string& text) {
        std::string log = run_log_text("verify", -3, text);
        return log.substr(run_log_head.size(), log.size() - run_log_head.size() - context.size());
    };
    // With the line feed this is exactly 4096 bytes: a text at the limit is kept whole.
    const std::string exact(4095, 'a');
    EXPECT_EQ(kept(exact + "\n"), exact + "\n");

    // 904 + 4095 + 1 = 5000 bytes, and 5000 - 4096 = 904, where the y's start: the line feed
    // counts toward the limit.
    std::string long_text = std::string(904, 'x') + std::string(4095, 'y') + "\n";
    ASSERT_EQ(long_text.size(), 5000u);
    EXPECT_EQ(kept(long_text), long_text.substr(904));

    // A three-byte character at bytes 903..905: byte 904 falls inside it, so the tail starts at
    // the next character and holds fewer than 4096 bytes.
    std::string split = std::string(903, 'x') + "\xE2\x82\xAC" + std::string(4093, 'y') + "\n";
    // 903 + 3 + 4093 + 1 = 5000. The cut skips from 904 to 906, which leaves 4094 bytes.
    ASSERT_EQ(split.size(), 5000u);
    EXPECT_EQ(kept(split), split.substr(906));
}

TEST(RunLogTest, QuoteArg) {
    struct Case {
        std::string arg, want;
    };
    const Case cases[] = {
        {"verify", "verify"},
        {"m.tvn", "m.tvn"},
        {"", ""},
        {"C:\\models\\m.tvn", "C:\\models\\m.tvn"}, // no blank: unchanged, backslashes too
        {"C:\\my models\\m.tvn", "\"C:\\\\my models\\\\m.tvn\""},
        {"it's", "\"it's\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\tb\r\nc", "\"a\\tb\\r\\nc\""},
        {"a\vb\fc", "\"a\\u{b}b\\u{c}c\""},
        {"nbsp\xC2\xA0here", "\"nbsp\xC2\xA0here\""},     // U+00A0 prints as itself
        {"nel\xC2\x85here", "\"nel\\u{85}here\""},        // U+0085 is a control
        {"ideo\xE3\x80\x80sp", "\"ideo\xE3\x80\x80sp\""}, // U+3000
        {"e\xCC\x81 x", "\"e\\u{301} x\""},               // combining acute accent
        {"bell\x07 x", "\"bell\\u{7} x\""},
        {"bell\x07", "bell\x07"},                      // nothing to quote for
        {"zwsp\xE2\x80\x8B x", "\"zwsp\\u{200b} x\""}, // format character
        {"caf\xC3\xA9 au lait", "\"caf\xC3\xA9 au lait\""},
        {"bad\xFF byte", "\"bad\xEF\xBF\xBD byte\""}, // invalid UTF-8 shows as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_arg(c.arg), c.want) << c.arg;
    }
}

TEST(DiagnosticContextTest, FixedLinesAndNoneSetLine) {
    TempDir dir;
    ReportEnvironment env;
    // The working folder belongs to the whole process, so it is put back as soon as the block is
    // taken; later tests would otherwise start in `dir`.
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::string context = diagnostic_context();
    std::filesystem::current_path(old_cwd);

    // The cwd line shows the folder with links resolved, hence canonical(). The match stops at
    // argv, whose value is the test program's own command line.
    EXPECT_THAT(context,
                StartsWith("\n=== corvane diagnostic context ===\n"
                           "version : " +
                           std::string(lib::version_text) +
                           "\n"
                           "target  : linux/x86_64\n"
                           "cwd     : " +
                           std::filesystem::canonical(dir.path()).string() + "\nargv    : "));
    EXPECT_TRUE(context.ends_with("\nenv     : (none of CRV_*, CRV_BACKTRACE, CRV_LOG set)\n"
                                  "=== end diagnostic context ===\n"))
        << context;
}

TEST(DiagnosticContextTest, CwdLineLeftOutWhenTheFolderIsGone) {
    TempDir dir;
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::create_directory(dir.path() / "gone");
    std::filesystem::current_path(dir.path() / "gone");
    // Linux lets a process remove the folder it stands in, after which asking for the current
    // folder fails. That is why `old_cwd` is read before: current_path() would throw here.
    std::filesystem::remove(dir.path() / "gone");
    const std::string context = diagnostic_context();
    std::filesystem::current_path(old_cwd);
    EXPECT_THAT(context, Not(HasSubstr("cwd")));
    EXPECT_THAT(context, HasSubstr("target  : linux/x86_64\nargv    : "));
}

TEST(DiagnosticContextTest, ListsCrvVariablesSortedByName) {
    ReportEnvironment env;
    env.set("CRV_B", "2");
    env.set("CRV_A", "1");
    env.set("CRV_A2", "x y");
    // The bare prefix counts as a name and an empty value as set, so this one is listed.
    env.set("CRV_", "");
    // The prefix is matched in capitals and at the start of the name only: neither this variable
    // nor the next may show up.
    env.set("crv_x", "lower case");
    env.set("XCRV_Y", "prefix elsewhere");
    env.set("CRV_LOG", "debug");
    env.set("CRV_BACKTRACE", "full");
    const std::string context = diagnostic_context();
    // Sorted by name, not by whole NAME=value entries: those would put CRV_A2 before CRV_A, since
    // '2' (0x32) comes before '=' (0x3D).
    EXPECT_TRUE(context.ends_with("\nenv     :\n"
                                  "  CRV_ = \n"
                                  "  CRV_A = 1\n"
                                  "  CRV_A2 = x y\n"
                                  "  CRV_B = 2\n"
                                  "  CRV_BACKTRACE = full\n"
                                  "  CRV_LOG = debug\n"
                                  "=== end diagnostic context ===\n"))
        << context;
}

// Each row sets exactly these variables (others of the table absent): the resulting paths.
struct LocationCase {
    std::vector<std::pair<std::string, std::string>> vars;
    // No value means no log at all. An empty path is another outcome: the variable was set to ""
    // and is passed through.
    std::optional<std::string> run_log, panic_log;
};

// The CRV_NO_ switch of a log comes first, then its explicit path, then the first non-empty of
// LOCALAPPDATA, APPDATA, XDG_STATE_HOME and HOME. HOME gets .local/state/corvane/ added, the
// others corvane/. A switch set to "" or "no" turns its own log off and leaves the other alone.
TEST(LogLocationTest, Table) {
    using V = std::vector<std::pair<std::string, std::string>>;
    const LocationCase cases[] = {
        {V{}, std::nullopt, std::nullopt},
        {V{{"CRV_NO_RUN_LOG", ""}, {"CRV_RUN_LOG", "/r.log"}, {"LOCALAPPDATA", "/l"}}, std::nullopt,
         "/l/corvane/last-panic.log"},
        // "0" turns a switch off: the panic log stays on.
        {V{{"CRV_NO_PANIC_LOG", "0"}, {"CRV_PANIC_LOG", "/p.log"}, {"HOME", "/h"}},
         "/h/.local/state/corvane/last-run.log", "/p.log"},
        {V{{"CRV_NO_PANIC_LOG", "no"}, {"CRV_PANIC_LOG", "/p.log"}, {"HOME", "/h"}},
         "/h/.local/state/corvane/last-run.log", std::nullopt},
        {V{{"CRV_RUN_LOG", "rel/x.log"}, {"CRV_PANIC_LOG", "p.log"}, {"LOCALAPPDATA", "/l"}},
         "rel/x.log", "p.log"},
        {V{{"CRV_RUN_LOG", ""}, {"CRV_PANIC_LOG", ""}, {"LOCALAPPDATA", "/l"}}, "", ""},
        {V{{"LOCALAPPDATA", "/l"}, {"APPDATA", "/a"}, {"XDG_STATE_HOME", "/x"}},
         "/l/corvane/last-run.log", "/l/corvane/last-panic.log"},
        {V{{"LOCALAPPDATA", "/l/"}}, "/l/corvane/last-run.log", "/l/corvane/last-panic.log"},
        // An empty folder variable counts as unset, whichever it is: never a relative
        // "corvane/" in the current folder.
        {V{{"LOCALAPPDATA", ""}, {"APPDATA", "/a"}}, "/a/corvane/last-run.log",
         "/a/corvane/last-panic.log"},
        {V{{"LOCALAPPDATA", ""}, {"APPDATA", ""}, {"XDG_STATE_HOME", ""}, {"HOME", "/h"}},
         "/h/.local/state/corvane/last-run.log", "/h/.local/state/corvane/last-panic.log"},
        {V{{"APPDATA", ""}}, std::nullopt, std::nullopt},
        {V{{"APPDATA", "/a"}, {"XDG_STATE_HOME", "/x"}}, "/a/corvane/last-run.log",
         "/a/corvane/last-panic.log"},
        {V{{"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, "/x/corvane/last-run.log",
         "/x/corvane/last-panic.log"},
        {V{{"XDG_STATE_HOME", ""}, {"HOME", "/h/"}}, "/h/.local/state/corvane/last-run.log",
         "/h/.local/state/corvane/last-panic.log"},
        {V{{"HOME", ""}}, std::nullopt, std::nullopt},
    };
    // Unset before each row, or a HOME of the user running the tests would supply a path to rows
    // that expect none.
    const char* all[] = {"CRV_NO_RUN_LOG", "CRV_RUN_LOG", "CRV_NO_PANIC_LOG", "CRV_PANIC_LOG",
                         "LOCALAPPDATA",   "APPDATA",     "XDG_STATE_HOME",   "HOME"};
    int row = 0;
    for (const auto& c : cases) {
        ReportEnvironment env;
        for (const char* name : all) {
            env.unset(name);
        }
        for (const auto& [name, value] : c.vars) {
            env.set(name, value);
        }
        // Compared as strings: path equality goes by components and would take "/l//corvane" for
        // "/l/corvane", hiding a doubled slash in the rows whose folder ends in one.
        auto as_text = [](const std::optional<std::filesystem::path>& p) {
            return p ? std::optional<std::string>(p->string()) : std::nullopt;
        };
        EXPECT_EQ(as_text(run_log_path()), c.run_log) << "row " << row;
        EXPECT_EQ(as_text(panic_log_path()), c.panic_log) << "row " << row;
        ++row;
    }
}

TEST(WriteRunLogTest, CreatesFoldersAndReplacesTheFile) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_RUN_LOG");
    // Neither x nor y exists yet; the first write has to make both.
    const std::string path = dir.file("x/y/last-run.log");
    env.set("CRV_RUN_LOG", path);
    // 301 bytes against the 16 of the second text: writing over the old log without cutting it
    // would leave a rest behind.
    std::string long_text(300, 'z');
    long_text += '\n';
    write_run_log("lts", 0, long_text);
    write_run_log("traces", 0, "(4 traces of m)\n");
    EXPECT_EQ(read_file(path), run_log_text("traces", 0, "(4 traces of m)\n"));
    // Written beside it and renamed: nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "x/y"))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ElementsAre("last-run.log"));
}

// A log named through a link replaces the file the link names; the link stays a link.
TEST(WriteRunLogTest, ALinkIsFollowed) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_RUN_LOG");
    test::write_file(dir.path() / "real.log", "old");
    // The target is relative, so it has to be resolved from the link's folder, not from the
    // working folder.
    std::filesystem::create_symlink("real.log", dir.path() / "link.log");
    env.set("CRV_RUN_LOG", dir.file("link.log"));
    write_run_log("lts", 0, "(lts of m completed)\n");
    // A rename onto link.log itself would have put a regular file in its place and left real.log
    // at "old".
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.log"));
    EXPECT_EQ(read_file(dir.path() / "real.log"), run_log_text("lts", 0, "(lts of m completed)\n"));
}

TEST(WriteRunLogTest, DefaultFolderUnderTheBase) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_RUN_LOG");
    env.unset("CRV_RUN_LOG");
    // LOCALAPPDATA is the first base looked at, so the other three need no clearing.
    env.set("LOCALAPPDATA", dir.path().string());
    write_run_log("lts", 0, "(lts of m completed)\n");
    EXPECT_THAT(*read_file(dir.path() / "corvane" / "last-run.log"),
                StartsWith("=== corvane last run ===\nsubcommand: lts\nexit      : 0\n"));
}

TEST(WriteRunLogTest, UnwritableLocationsAreIgnored) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_RUN_LOG");
    // A regular file in the middle of a path fails even for root, whom permission bits would not
    // stop.
    test::write_file(dir.path() / "plain", "a file, not a folder");
    for (const std::string& path : {dir.file("plain/sub/last-run.log"), std::string()}) {
        env.set("CRV_RUN_LOG", path);
        write_run_log("verify", 1, "(verify of m: exit=1)\n");
    }
    EXPECT_EQ(read_file(dir.path() / "plain"), "a file, not a folder");
    // Set to "", the switch is on and wins over the path: a place that could be written still gets
    // no log.
    env.set("CRV_NO_RUN_LOG", "");
    env.set("CRV_RUN_LOG", dir.file("off.log"));
    write_run_log("verify", 1, "(verify of m: exit=1)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("off.log")));
}

// A log that is no regular file (a FIFO with or without a reader, a device) is neither written
// nor waited for: the write returns at once and leaves it as it was.
TEST(WriteRunLogTest, OnlyARegularFileIsWritten) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_RUN_LOG");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    env.set("CRV_RUN_LOG", fifo);
    write_run_log("lts", 0, "(lts of m completed)\n"); // no reader: would wait for one
    // O_NONBLOCK lets the read end open with no writer there; a plain open would wait for one.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    write_run_log("lts", 0, "(lts of m completed)\n"); // a reader: would be written to
    char byte = 0;
    // 0 is end of file: the FIFO is empty and no writer holds it open. A writer still there would
    // give -1 with EAGAIN.
    EXPECT_EQ(::read(reader, &byte, 1), 0); // nothing came
    ::close(reader);
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    // A log renamed over it would have left a regular file here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    env.set("CRV_RUN_LOG", "/dev/null");
    write_run_log("lts", 0, "(lts of m completed)\n");
    // Run by root, a rename could replace the device for the whole machine, so its kind is checked
    // too.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(ReadLogTailTest, TheWholeFileOrItsTailFromACharacter) {
    TempDir dir;
    const std::string small = dir.file("small.log");
    test::write_file(small, "argv    : corvane lts m.tvn\n");
    // The file has 28 bytes, fewer than the 100 asked for, and comes back whole.
    EXPECT_EQ(read_log_tail(small, 100), "argv    : corvane lts m.tvn\n");
    EXPECT_EQ(read_log_tail(small, 5), ".tvn\n");
    // A three-byte character across the cut: the tail begins after it.
    const std::string split = dir.file("split.log");
    // The literal is split because c and d are hex digits and would be read as part of the \xAC
    // escape.
    test::write_file(split, "ab\xE2\x82\xAC" "cd");
    // Of the 7 bytes, the last 3 start at byte 4, inside the character, so only "cd" is left. The
    // last 5 start at byte 2, its first, and keep it.
    EXPECT_EQ(read_log_tail(split, 3), "cd");
    EXPECT_EQ(read_log_tail(split, 5), "\xE2\x82\xAC" "cd");
    // Asked before the file is made: a missing log gives no value, an empty one an empty text.
    EXPECT_EQ(read_log_tail(dir.file("empty"), 5), std::nullopt); // missing
    test::write_file(dir.path() / "empty", "");
    EXPECT_EQ(read_log_tail(dir.file("empty"), 5), "");
}

TEST(ReadLogTailTest, NoRegularFileIsNoLog) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_log_tail(fifo, 100), std::nullopt); // never waits for a writer
    // Linux opens a folder for reading without complaint, so a successful open does not prove that
    // there is a log.
    EXPECT_EQ(read_log_tail(dir.path(), 100), std::nullopt);
    // This device never reaches an end, so reading it through for its tail would not return.
    EXPECT_EQ(read_log_tail("/dev/zero", 100), std::nullopt);
}

} // namespace
} // namespace corvane::lib
