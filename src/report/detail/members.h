#pragma once
// The members of the bug-report archive that describe the program and its host, the probe of the
// external ltscompare tool, and the pick-up of the panic and run logs.
#include "report/bug_report.h"
#include "report/detail/inference.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::report::detail {

extern const std::string_view readme_text;

// "corvane <version>\nbuild target: <os>/<arch>\n".
std::string version_member_text();
// Operating system, architecture, family, processors available to this process, and the locale
// and shell variables.
std::string host_member_text(const ReportEnvironment& environment);

// "NAME=value" lines of the variables handed in, sorted by name, then by value.
std::string env_member_text(const ReportEnvironment& environment);

// What `ltscompare --version` prints (the program found along `search_path`), or a fixed text
// when it is missing, fails or does not end within `limit`.
std::string ltscompare_version_text(std::chrono::milliseconds limit,
                                    const std::optional<std::string>& search_path);

// How much of a log found by itself the report reads: its last 4 MiB.
inline constexpr std::size_t automatic_log_bound = std::size_t{4} << 20;

// One log row of the report: the path the user named (always a source, read whole), else the
// automatic path unless switched off or missing (read only when a regular file, its last
// `automatic_log_bound` bytes). The text is read here, once.
struct LogPickup {
    std::optional<LogSource> source;
    // Set when a path the user named cannot be read: the complete message line.
    std::optional<std::string> error;
};
LogPickup pick_up_log(const std::optional<std::filesystem::path>& named,
                      std::string_view named_label, bool automatic_off,
                      const std::optional<std::filesystem::path>& automatic,
                      std::string_view automatic_label);

} // namespace corvane::report::detail
