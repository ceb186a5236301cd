// The interpreter's standard-error diagnostics: the "[dbg]" trace of the enumeration that starts
// in the traced state, the "[prof-bfs]" report of the enumeration profile and the bail audit of
// a run's report. Each case runs in a child process (the child writes what it printed to a file).
#include "lib/golden.h"
#include "exec/support/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace corvane::exec::testing {
namespace {

namespace fs = std::filesystem;

std::string diagnostics_fixture(const std::string& name) {
    return corvane::test::source_path("tests/exec/cases/" + name);
}

// Runs `body` in a child process started afresh and returns what it wrote to standard error,
// with the debug key digests and the profile's times masked.
std::string child_stderr(const std::string& name, const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path out = fs::temp_directory_path() / ("corvane_diag_" + name + ".txt");
    EXPECT_EXIT(
        {
            ::testing::internal::CaptureStderr();
            body();
            std::string err = ::testing::internal::GetCapturedStderr();
            err = std::regex_replace(err, std::regex("key=#[0-9a-f]{16}"), "key=#H");
            err = std::regex_replace(err, std::regex("=[0-9]+\\.[0-9]{3}ms"), "=Tms");
            err = std::regex_replace(err, std::regex(" +[0-9]+\\.[0-9]{3}ms"), " Tms");
            err = std::regex_replace(err, std::regex("\\( *[0-9]+\\.[0-9]%\\)"), "(P%)");
            std::ofstream(out, std::ios::binary) << err;
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(out, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    fs::remove(out);
    return ss.str();
}

TEST(Diagnostics, TraceOfTheNamedState) {
    // The state named is the one whose try runs the handler, not the id the handler starts in:
    // p.go from S0 (its entry is id 1) is not traced; p.check from S1 (id 5) is. The two
    // replies' children are recorded, the second merged into the first (the local is dead after
    // the call).
    const std::string err = child_stderr("trace", [] {
        ExpansionHarness h(diagnostics_fixture("two-replies.tvn"), exec_option("traced-state=5"));
        h.step("provides p.go");
        h.step("provides p.check from S1");
        h.step("provides p.check");
    });
    EXPECT_EQ(err, "[dbg] === enumerate start: state 5 handler trigger=Some(\"p\") ===\n"
                   "[dbg]   emit  6 --dev.ask--> 7\n"
                   "[dbg]   commit_requires_call dev.ask external=false reply=Bool(true) "
                   "out_events=[]\n"
                   "[dbg]   emit  7 --dev.true--> 8\n"
                   "[dbg]   record NEW   child-id=8 key=#H reply=None\n"
                   "[dbg]   commit_requires_call dev.ask external=false reply=Bool(false) "
                   "out_events=[]\n"
                   "[dbg]   emit  7 --dev.false--> 9\n"
                   "[dbg]   record MERGE child-id=9 -> canonical=8 key=#H reply=None\n");
}

TEST(Diagnostics, ProfileCounters) {
    const std::string err = child_stderr("prof", [] {
        ExpansionHarness h(diagnostics_fixture("two-replies.tvn"), exec_option("enumeration-profile"));
        h.step("provides p.check");
    });
    EXPECT_EQ(err, "[prof-bfs] total=Tms levels=2 acts=2 outcomes=2 records=2 collisions=1\n"
                   "[prof-bfs]   restore Tms  (P%)\n"
                   "[prof-bfs]   step_one Tms  (P%)\n"
                   "[prof-bfs]   snapshot Tms  (P%)\n"
                   "[prof-bfs]   dedup_key Tms  (P%)\n"
                   "[prof-bfs]   record Tms  (P%)\n"
                   "[prof-bfs]   clone Tms  (P%)\n"
                   "[prof-bfs]   commit Tms  (P%)\n"
                   "[prof-bfs]   per_child Tms  (P%)\n"
                   "[prof-bfs]   other Tms  (P%)\n");
}

TEST(Diagnostics, BailAudit) {
    // Counted per family and reason, largest count first; the table keeps its counts.
    const std::string err = child_stderr("audit", [] {
        ExpansionHarness h(diagnostics_fixture("bails.tvn"), exec_option("bail-audit"));
        h.step("provides p.decl_value");
        h.step("provides p.decl_reply");
        h.step("provides p.if_value");
        h.session().record_bail(BailFamily::Provides, "no_handler_match");
        h.session().record_bail(BailFamily::Spontaneous, "no_handler_match");
        h.report().print_bail_audit();
        h.report().print_bail_audit();
    });
    // The fixture prints its bail reasons too; only the table counts here.
    std::string table_lines;
    for (std::size_t start = 0; start < err.size();) {
        const std::size_t end = err.find('\n', start);
        const std::string line = err.substr(start, end - start + 1);
        if (line.starts_with("[bail-audit]"))
            table_lines += line;
        start = end + 1;
    }
    const std::string table = "[bail-audit]          2 STEP:L1229\n"
                              "[bail-audit]          1 PROVIDES:no_handler_match\n"
                              "[bail-audit]          1 SPONT:no_handler_match\n"
                              "[bail-audit]          1 STEP:L1549\n";
    EXPECT_EQ(table_lines, table + table);
}

} // namespace
} // namespace corvane::exec::testing
