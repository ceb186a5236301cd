#pragma once
// The bug-report archive: an ordered list of members written as zip, gzip-compressed tar or
// plain tar, chosen by the output file's name. Nothing in the archive depends on the time of
// writing, so the same members always give the same bytes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace corvane::report {

// A failed write: the system's error (empty `code` for the archive writer's own refusals, such as
// a path a tar header cannot hold) and its complete text.
struct ArchiveError {
    std::error_code code;
    std::string text;
};

// Takes the next piece of a member's bytes; a failure stops the member.
using ArchivePieceSink = std::function<std::optional<ArchiveError>(std::string_view)>;
// Gives a member's bytes in order, in pieces, to the sink; returns the sink's first failure.
using ArchiveBytes = std::function<std::optional<ArchiveError>(const ArchivePieceSink&)>;

// One file of the archive: a relative path with "/" between its components, and its bytes: held
// in `data`, or, for a member too large to hold whole beside its source, made while it is
// written by `bytes`, which gives exactly `size` bytes each time it is called.
struct ArchiveMember {
    ArchiveMember(std::string path_, std::string data_)
        : path(std::move(path_)), data(std::move(data_)) {}
    ArchiveMember(std::string path_, std::uint64_t size, ArchiveBytes bytes_)
        : path(std::move(path_)), bytes(std::move(bytes_)), made_size_(size) {}

    std::string path;
    std::string data;   // empty for a made member
    ArchiveBytes bytes; // null for a held member

    std::uint64_t size() const { return bytes ? made_size_ : data.size(); }

  private:
    std::uint64_t made_size_ = 0;
};

enum class ArchiveFormat { Zip, TarGz, Tar };

// "zip", "tar.gz", "tar".
std::string_view archive_format_name(ArchiveFormat format);

// From the end of the whole path, letter case ignored: .zip, .tar.gz or .tgz, .tar; none for any
// other name.
std::optional<ArchiveFormat> archive_format_for_path(const std::filesystem::path& path);

// Writes `members` in order to the file at `path` (used unchanged), as zip when the name has no
// known extension. A file already there is replaced only by a complete archive: after a failure
// it is as it was (and no file is left when there was none). The members are written as they
// are, without a copy.
std::variant<ArchiveFormat, ArchiveError>
write_bug_report_archive(const std::filesystem::path& path, std::span<const ArchiveMember> members);

} // namespace corvane::report
