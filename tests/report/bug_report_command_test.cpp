// The bug-report command as users run it: the real corvane binary with a controlled environment,
// stand-in ltscompare programs first on PATH, logs written by corvane itself, and a
// pseudo-terminal for the interactive questions.
#include "lib/target.h"
#include "lib/version.h"
#include "lib/test_support.h"
#include "report/anonymize.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::report {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

struct CommandRun {
    int exit = -1;
    std::string out, err;
};

enum class Input { Null, File, Terminal };

class BugReportCommandTest : public ::testing::Test {
  protected:
    BugReportCommandTest() {
        env_ = {{"PATH", bin_.path().string() + ":/usr/bin:/bin"},
                {"LANG", "C.UTF-8"},
                {"SHELL", "/bin/sh"},
                {"CRV_NO_RUN_LOG", "1"},
                {"CRV_NO_PANIC_LOG", "1"},
                {"HOME", "/home/someone"},
                {"API_TOKEN", "secret"}};
    }

    // A stand-in program on PATH.
    void stand_in(const std::string& name, const std::string& body) {
        const std::string path = bin_.file(name);
        write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }

    // Runs corvane in the work folder with exactly `env_`, on one processor (so that host.txt is
    // the same on every machine). `typed` is the standard input: a file's content, or what is
    // typed on a terminal.
    CommandRun run(const std::vector<std::string>& args, Input input = Input::Null,
                   const std::string& typed = "") {
        const std::string out_path = io_.file("out"), err_path = io_.file("err"),
                          in_path = io_.file("in");
        write_file(in_path, typed);
        int master = -1, slave = -1;
        if (input == Input::Terminal &&
            ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return {};
        }
        std::vector<std::string> strings = {CORVANE_BINARY};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<std::string> env_strings;
        for (const auto& [name, value] : env_) {
            env_strings.push_back(name + "=" + value);
        }
        std::vector<char*> argv, envp;
        for (auto& s : strings) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        for (auto& s : env_strings) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);

        const pid_t pid = ::fork();
        if (pid == 0) {
            if (input == Input::Terminal) {
                ::setsid();
                ::ioctl(slave, TIOCSCTTY, 0);
                ::dup2(slave, 0);
                ::close(slave);
                ::close(master);
            } else {
                const int in =
                    ::open(input == Input::File ? in_path.c_str() : "/dev/null", O_RDONLY);
                ::dup2(in, 0);
                ::close(in);
            }
            test::redirect_fd(1, out_path);
            test::redirect_fd(2, err_path);
            cpu_set_t set;
            if (::sched_getaffinity(0, sizeof set, &set) == 0) {
                for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                    if (CPU_ISSET(cpu, &set)) {
                        CPU_ZERO(&set);
                        CPU_SET(cpu, &set);
                        ::sched_setaffinity(0, sizeof set, &set);
                        break;
                    }
                }
            }
            if (::chdir(work_.path().c_str()) != 0) {
                ::_exit(127);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (input == Input::Terminal) {
            ::close(slave);
            // The terminal keeps each line until the program reads it; the echo is drained.
            if (!typed.empty()) {
                (void)!::write(master, typed.data(), typed.size());
            }
            char buf[1024];
            while (::read(master, buf, sizeof buf) > 0) {
            }
            ::close(master);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        CommandRun result;
        result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = read_file(out_path).value_or("");
        result.err = read_file(err_path).value_or("");
        return result;
    }

    // The files in the work folder.
    std::vector<std::string> archives() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(work_.path())) {
            if (e.is_regular_file()) {
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string work(const std::string& name) const { return work_.file(name); }

    // The members of an archive, in order, and one member's text.
    std::string listing(const std::string& archive) const {
        return archive.ends_with(".zip")
                   ? test::shell_output("unzip -Z1 " + test::shell_quote(work(archive)))
                   : test::shell_output("tar -tf " + test::shell_quote(work(archive)));
    }
    // The root folder of an archive's members.
    std::string root(const std::string& archive) const {
        const std::string list = listing(archive);
        return list.substr(0, list.find('/'));
    }
    std::string member(const std::string& archive, const std::string& path) const {
        return archive.ends_with(".zip")
                   ? test::shell_output("unzip -p " + test::shell_quote(work(archive)) + " " +
                                        test::shell_quote(path))
                   : test::shell_output("tar -xOf " + test::shell_quote(work(archive)) + " " +
                                        test::shell_quote(path));
    }

    // What env.txt holds for `env_`: everything but the two variables that are not reported.
    std::string expected_env_txt() const {
        std::string out;
        for (const auto& [name, value] : env_) { // a std::map: sorted by name
            if (name != "HOME" && name != "API_TOKEN") {
                out += name + "=" + value + "\n";
            }
        }
        return out;
    }

    std::string expected_host_txt() const {
        return fmt::format("os    : {}\narch  : {}\nfamily: {}\ncpus  : 1\nLANG  : C.UTF-8\n"
                           "LC_ALL: (unset)\nSHELL : /bin/sh\n",
                           lib::target_os, lib::target_arch, lib::target_family);
    }

    // The inventory lines of the five members every report has.
    std::string fixed_inventory(bool with_env = true) const {
        std::string out = "  README.txt                 1.0 KB\n";
        out += line("version.txt", version_text().size());
        out += line("host.txt", expected_host_txt().size());
        if (with_env) {
            out += line("env.txt", expected_env_txt().size());
        }
        out += line("mcrl2-version.txt", 48);
        return out;
    }

    static std::string version_text() {
        return fmt::format("corvane {}\nbuild target: {}/{}\n", lib::version_text, lib::target_os,
                           lib::target_arch);
    }
    // One inventory line of a member below 1 KB.
    static std::string line(const std::string& name, std::size_t bytes,
                            const std::string& note = "") {
        return fmt::format("  {:<24} {:>8}{}\n", name, fmt::format("{} B", bytes), note);
    }
    std::string wrote(const std::string& archive, const std::string& format) const {
        return fmt::format("wrote {} ({} format, {} bytes)\n", archive, format,
                           std::filesystem::file_size(work(archive)));
    }

    // A log written by corvane itself: a run stopped at a checkpoint with -d leaves its panic log,
    // whose context block records the folder and the arguments.
    void write_panic_log(const std::string& log, const std::string& cwd,
                         const std::vector<std::string>& args) {
        std::string cmd = "cd " + test::shell_quote(cwd) +
                          " && env -u CRV_NO_PANIC_LOG CRV_PANIC_AT=parse-entry CRV_PANIC_LOG=" +
                          test::shell_quote(log) + " " + test::shell_quote(CORVANE_BINARY) + " -d";
        for (const std::string& a : args) {
            cmd += " " + test::shell_quote(a);
        }
        cmd += " >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        ASSERT_TRUE(read_file(log)) << "no panic log from: " << cmd;
    }

    TempDir work_, bin_, io_;
    std::map<std::string, std::string> env_;
};

const std::string not_found = "ltscompare not found on PATH at bug-report time\n";

TEST_F(BugReportCommandTest, YesWithoutLogsWritesTheFixedMembers) {
    const CommandRun r = run({"bug-report", "--yes"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> written = archives();
    ASSERT_EQ(written.size(), 1u);
    const std::string archive = written[0];
    ASSERT_THAT(archive, ::testing::MatchesRegex("corvane-bug-[0-9]{8}T[0-9]{6}Z\\.zip"));
    const std::string root = archive.substr(0, archive.size() - 4);
    EXPECT_EQ(r.err, "Inventory for the bug-report archive (" + archive + "):\n" +
                         fixed_inventory() + wrote(archive, "zip"));
    EXPECT_EQ(listing(archive), root + "/README.txt\n" + root + "/version.txt\n" + root +
                                    "/host.txt\n" + root + "/env.txt\n" + root +
                                    "/mcrl2-version.txt\n");
    EXPECT_EQ(member(archive, root + "/README.txt").size(), 1063u);
    EXPECT_EQ(member(archive, root + "/version.txt"), version_text());
    EXPECT_EQ(member(archive, root + "/host.txt"), expected_host_txt());
    EXPECT_EQ(member(archive, root + "/env.txt"), expected_env_txt());
    EXPECT_EQ(member(archive, root + "/mcrl2-version.txt"), not_found);
}

TEST_F(BugReportCommandTest, StandInLtscompare) {
    stand_in("ltscompare", "echo \"mCRL2 ltscompare 202307.1 ($*)\"");
    CommandRun r = run({"bug-report", "-y", "--no-env", "-o", "ok.zip"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(member("ok.zip", root("ok.zip") + "/mcrl2-version.txt"),
              "mCRL2 ltscompare 202307.1 (--version)\n");

    stand_in("ltscompare", "echo 'half a version'; exit 2");
    r = run({"bug-report", "-y", "--no-env", "-o", "failed.zip"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(member("failed.zip", root("failed.zip") + "/mcrl2-version.txt"), not_found);
    // A tool that never ends is given up on at the bound: ProbeTest.HangIsBounded shows it
    // without waiting the command's full bound.
}

TEST_F(BugReportCommandTest, OutNameFormatsAndOptionalMembers) {
    const CommandRun r = run({"bug-report", "--yes", "--no-env", "--description", "it hung\n",
                              "--out", "Report.TAR.GZ"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "Inventory for the bug-report archive (Report.TAR.GZ):\n" +
                         fixed_inventory(false) + line("description.txt", 9) +
                         wrote("Report.TAR.GZ", "tar.gz"));
    const std::string list = listing("Report.TAR.GZ");
    const std::string root = this->root("Report.TAR.GZ");
    ASSERT_THAT(root, ::testing::MatchesRegex("corvane-bug-[0-9]{8}T[0-9]{6}Z"));
    EXPECT_EQ(list, root + "/README.txt\n" + root + "/version.txt\n" + root + "/host.txt\n" + root +
                        "/mcrl2-version.txt\n" + root + "/description.txt\n");
    EXPECT_EQ(member("Report.TAR.GZ", root + "/description.txt"), "it hung\n\n");
    EXPECT_EQ(archives(), std::vector<std::string>{"Report.TAR.GZ"});
}

TEST_F(BugReportCommandTest, LogsArePickedUpAndNamedLogsMustBeReadable) {
    write_file(work("panic.txt"), "thread 'main' panicked\n");
    write_file(work("bad.txt"), "\xFF\xFE");
    env_.erase("CRV_NO_RUN_LOG");
    env_["CRV_RUN_LOG"] = work("last-run.log");
    write_file(work("last-run.log"), "=== corvane last run ===\n");
    CommandRun r = run({"bug-report", "-y", "--no-env", "--panic-log", "panic.txt", "-o", "a.zip"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "Inventory for the bug-report archive (a.zip):\n" + fixed_inventory(false) +
                         line("panic-log.txt", 23, "  (--panic-log: panic.txt)") +
                         line("captured-output.txt", 25,
                              "  (auto (last-run.log): " + work("last-run.log") + ")") +
                         wrote("a.zip", "zip"));

    // An automatic log that is no text is left out in silence; a named one ends the run.
    write_file(work("last-run.log"), "\xFF");
    r = run({"bug-report", "-y", "--no-env", "-o", "b.zip"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("captured-output.txt")));
    for (const std::string option : {"--panic-log", "--capture-output"}) {
        r = run({"bug-report", "-y", option, "missing.txt", "-o", "c.zip"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err,
                  "corvane bug-report: missing.txt: No such file or directory (os error 2)\n");
        r = run({"bug-report", "-y", option, "bad.txt", "--no-last-run", "-o", "c.zip"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, "corvane bug-report: bad.txt: stream did not contain valid UTF-8\n");
    }
    EXPECT_FALSE(std::filesystem::exists(work("c.zip")));
}

// The model of the failed run, found in a log that corvane wrote itself: a folder and a file
// name with blanks survive the quoting of the log, relative paths are joined to the run's folder.
class InferenceCommandTest : public BugReportCommandTest {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(work("proj/lib dir"));
        write_file(work("proj/lib dir/types.tvn"), "interface ISensor { in void ping(); }\n");
        write_file(work("proj/my model.tvn"),
                   "import types.tvn;\n// the alarm\ncomponent Alarm { provides ISensor s; }\n");
        write_panic_log(work("panic.log"), work("proj"),
                        {"--threads", "2", "parse", "-I", "lib dir", "my model.tvn"});
    }
    std::string flat() const {
        return "#imported \"" + work("proj/lib dir") + "/types.tvn\"\n" +
               "interface ISensor { in void ping(); }\n#file \"" + work("proj/my model.tvn") +
               "\"\nimport types.tvn;\n// the alarm\ncomponent Alarm { provides ISensor s; }\n";
    }
};

TEST_F(InferenceCommandTest, IncludedAnonymizedOrAsFlattened) {
    CommandRun r = run({"bug-report", "-y", "--no-env", "--no-last-run", "--include-source",
                        "--panic-log", "panic.log", "-o", "anon.tgz"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string anon = member("anon.tgz", root("anon.tgz") + "/model/model.flat.anon.tvn");
    EXPECT_THAT(anon, StartsWith("#imported \"/"));
    EXPECT_THAT(anon, HasSubstr("interface _"));
    EXPECT_THAT(anon, Not(HasSubstr("alarm")));
    EXPECT_THAT(anon, Not(HasSubstr("ISensor")));
    // The 25-character member name pushes its size one column to the right.
    EXPECT_THAT(r.err, HasSubstr("  (--panic-log: panic.log)\n" +
                                 fmt::format("  model/model.flat.anon.tvn {:>8}\n",
                                             fmt::format("{} B", anon.size())) +
                                 "wrote anon.tgz (tar.gz format, "));

    r = run({"bug-report", "-y", "--no-env", "--no-last-run", "--include-source", "--no-anonymize",
             "--panic-log", "panic.log", "-o", "plain.zip"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(member("plain.zip", root("plain.zip") + "/model/model.flat.tvn"), flat());
    EXPECT_THAT(r.err,
                HasSubstr(line("model/model.flat.tvn", flat().size()) +
                          "    contains source from:\n      " + work("proj/my model.tvn") + "\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("Inferred model")));
}

TEST_F(InferenceCommandTest, NotIncludedWithoutBeingAsked) {
    // Found but not included: and, the model not being needed, it is not even read, so a log
    // naming a file that has since gone does not fail the report.
    std::filesystem::rename(work("proj"), work("moved"));
    CommandRun r = run({"bug-report", "-y", "--no-env", "--no-last-run", "--panic-log", "panic.log",
                        "-o", "a.zip"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(listing("a.zip"), Not(HasSubstr("model")));
    // Asked for, it must be readable.
    r = run({"bug-report", "-y", "--no-env", "--no-last-run", "--include-source", "--panic-log",
             "panic.log", "-o", "b.zip"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "corvane bug-report: --model " + work("proj/my model.tvn") +
                         ": No such file or directory: " + work("proj/my model.tvn") + "\n");
    EXPECT_FALSE(std::filesystem::exists(work("b.zip")));
    // --no-infer and --model take no model from the log.
    r = run({"bug-report", "-y", "--no-env", "--no-last-run", "--include-source", "--no-infer",
             "--panic-log", "panic.log", "-o", "c.zip"});
    EXPECT_EQ(r.exit, 0) << r.err;
    r = run({"bug-report", "-y", "--no-env", "--no-last-run", "--model", "moved/my model.tvn", "-I",
             "moved/lib dir", "--panic-log", "panic.log", "-o", "d.zip"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(listing("d.zip"), HasSubstr("/model/model.flat.anon.tvn\n"));
}

TEST_F(InferenceCommandTest, InteractiveQuestionsAndTheirDefaults) {
    // Include? yes; anonymize? the default (yes); write? YES.
    CommandRun r =
        run({"bug-report", "--no-env", "--no-last-run", "--panic-log", "panic.log", "-o", "i.zip"},
            Input::Terminal, "y\n\nYES\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string model = work("proj/my model.tvn");
    const std::string head = "Inferred model: " + model + " (inferred from --panic-log)\n" +
                             "Would bundle source from:\n  " + model + "\n" +
                             "Include the source code listed above in the bundle? [y/N]: ";
    EXPECT_THAT(r.err, StartsWith(head + "Anonymize identifiers + strip comments? [Y/n]: "
                                         "Inventory for the bug-report archive (i.zip):\n"));
    EXPECT_THAT(r.err, HasSubstr("  model/model.flat.anon.tvn"));
    EXPECT_THAT(r.err, HasSubstr("Write archive to i.zip? [Y/n]: wrote i.zip (zip format, "));
    EXPECT_EQ(r.out, "");

    // Include? the default (no); write? no: nothing is written, and that is no failure.
    r = run({"bug-report", "--no-env", "--no-last-run", "--panic-log", "panic.log", "-o", "n.zip"},
            Input::Terminal, "\nn\n");
    EXPECT_EQ(r.exit, 0);
    EXPECT_THAT(r.err, StartsWith(head + "Inventory for the bug-report archive (n.zip):\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("model/")));
    EXPECT_THAT(r.err, ::testing::EndsWith(
                           "Write archive to n.zip? [Y/n]: aborted (no archive written).\n"));
    EXPECT_FALSE(std::filesystem::exists(work("n.zip")));

    // Include? yes; anonymize? no; input ends before the last question: its default, yes.
    r = run({"bug-report", "--no-env", "--no-last-run", "--panic-log", "panic.log", "-o", "e.zip"},
            Input::Terminal, "Yes \nnope\n\x04");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("contains source from:"));
    EXPECT_THAT(listing("e.zip"), HasSubstr("/model/model.flat.tvn\n"));
}

TEST_F(InferenceCommandTest, InteractiveWithTheModelGoneOrFixed) {
    std::filesystem::rename(work("proj"), work("moved"));
    // The model cannot be read: nothing to list; declining its inclusion lets the report go on.
    CommandRun r =
        run({"bug-report", "--no-env", "--no-last-run", "--panic-log", "panic.log", "-o", "a.zip"},
            Input::Terminal, "n\n\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith("Inferred model: " + work("proj/my model.tvn") +
                                  " (inferred from --panic-log)\n"
                                  "Include the source code listed above in the bundle? [y/N]: "
                                  "Inventory"));
    // Accepting it is a failure, reported when it is known to matter.
    r = run({"bug-report", "--no-env", "--no-last-run", "--panic-log", "panic.log", "-o", "b.zip"},
            Input::Terminal, "y\n");
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, ::testing::EndsWith(
                           "[y/N]: corvane bug-report: --model " + work("proj/my model.tvn") +
                           ": No such file or directory: " + work("proj/my model.tvn") + "\n"));
    EXPECT_FALSE(std::filesystem::exists(work("b.zip")));

    // With --model, no preview and no inclusion question; --no-anonymize skips the other one.
    r = run({"bug-report", "--no-env", "--no-last-run", "--no-last-panic", "--model",
             "moved/my model.tvn", "-I", "moved/lib dir", "--no-anonymize", "-o", "c.zip"},
            Input::Terminal, "\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith("Inventory for the bug-report archive (c.zip):\n"));
    EXPECT_THAT(r.err, HasSubstr("    contains source from:\n      moved/my model.tvn\n"
                                 "Write archive to c.zip? [Y/n]: wrote c.zip"));
}

TEST_F(InferenceCommandTest, InputThatIsNoTerminalAsksNothing) {
    const CommandRun r =
        run({"bug-report", "--no-env", "--no-last-run", "--panic-log", "panic.log", "-o", "f.zip"},
            Input::File, "n\nn\nn\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith("Inventory"));
    EXPECT_THAT(r.err, Not(HasSubstr("?")));
    EXPECT_THAT(listing("f.zip"), Not(HasSubstr("model")));
}

TEST_F(BugReportCommandTest, WriteFailure) {
    const CommandRun r = run({"bug-report", "-y", "--no-env", "-o", "no/such/dir/a.zip"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "Inventory for the bug-report archive (no/such/dir/a.zip):\n" +
                         fixed_inventory(false) +
                         "corvane bug-report: write no/such/dir/a.zip: No such file or directory "
                         "(os error 2)\n");
}

// A model too large to hold twice is bundled from its files' texts as read: the member is the
// text the files make when flattened and joined, anonymized or not, and the inventory still lists
// its files. Its size is a long comment, which costs little to read and to compress.
TEST_F(BugReportCommandTest, ALargeModelIsBundledAsItsJoinedText) {
    const std::string lib = "enum Level { Low, High };";
    std::string main = "import lib.tvn;\nimport empty.tvn;\n/*";
    while (main.size() < (std::size_t{65} << 20)) {
        main += "a comment line that makes the model large, Level Low\n";
    }
    main += "*/\nenum Other { Level, Low };";
    write_file(work("lib.tvn"), lib);
    write_file(work("empty.tvn"), "");
    write_file(work("m.tvn"), main);
    const std::string flat = "#imported \"" + work("lib.tvn") + "\"\n" + lib + "\n" +
                             "#imported \"" + work("empty.tvn") + "\"\n\n" + "#file \"" +
                             work("m.tvn") + "\"\n" + main + "\n";

    CommandRun r = run({"bug-report", "-y", "--no-env", "--no-last-run", "--no-last-panic",
                        "--no-anonymize", "--model", work("m.tvn"), "-o", "plain.zip"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(member("plain.zip", root("plain.zip") + "/model/model.flat.tvn") == flat);
    EXPECT_THAT(r.err, HasSubstr("    contains source from:\n      " + work("m.tvn") + "\n"));

    r = run({"bug-report", "-y", "--no-env", "--no-last-run", "--no-last-panic", "--model",
             work("m.tvn"), "-o", "anon.tar"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string anon = member("anon.tar", root("anon.tar") + "/model/model.flat.anon.tvn");
    EXPECT_EQ(anon, anonymize_source(flat));
    EXPECT_THAT(anon, HasSubstr("\nenum _"));
    EXPECT_THAT(r.err, Not(HasSubstr("contains source from")));
}

} // namespace
} // namespace corvane::report
