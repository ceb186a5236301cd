// The compliance check through `ltscompare`, run against a stand-in tool that records what it
// was given and answers as told: the exact arguments, both files readable as `.aut`, the three
// kinds of answer, the exit status and standard error ignored, the time bound, the removal of
// the files by debug level, and the reasons of a run without a verdict, which never counts as a
// finding. Also where the tool and the temporary folder are looked up.
#include "verify/compliance.h"

#include "graph_fixture.h"
#include "lib/golden.h"
#include "lib/test_support.h"
#include "lib/tool_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace corvane::verify {
namespace {

namespace fs = std::filesystem;
using testing::graph_of;
using testing::graph_of_aut;
using testing::Labels;

const std::string fake = test::source_path("tests/verify/fake_ltscompare");

// The component and the interface graph of every run here; the interface graph's optional step
// gains a refusal state before it is written.
VerifyGraph component_graph() {
    return graph_of(3, {{0, "p.a", 1}, {1, "r.ev", 2}, {2, "<defer>", 0}});
}
VerifyGraph interface_graph() {
    return graph_of(2, {{0, "p.a", 1}, {1, "p.optional", 0}, {1, "p.b", 0}});
}
const char* const component_aut = "des (0,3,3)\n"
                                   "(0,\"p.a\",1)\n"
                                   "(1,\"r.ev\",2)\n"
                                   "(2,\"<defer>\",0)\n";
const char* const interface_aut = "des (0,5,3)\n"
                                  "(0,\"p.a\",1)\n"
                                  "(1,\"p.optional\",0)\n"
                                  "(1,\"p.b\",0)\n"
                                  "(1,\"tau\",2)\n"
                                  "(2,\"p.b\",0)\n";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class ToolRun : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_env_["FAKE_LTSCOMPARE_LOG"] = log_.path().string();
        fs::create_directory(root());
    }
    fs::path root() const { return temp_.path() / "t"; }
    // The stand-in as the program: a script that starts it with the variables of `fake_env_`.
    fs::path wrapper() const { return temp_.path() / "fake_ltscompare"; }
    ToolSettings settings(unsigned debug = 0, std::uint64_t timeout_s = 600) const {
        return ToolSettings{wrapper().string(), timeout_s, debug, root().string(), 4242};
    }
    // The check with the fake answering `answer`; its standard error in `err`.
    ToolOutcome run(const std::string& answer, const ToolSettings& s, std::string& err) {
        fake_env_["FAKE_LTSCOMPARE_ANSWER"] = answer;
        std::string script = "#!/bin/sh\nexec env";
        for (const auto& [name, value] : fake_env_)
            script += " " + name + "=" + test::shell_quote(value);
        test::write_file(wrapper(), script + " " + test::shell_quote(fake) + " \"$@\"\n");
        ::chmod(wrapper().c_str(), 0755);
        ::testing::internal::CaptureStderr();
        ToolOutcome outcome = check_compliance("pkg.Comp", component_graph(), interface_graph(),
                                               {"p", "q"}, s, profile_);
        err = ::testing::internal::GetCapturedStderr();
        return outcome;
    }
    // The finding of a run that must give a verdict, and print nothing.
    std::optional<VerifyError> verdict(const std::string& answer, const ToolSettings& s) {
        std::string err;
        ToolOutcome outcome = run(answer, s, err);
        EXPECT_EQ(err, "");
        EXPECT_TRUE(outcome.decided()) << outcome.reason;
        return outcome.finding;
    }
    std::string logged_args() const {
        return test::read_file(log_.path() / "args").value_or("");
    }

    test::TempDir temp_, log_;
    std::map<std::string, std::string> fake_env_;
    ProfileTable profile_;
};

TEST_F(ToolRun, ArgumentsAndFiles) {
    EXPECT_EQ(verdict("true", settings()), std::nullopt);
    const std::vector<std::string> args = lines_of(logged_args());
    ASSERT_EQ(args.size(), 8u) << logged_args();
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
              (Labels{"--quiet", "--counter-example", "--structured-output", "-pweak-failures",
                      "--tau=tau,r.ev,<defer>,p.optional"}));
    // Both files in a private folder of their own inside the temporary folder.
    const fs::path component = args[5], interfaces = args[6];
    EXPECT_EQ(component.parent_path(), interfaces.parent_path());
    EXPECT_EQ(component.parent_path().parent_path(), root());
    EXPECT_TRUE(component.parent_path().filename().string().starts_with("corvane_4242_"));
    EXPECT_EQ(component.parent_path().filename().string().size(), 19u);
    EXPECT_EQ(component.filename(), "corvane_4242_pkg_Comp.aut");
    EXPECT_EQ(interfaces.filename(), "corvane_4242_iface_p_q.aut");
    EXPECT_EQ(args[7], "--");
    // What the tool found there reads back as the graphs written.
    const std::optional<std::string> c = test::read_file(log_.path() / "file6");
    const std::optional<std::string> i = test::read_file(log_.path() / "file7");
    EXPECT_EQ(c, component_aut);
    EXPECT_EQ(i, interface_aut);
    ASSERT_TRUE(c && i);
    EXPECT_TRUE(graph_of_aut(*c));
    EXPECT_TRUE(graph_of_aut(*i));
    // Everything is gone afterwards.
    EXPECT_EQ(entries(root()), std::vector<std::string>{});
}

TEST_F(ToolRun, Answers) {
    const std::string finding =
        "component pkg.Comp is non-compliant with interface(s) of provides port(s)";
    fake_env_["FAKE_LTSCOMPARE_COUNTER"] = " p.a;tau;r.ev;p.b ";
    EXPECT_EQ(verdict("true", settings()), std::nullopt);
    // The counter-example, less "tau" and the hidden internal markers only.
    EXPECT_EQ(verdict("false", settings()),
              (VerifyError{"non-compliance", {"p.a", "r.ev", "p.b"}, finding}));
    // The exit status and standard error do not count.
    fake_env_["FAKE_LTSCOMPARE_EXIT"] = "3";
    EXPECT_EQ(verdict("true", settings()), std::nullopt);
    EXPECT_EQ(verdict("flood", settings()), std::nullopt);
    EXPECT_EQ(entries(root()), std::vector<std::string>{});
}

TEST_F(ToolRun, FilesKeptOnlyFromTheSecondDebugLevel) {
    for (unsigned debug : {0u, 1u}) {
        std::string err;
        EXPECT_EQ(run("true", settings(debug), err).finding, std::nullopt);
        EXPECT_EQ(entries(root()), std::vector<std::string>{}) << debug;
        EXPECT_EQ(err.empty(), debug == 0) << err;
    }
    std::string err;
    EXPECT_EQ(run("false", settings(2), err).finding->err_kind, "non-compliance");
    const std::vector<std::string> kept = entries(root());
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(fs::path(kept[1]).filename(), "corvane_4242_iface_p_q.aut");
    EXPECT_EQ(fs::path(kept[2]).filename(), "corvane_4242_pkg_Comp.aut");
    EXPECT_EQ(test::read_file(root() / kept[2]), component_aut);
}

TEST_F(ToolRun, DumpLines) {
    std::string err;
    EXPECT_EQ(run("true", settings(1), err).finding, std::nullopt);
    const std::vector<std::string> args = lines_of(logged_args());
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(err, "dump: component LTS: " + args[5] + "\n" +
                       "dump: interface LTS: " + args[6] + "\n" +
                       "dump: ltscompare --quiet --counter-example --structured-output \\\n"
                       "  -pweak-failures \\\n"
                       "  '--tau=tau,r.ev,<defer>,p.optional' \\\n"
                       "  '" + args[5] + "' \\\n"
                       "  '" + args[6] + "'\n");
}

// A run that gives no verdict is no finding, whatever the component's graph: the reason comes
// back, and nothing is printed but the dump lines.
TEST_F(ToolRun, NoVerdict) {
    using Why = ToolOutcome::NoVerdict;
    const fs::path gone = temp_.path() / "gone" / "ltscompare";
    const fs::path bad_interpreter = temp_.path() / "bad_interpreter";
    test::write_file(bad_interpreter, "#!/nonexistent/sh\necho 'result: true'\n");
    ::chmod(bad_interpreter.c_str(), 0755);
    const fs::path not_executable = temp_.path() / "not_executable";
    test::write_file(not_executable, "#!/bin/sh\necho 'result: true'\n");
    const struct {
        const char* name;
        std::string answer;
        std::optional<std::string> program; // none: the stand-in
        std::uint64_t timeout_s;
        Why why;
        std::string reason;
    } cases[] = {
        {"past the bound", "sleep", std::nullopt, 1, Why::TimedOut,
         "`ltscompare` did not finish within 1 s"},
        {"no result line", "none", std::nullopt, 600, Why::NoResult,
         "`ltscompare` ended without a verdict"},
        {"no result line, failing", "none", std::nullopt, 600, Why::NoResult,
         "`ltscompare` ended without a verdict"},
        {"not there", "true", gone.string(), 600, Why::NotStarted,
         "failed to run `ltscompare`: No such file or directory (os error 2)"},
        {"bad interpreter", "true", bad_interpreter.string(), 600, Why::NotStarted,
         "failed to run `ltscompare`: No such file or directory (os error 2)"},
        {"not executable", "true", not_executable.string(), 600, Why::NotStarted,
         "failed to run `ltscompare`: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        fake_env_["FAKE_LTSCOMPARE_EXIT"] = std::string(c.name).ends_with("failing") ? "1" : "0";
        ToolSettings s = settings(1, c.timeout_s);
        if (c.program)
            s.program = *c.program;
        std::string err;
        const ToolOutcome outcome = run(c.answer, s, err);
        EXPECT_EQ(outcome.no_verdict, c.why) << c.name;
        EXPECT_EQ(outcome.reason, c.reason) << c.name;
        EXPECT_EQ(outcome.finding, std::nullopt) << c.name;
        // Only the dump lines of -d.
        EXPECT_EQ(err.find("warning"), std::string::npos) << c.name << err;
        EXPECT_TRUE(err.starts_with("dump: ")) << c.name << err;
        EXPECT_EQ(entries(root()), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(ToolRun, UnwritableFolder) {
    ToolSettings s = settings();
    s.temp_root = (temp_.path() / "missing").string();
    std::string err;
    const ToolOutcome outcome = run("true", s, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(outcome.no_verdict, ToolOutcome::NoVerdict::NotWritten);
    EXPECT_EQ(outcome.reason, "cannot write " + s.temp_root +
                                  "/corvane_4242_XXXXXX: No such file or directory (os error 2)");
    EXPECT_EQ(outcome.finding, std::nullopt);
    EXPECT_EQ(logged_args(), "");
}

TEST_F(ToolRun, ProfilePhases) {
    EXPECT_EQ(verdict("true", settings()), std::nullopt);
    std::vector<std::string> phases;
    for (const auto& [phase, elapsed] : profile_.take())
        phases.emplace_back(phase);
    EXPECT_EQ(phases, (Labels{"aut-write", "graph-setup", "ltscompare", "tau-labels"}));
    ToolSettings s = settings();
    s.program = (temp_.path() / "gone").string();
    std::string err;
    run("true", s, err);
    phases.clear();
    for (const auto& [phase, elapsed] : profile_.take())
        phases.emplace_back(phase);
    EXPECT_EQ(phases, (Labels{"aut-write", "graph-setup", "tau-labels"}));
}

TEST(ToolLookup, SearchPath) {
    test::TempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c",
                   d = dir.path() / "d";
    for (const fs::path& f : {a, b, c, d})
        fs::create_directory(f);
    fs::create_directory(a / "tool");                       // a folder does not count
    test::write_file(b / "tool", "#!/bin/sh\n");            // not executable
    test::write_file(c / "tool", "#!/bin/sh\n");
    ::chmod((c / "tool").c_str(), 0755);
    fs::create_symlink(c / "tool", d / "tool");             // links are followed
    const std::string abcd = a.string() + ":" + b.string() + ":" + c.string() + ":" + d.string();
    EXPECT_EQ(lib::find_in_search_path("tool", abcd), (c / "tool").string());
    EXPECT_EQ(lib::find_in_search_path("tool", a.string() + ":" + d.string() + "/"),
              (d / "tool").string());
    EXPECT_EQ(lib::find_in_search_path("tool", a.string() + ":" + b.string()), std::nullopt);
    EXPECT_EQ(lib::find_in_search_path("other", abcd), std::nullopt);
    EXPECT_EQ(lib::find_in_search_path("tool", ""), std::nullopt);
    fs::create_symlink(dir.path() / "nowhere", a / "dangling");
    EXPECT_EQ(lib::find_in_search_path("dangling", a.string()), std::nullopt);
}

TEST(ToolLookup, TemporaryFolder) {
    test::TempDir dir;
    test::write_file(dir.file("plain"), "");
    EXPECT_EQ(lib::temp_folder_of(nullptr), "/tmp");
    EXPECT_EQ(lib::temp_folder_of(""), "/tmp");
    EXPECT_EQ(lib::temp_folder_of(dir.path().c_str()), dir.path().string());
    EXPECT_EQ(lib::temp_folder_of(dir.file("missing").c_str()), "/tmp");
    EXPECT_EQ(lib::temp_folder_of(dir.file("plain").c_str()), "/tmp");
    EXPECT_EQ(lib::temp_folder_of("\xff"), "/tmp");
    // A relative folder is made absolute, taken from the current folder: "-x/…" handed to
    // another program would read as an option.
    fs::create_directory(dir.path() / "-x");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const fs::path here = fs::current_path();
    const std::string relative = lib::temp_folder_of("-x");
    fs::current_path(before);
    EXPECT_EQ(relative, (here / "-x").string());
}


// The tool beside the executable wins over the one along PATH; a folder in its place does not
// count. Runs a copy of corvane, so that its folder can hold the tool.
TEST(ToolLookup, BesideTheExecutable) {
    test::TempDir dir;
    const fs::path bin = dir.path() / "bin", path = dir.path() / "path";
    fs::create_directories(bin / "mcrl2" / "bin");
    fs::create_directory(path);
    fs::copy_file(CORVANE_BINARY, bin / "corvane");
    auto tool = [&](const fs::path& at, const std::string& name) {
        test::write_file(at, "#!/bin/sh\necho " + name + " >>\"$WHICH\"\necho 'result: true'\n");
        ::chmod(at.c_str(), 0755);
    };
    tool(path / "ltscompare", "path");
    const std::string which = dir.file("which");
    const std::string command =
        "cd " + test::shell_quote(dir.path().string()) + " && env -u CRV_NATIVE_COMPLIANCE " +
        "CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 WHICH=" + test::shell_quote(which) +
        " PATH=" + test::shell_quote(path.string() + ":/usr/bin:/bin") + " " +
        test::shell_quote((bin / "corvane").string()) + " -v verify " +
        test::shell_quote(test::source_path("tests/e2e/cases/verify/_models/chatty.tvn")) +
        " 2>&1";

    fs::create_directory(bin / "mcrl2" / "bin" / "ltscompare");
    test::shell_output(command);
    EXPECT_EQ(test::read_file(which), "path\n");

    fs::remove(bin / "mcrl2" / "bin" / "ltscompare");
    tool(bin / "mcrl2" / "bin" / "ltscompare", "beside");
    const std::string out = test::shell_output(command);
    EXPECT_EQ(test::read_file(which), "path\nbeside\n");
    // The tool said yes; the LTS holds no verdict step of its own.
    EXPECT_NE(out.find("verify: Chatty: check: compliance: "), std::string::npos) << out;
}

} // namespace
} // namespace corvane::verify
