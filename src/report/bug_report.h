#pragma once
// The bug report: gathers version and host facts, the environment it is handed, the ltscompare
// version, the last panic and run logs and, when the user agrees, the (anonymized) flattened
// model of the failed run into one archive. Shows an inventory first; asks before including
// source and before writing when its input is a terminal.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::report {

// The process's environment as the report shows it; the command line reads it and hands it in.
struct ReportEnvironment {
    // LANG, LC_ALL and SHELL, when present with a valid text (host.txt).
    std::optional<std::string> lang, lc_all, shell;
    // What env.txt shows, as (name, value) made valid text: the command line chooses them.
    std::vector<std::pair<std::string, std::string>> variables;
    // PATH, where the `ltscompare` version probe looks (absent: the system's default folders).
    std::optional<std::string> search_path;
    friend bool operator==(const ReportEnvironment&, const ReportEnvironment&) = default;
};

struct BugReportOptions {
    std::optional<std::filesystem::path> out;   // archive name; absent: corvane-bug-<stamp>.zip
    std::optional<std::filesystem::path> model; // always included; no inference
    std::vector<std::filesystem::path> imports; // import folders of `model`
    bool anonymize = false;                     // wins over `no_anonymize`
    bool no_anonymize = false;
    std::optional<std::filesystem::path> panic_log;
    bool no_last_panic = false;
    std::optional<std::filesystem::path> capture_output;
    bool no_last_run = false;
    bool no_infer = false;
    std::optional<std::string> description;
    bool no_env = false;
    ReportEnvironment environment;
    bool yes = false;            // no questions; every default taken
    bool include_source = false; // include an inferred model without asking
    // How long `ltscompare --version` may take.
    std::chrono::milliseconds probe_limit{10'000};
};

// Where the report talks to the user, and the moment it is made.
struct ReportConsole {
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    bool in_is_terminal = false;
    std::chrono::system_clock::time_point now;

    // The process's own streams and the current time.
    static ReportConsole process();
};

// Runs the report; returns the exit code: 0 when the archive was written or the user declined,
// 1 on a failure (already reported on `console.err`).
int run_bug_report(const BugReportOptions& options, const ReportConsole& console);

} // namespace corvane::report
