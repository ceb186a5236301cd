// The fixed and host members, the environment allowlist, the ltscompare probe, the log pick-up,
// and the texts of the report: stamp, sizes, inventory and the yes/no question.
#include "report/detail/members.h"
#include "report/detail/report_text.h"

#include "lib/target.h"
#include "lib/version.h"
#include "lib/test_support.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace corvane::report::detail {
namespace {

using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using namespace std::chrono_literals;

TEST(MembersTest, FixedTexts) {
    // The size is in bytes, and the dash searched for below takes three of them in UTF-8. Any edit
    // of the text must change these two numbers with it.
    EXPECT_EQ(readme_text.size(), 1063u);
    EXPECT_EQ(test::count(std::string(readme_text), "\n"), 23u);
    EXPECT_THAT(
        std::string(readme_text),
        HasSubstr(
            "\nAttach it to your support ticket \xE2\x80\x94 every file here is meant for\n"));
    // The expected text is built from the same constants as the member, so a new version or
    // another platform does not break the test.
    EXPECT_EQ(version_member_text(),
              fmt::format("corvane {}\nbuild target: {}/{}\n", lib::version_text, lib::target_os,
                          lib::target_arch));
}

TEST(MembersTest, HostFacts) {
    // LANG and LC_ALL are left unset to show their placeholder, while SHELL has a value. The
    // environment is passed in, so the variables of the process running the test play no part in
    // these lines.
    ReportEnvironment environment;
    environment.shell = "/bin/zsh";
    // The processor count differs between machines, so a pattern is needed; it still demands at
    // least 1 and no leading zero. MatchesRegex must match the whole text, so an extra line would
    // fail too.
    EXPECT_THAT(
        host_member_text(environment),
        MatchesRegex(fmt::format("os    : {}\narch  : {}\nfamily: {}\ncpus  : [1-9][0-9]*\n"
                                 "LANG  : \\(unset\\)\nLC_ALL: \\(unset\\)\nSHELL : /bin/zsh\n",
                                 lib::target_os, lib::target_arch, lib::target_family)));
}

TEST(MembersTest, EnvironmentExcerptIsSorted) {
    ReportEnvironment environment;
    // Entries are given out of order and with one name twice. Both are kept, ordered by value
    // after name, so "a" comes before "a=b". The value with = in it is written unchanged.
    environment.variables = {{"CRV_ZZ_LAST", "z"},
                             {"CRV_AA_FIRST", "a=b"},
                             {"CRV_BAD", "\xEF\xBF\xBD("},
                             {"LANG", "C"},
                             {"CRV_AA_FIRST", "a"}};
    const std::string text = env_member_text(environment);
    EXPECT_EQ(text, "CRV_AA_FIRST=a\nCRV_AA_FIRST=a=b\nCRV_BAD=\xEF\xBF\xBD(\nCRV_ZZ_LAST=z\n"
                    "LANG=C\n");
    // No variables give an empty text and not a lone newline.
    EXPECT_EQ(env_member_text(ReportEnvironment{}), "");
}

// Stand-in ltscompare programs first on PATH.
class ProbeTest : public ::testing::Test {
  protected:
    // Writes a shell script into the folder that path() puts first. The execute permission is
    // needed for it to be run as a program.
    void tool(const std::string& name, const std::string& body) {
        const std::string path = dir_.file(name);
        write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    // The search path the probe is handed.
    std::optional<std::string> path() const { return dir_.path().string() + ":/usr/bin:/bin"; }
    // GoogleTest makes a new fixture for each test, so every test begins with an empty folder and
    // no program left over from another.
    TempDir dir_;
};

const std::string not_found = "ltscompare not found on PATH at bug-report time\n";

TEST_F(ProbeTest, Success) {
    // $* prints the arguments the probe passes, which is how --version gets into the expected
    // line. read x would wait if standard input stayed open with nothing to read. The byte \377
    // (0xFF) cannot occur in UTF-8 and comes back as the three bytes of U+FFFD.
    tool("ltscompare", "echo \"ltscompare mCRL2 toolset 202307.1 $*\"; echo noise >&2; read x; "
                       "printf '\\377\\n'");
    // Standard error is dropped, standard input is empty, bytes that are no text are replaced.
    EXPECT_EQ(ltscompare_version_text(10s, path()),
              "ltscompare mCRL2 toolset 202307.1 --version\n\xEF\xBF\xBD\n");
}

TEST_F(ProbeTest, FailureTriesTheOtherName) {
    // A non-zero exit discards what was printed: "broken" does not reach the report. With no
    // second program in place yet, the result is the not-found text.
    tool("ltscompare", "echo broken; exit 3");
    EXPECT_EQ(ltscompare_version_text(10s, path()), not_found);
    // The failing ltscompare is still in the folder, so this answer shows that the other name is
    // tried after a failure and not just when the first is missing.
    tool("ltscompare.exe", "echo from exe");
    EXPECT_EQ(ltscompare_version_text(10s, path()), "from exe\n");
}

TEST_F(ProbeTest, MissingOrKilled) {
    // path() also lists /usr/bin and /bin, which the scripts need for commands such as sleep, so
    // this expects that neither folder holds an ltscompare.
    EXPECT_EQ(ltscompare_version_text(10s, path()), not_found);
    // The shell kills itself and leaves no exit code; an end by signal counts as a failure like
    // any other.
    tool("ltscompare", "kill -9 $$");
    EXPECT_EQ(ltscompare_version_text(10s, path()), not_found);
}

TEST_F(ProbeTest, HangIsBounded) {
    // The child keeps a grandchild that holds the output open: both are ended at the bound, and
    // the other name is not tried (it would hang the same way).
    tool("ltscompare", "echo partial; sleep 60 & sleep 60");
    // This program would answer at once, so "from exe" in the result would betray a second try.
    tool("ltscompare.exe", "echo from exe");
    // The bound is far below the 60 seconds of the sleeps. The "partial" printed before the bound
    // is dropped too.
    EXPECT_EQ(ltscompare_version_text(300ms, path()), not_found);
}

TEST(LogPickupTest, NamedAutomaticAndSwitchedOff) {
    TempDir dir;
    const std::string good = dir.file("good.log"), bad = dir.file("bad.log");
    write_file(good, "argv : corvane verify m.tvn\n");
    write_file(bad, "\xFF\n");
    const std::string missing = dir.file("missing.log");

    // A named log is read although the third argument switches logs off: that switch governs just
    // the automatic one.
    LogPickup named = pick_up_log(good, "--panic-log", true, std::nullopt, "auto");
    ASSERT_TRUE(named.source);
    EXPECT_EQ(named.source->label, "--panic-log");
    EXPECT_EQ(named.source->text, "argv : corvane verify m.tvn\n");
    EXPECT_FALSE(named.error);

    // A named log that cannot be read is an error for the user, even with a good automatic log at
    // hand. There is no silent change to another file.
    EXPECT_EQ(pick_up_log(missing, "--panic-log", false, good, "auto").error,
              "corvane bug-report: " + missing + ": No such file or directory (os error 2)\n");
    EXPECT_EQ(pick_up_log(bad, "--capture-output", false, good, "auto").error,
              "corvane bug-report: " + bad + ": stream did not contain valid UTF-8\n");

    // With no named log the automatic path is used, and the label is the last argument, not the
    // option's name.
    LogPickup automatic = pick_up_log(std::nullopt, "--x", false, good, "auto (last-run.log)");
    ASSERT_TRUE(automatic.source);
    EXPECT_EQ(automatic.source->label, "auto (last-run.log)");
    EXPECT_TRUE(automatic.source->text);

    // An automatic log that cannot be read stays a source without text, silently.
    LogPickup unreadable = pick_up_log(std::nullopt, "--x", false, bad, "auto");
    ASSERT_TRUE(unreadable.source);
    EXPECT_FALSE(unreadable.source->text);
    EXPECT_FALSE(unreadable.error);

    // The three ways to end with no source at all: the automatic file does not exist, picking up
    // is switched off, or there is no automatic path. A file that exists but is unreadable is kept
    // apart from these.
    EXPECT_FALSE(pick_up_log(std::nullopt, "--x", false, missing, "auto").source);
    EXPECT_FALSE(pick_up_log(std::nullopt, "--x", true, good, "auto").source);
    EXPECT_FALSE(pick_up_log(std::nullopt, "--x", false, std::nullopt, "auto").source);
}

// A log found by itself is read only when it is a regular file, and then its tail: a FIFO there
// does not hang the report, a huge log does not fill memory. A named one is read as asked.
TEST(LogPickupTest, AnAutomaticLogIsARegularFilesTail) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Nothing ever opens the other end, so a plain blocking open for reading would wait here
    // forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    LogPickup from_fifo = pick_up_log(std::nullopt, "--x", false, fifo, "auto");
    ASSERT_TRUE(from_fifo.source); // it is there, so the archive may not replace it
    EXPECT_FALSE(from_fifo.source->text);
    EXPECT_FALSE(from_fifo.error);

    const std::string big = dir.file("big.log");
    const std::string block = "\nargv    : corvane lts m.tvn\n";
    // The file is 32 bytes over the bound: 3 for the euro sign and 29 for the block. The tail
    // therefore drops the euro sign and 29 of the x, and begins on a whole character.
    write_file(big, "\xE2\x82\xAC" + std::string(automatic_log_bound, 'x') + block);
    LogPickup automatic = pick_up_log(std::nullopt, "--x", false, big, "auto");
    ASSERT_TRUE(automatic.source && automatic.source->text);
    EXPECT_EQ(automatic.source->text->size(), automatic_log_bound);
    EXPECT_TRUE(automatic.source->text->ends_with(block));
    LogPickup named = pick_up_log(big, "--panic-log", false, std::nullopt, "auto");
    ASSERT_TRUE(named.source && named.source->text);
    // The named log comes back in full, including the 3 bytes of the euro sign.
    EXPECT_EQ(named.source->text->size(), automatic_log_bound + 3 + block.size());
}

TEST(ReportTextTest, StampAndSizes) {
    using namespace std::chrono;
    const sys_seconds t = sys_days{2026y / December / 15} + 10h + 33min + 4s;
    // Parts of a second are cut off, not rounded: 4.999 s still gives 04.
    EXPECT_EQ(archive_stamp(t + 999ms), "20261215T103304Z");
    // Times before 1970 are held at the epoch.
    EXPECT_EQ(archive_stamp(sys_days{1969y / December / 31} + 23h), "19700101T000000Z");
    EXPECT_EQ(archive_stamp(sys_days{2000y / February / 29}), "20000229T000000Z");

    // The unit is chosen from the byte count before rounding, so 1048575 is still KB and shows as
    // 1024.0. 1075 / 1024 is 1.0498 and rounds to 1.0, while 1076 / 1024 is 1.0508 and rounds to
    // 1.1. MB is the largest unit, hence 5120.0 MB for 5 GiB, a value that needs the 64-bit type.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1063, "1.0 KB"},
        {1075, "1.0 KB"},
        {1076, "1.1 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {std::uint64_t{5} << 30, "5120.0 MB"},
    };
    for (const auto& [bytes, want] : sizes) {
        EXPECT_EQ(size_text(bytes), want) << bytes;
    }
}

TEST(ReportTextTest, Inventory) {
    // The leading folder is cut from each name, and "bare" has none to cut. The anonymised model
    // has a #file line too, but no source list is printed under it. Its 25-character name is one
    // longer than the name column, which moves its size one place to the right.
    const std::vector<ArchiveMember> members = {
        {"corvane-bug-S/README.txt", std::string(1063, 'r')},
        {"corvane-bug-S/panic-log.txt", "p"},
        {"corvane-bug-S/captured-output.txt", std::string(2048, 'c')},
        {"corvane-bug-S/model/model.flat.tvn", "#imported \"/l/a.tvn\"\n#file \"/w/m.tvn\"\nx\n"},
        {"corvane-bug-S/model/model.flat.anon.tvn", "#file \"/_0/_1._2\"\n"},
        {"bare", ""},
    };
    // These give the notes in brackets, label then path, beside the panic log and the captured
    // output. The empty text does not matter, since the sizes come from the members.
    const std::optional<LogSource> panic =
        LogSource{"/p/last-panic.log", "auto (last-panic.log)", ""};
    const std::optional<LogSource> run = LogSource{"out.txt", "--capture-output", ""};
    EXPECT_EQ(inventory_text("a.zip", members, panic, run),
              "Inventory for the bug-report archive (a.zip):\n"
              "  README.txt                 1.0 KB\n"
              "  panic-log.txt                 1 B  (auto (last-panic.log): /p/last-panic.log)\n"
              "  captured-output.txt        2.0 KB  (--capture-output: out.txt)\n"
              "  model/model.flat.tvn         40 B\n"
              "    contains source from:\n"
              "      /w/m.tvn\n"
              "  model/model.flat.anon.tvn     18 B\n"
              "  bare                          0 B\n");
    // Without a source, no note.
    EXPECT_EQ(
        inventory_text("b", std::vector<ArchiveMember>{members[1]}, std::nullopt, std::nullopt),
        "Inventory for the bug-report archive (b):\n  panic-log.txt                 1 B\n");
}

TEST(ReportTextTest, YesNoAnswers) {
    struct Case {
        std::string input;
        bool default_yes, want;
    };
    // Only y and yes, in either case and trimmed of white space, mean yes. Any other word means
    // no, even when the default is yes, so "yep" is a no. A blank line, ended input and bytes that
    // are no UTF-8 give the default, which is why those inputs appear with both defaults. The
    // newline is optional: "y" at the end of input counts.
    const Case cases[] = {
        {"y\n", false, true},
        {"Y\n", false, true},
        {"yes\n", false, true},
        {"YES\n", false, true},
        {"Yes  \n", false, true},
        {" \ty\r\n", false, true},
        {"n\n", true, false},
        {"no\n", true, false},
        {"x\n", true, false},
        {"yep\n", true, false},
        {"\n", true, true},
        {"\n", false, false},
        {"   \n", true, true},
        {"", true, true},
        {"", false, false},
        {"y", false, true},
        {"\xFF\n", true, true},
        {"\xFF\n", false, false},
        {"\u00A0y\u00A0\n", false, true},
    };
    for (const Case& c : cases) {
        std::FILE* in = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::fwrite(c.input.data(), 1, c.input.size(), in);
        // C requires a repositioning between writing to a stream and reading from it, and the
        // answer has to be read from the start.
        std::rewind(in);
        EXPECT_EQ(prompt_yes_no("Go?", c.default_yes, err, in), c.want) << c.input;
        std::rewind(err);
        // The buffer is zeroed and at most 63 bytes are read, so the text always ends in a NUL.
        char buf[64] = {};
        std::fread(buf, 1, sizeof buf - 1, err);
        // The capital letter shows the default. No newline follows the question, so the answer is
        // typed on the same line.
        EXPECT_EQ(std::string(buf), c.default_yes ? "Go? [Y/n]: " : "Go? [y/N]: ");
        std::fclose(in);
        std::fclose(err);
    }
}

TEST(ReportTextTest, OneLinePerQuestion) {
    std::FILE* in = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The three answers lie in one stream, so a call that took more than its own line would leave
    // the next question with the wrong answer.
    std::fputs("n\n\nyes\n", in);
    std::rewind(in);
    EXPECT_FALSE(prompt_yes_no("a", true, err, in));
    EXPECT_TRUE(prompt_yes_no("b", true, err, in));
    EXPECT_TRUE(prompt_yes_no("c", false, err, in));
    // The default is no here, so the result agrees with treating ended input as an empty answer.
    EXPECT_FALSE(prompt_yes_no("d", false, err, in)); // input has ended
    std::fclose(in);
    std::fclose(err);
}

} // namespace
} // namespace corvane::report::detail
