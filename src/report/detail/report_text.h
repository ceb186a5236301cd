#pragma once
// The texts of the bug report that depend on its inputs: the stamp, the size texts and the
// inventory, and the yes/no question.
#include "report/archive.h"
#include "report/detail/inference.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::report::detail {

// "YYYYMMDDTHHMMSSZ" in UTC; a time before 1970 counts as 1970-01-01 00:00:00.
std::string archive_stamp(std::chrono::system_clock::time_point now);

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
std::string size_text(std::uint64_t bytes);

// The inventory: a header naming the archive, then one line per member with its size, the log
// it came from, and the files a flattened model holds (for a model member made while it is
// written, `made_model_sources`, found when its size was).
std::string inventory_text(std::string_view archive_name, std::span<const ArchiveMember> members,
                           const std::optional<LogSource>& panic,
                           const std::optional<LogSource>& run,
                           const std::vector<std::string>& made_model_sources = {});

// Asks `question` on `err` and reads one line of `in`; the default on an empty, unreadable or
// missing answer; otherwise yes exactly for "y" or "yes", letter case ignored.
bool prompt_yes_no(std::string_view question, bool default_yes, std::FILE* err, std::FILE* in);

} // namespace corvane::report::detail
