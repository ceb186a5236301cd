#pragma once
// The tar writer of the bug-report archive: GNU-form headers with fixed mode and time, the data
// padded to 512-byte blocks, and two zero blocks at the end.
#include "report/detail/archive_io.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace corvane::report::detail {

using TarHeader = std::array<char, 512>;

// The header of a regular file, or the reason the path cannot be stored (too long, a NUL,
// absolute, or a ".." component).
std::variant<TarHeader, ArchiveError> tar_header(std::string_view path, std::uint64_t size);

// Header, data and padding of one member.
WriteResult write_tar_member(ByteSink& out, std::string_view path, std::string_view data);
// The same for a member made while it is written: its bytes go out piece by piece.
WriteResult write_tar_member(ByteSink& out, std::string_view path, std::uint64_t size,
                             const ArchiveBytes& bytes);
// The two zero blocks that end the archive.
WriteResult write_tar_end(ByteSink& out);

} // namespace corvane::report::detail
