#pragma once
// The bug-report archive: an ordered list of members written as zip, gzip-compressed tar or
// plain tar, chosen by the output file's name. Nothing in the archive depends on the time of
// writing, so the same members always give the same bytes.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace corvane::report {

// One file of the archive: a relative path with "/" between its components, and its bytes.
struct ArchiveMember {
    std::string path;
    std::string data;
};

enum class ArchiveFormat { Zip, TarGz, Tar };

// "zip", "tar.gz", "tar".
std::string_view archive_format_name(ArchiveFormat format);

// From the end of the whole path, letter case ignored: .zip, .tar.gz or .tgz, .tar; none for any
// other name.
std::optional<ArchiveFormat> archive_format_for_path(const std::filesystem::path& path);

// A failed write: the system's error (empty `code` for the archive writer's own refusals, such as
// a path a tar header cannot hold) and its complete text.
struct ArchiveError {
    std::error_code code;
    std::string text;
};

// Writes `members` in order to the file at `path` (used unchanged), as zip when the name has no
// known extension. A file already there is replaced only by a complete archive: after a failure
// it is as it was (and no file is left when there was none). The members are written as they
// are, without a copy.
std::variant<ArchiveFormat, ArchiveError>
write_bug_report_archive(const std::filesystem::path& path, std::span<const ArchiveMember> members);

} // namespace corvane::report
