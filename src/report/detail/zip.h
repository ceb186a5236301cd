#pragma once
// The zip writer of the bug-report archive: deflate entries with fixed times and modes, each
// local header completed after its data, then the central directory and its end record.
#include "report/detail/archive_io.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace corvane::report::detail {

// What the central directory needs to know of one written entry.
struct ZipEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t header_offset = 0;
};

// The local header of an entry, with its CRC and sizes (zero until the data is written).
std::string zip_local_header(const ZipEntry& entry);
// The central directory of `entries` placed at `offset`, followed by its end record(s); ZIP64
// records appear only where an offset, a size or the count does not fit the classic fields.
std::string zip_central_directory(const std::vector<ZipEntry>& entries, std::uint64_t offset);

class ZipWriter {
  public:
    explicit ZipWriter(OutputFile& out) : out_(out) {}
    WriteResult add(std::string_view name, std::string_view data);
    // A member made while it is written, compressed piece by piece.
    WriteResult add_made(std::string_view name, std::uint64_t size, const ArchiveBytes& bytes);
    WriteResult finish();

  private:
    // Checks the name and size and writes the local header of a new entry.
    std::variant<ZipEntry, ArchiveError> start(std::string_view name, std::uint64_t size);
    // Puts the CRC and sizes into the entry's local header and records it.
    WriteResult close(ZipEntry entry);
    OutputFile& out_;
    Deflater deflater_;
    std::vector<ZipEntry> entries_;
    // Deterministic in any case: only asked whether a name was used.
    std::unordered_set<std::string> names_;
};

} // namespace corvane::report::detail
