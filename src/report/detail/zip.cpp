/*
 * Writes a zip archive whose entries are deflated straight to the output. start writes a local
 * header with CRC and compressed size still zero, the data follows, and close goes back to fill in
 * the real values and records the entry. finish then writes the central directory from the
 * recorded entries, so it must come after the last add or add_made. One deflater serves the
 * entries in turn and is reset for each. ZIP64 records appear once the archive outgrows the 32-bit
 * offsets or the 16-bit entry count.
 */
#include "report/detail/zip.h"

#include "lib/failure.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::report::detail {
namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;

constexpr std::uint32_t made_by = 0x0314; // Unix, format version 2.0
constexpr std::uint32_t needs = 20;       // 2.0: deflate
constexpr std::uint32_t needs_zip64 = 45; // 4.5: ZIP64 extensions
constexpr std::uint32_t deflate_method = 8;
constexpr std::uint32_t dos_time = 0x0000; // 00:00:00
constexpr std::uint32_t dos_date = 0x0021; // 1980-01-01, the earliest the format can hold
// The upper 16 bits of the external attributes carry the Unix mode, which goes with the Unix host
// named in made_by.
constexpr std::uint32_t regular_file_0644 = 0100644u << 16;
constexpr std::uint32_t utf8_name_flag = 1u << 11;
// Doubles as a marker: a 32-bit field with every bit set tells the reader to look in the ZIP64
// data for the true value. Hence the limits below test with >= and not >.
constexpr std::uint64_t max32 = 0xFFFFFFFF;
constexpr std::uint64_t max16 = 0xFFFF;

// The flag declares the name to be UTF-8. Plain ASCII names read the same either way and go
// without it.
std::uint32_t flags_for(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? 0 : utf8_name_flag;
}

std::uint32_t clamp32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min(value, max32));
}

// The fields the local and the central header share, from the flags to the name's length.
void put_common_fields(std::string& out, const ZipEntry& e) {
    put_le16(out, flags_for(e.name));
    put_le16(out, deflate_method);
    put_le16(out, dos_time);
    put_le16(out, dos_date);
    put_le32(out, e.crc);
    put_le32(out, clamp32(e.compressed));
    put_le32(out, clamp32(e.size));
    put_le16(out, static_cast<std::uint32_t>(e.name.size()));
}

} // namespace

// Called twice for an entry, first with zero CRC and compressed size, then with the final values.
// Its length depends on the name alone, so both results line up byte for byte.
std::string zip_local_header(const ZipEntry& entry) {
    std::string h;
    put_le32(h, local_signature);
    put_le16(h, needs);
    put_common_fields(h, entry);
    put_le16(h, 0); // no extra field
    h += entry.name;
    return h;
}

// `offset` is where the directory will start in the archive; the ZIP64 locator is computed from
// it.
std::string zip_central_directory(const std::vector<ZipEntry>& entries, std::uint64_t offset) {
    std::string cd;
    for (const ZipEntry& e : entries) {
        // Entries are refused from 4 GiB on, so only a header beyond 4 GiB needs ZIP64.
        const bool far = e.header_offset >= max32;
        put_le32(cd, central_signature);
        put_le16(cd, made_by);
        put_le16(cd, far ? needs_zip64 : needs);
        put_common_fields(cd, e);
        // 12 is the extra field written after the name: 2 bytes of id, 2 of length and 8 of
        // offset.
        put_le16(cd, far ? 12 : 0); // extra field length
        put_le16(cd, 0);            // comment length
        put_le16(cd, 0);            // disk number
        put_le16(cd, 0);            // internal attributes
        put_le32(cd, regular_file_0644);
        put_le32(cd, clamp32(e.header_offset));
        cd += e.name;
        if (far) {
            put_le16(cd, 0x0001); // ZIP64 extended information
            put_le16(cd, 8);
            put_le64(cd, e.header_offset);
        }
    }
    // Taken before the end records are appended, as the directory's size covers the entry headers
    // alone.
    const std::uint64_t size = cd.size();
    const bool zip64 = entries.size() >= max16 || size >= max32 || offset >= max32;
    if (zip64) {
        // The ZIP64 record directly follows the entry headers, and the locator below points back
        // to it.
        const std::uint64_t record_offset = offset + size;
        put_le32(cd, zip64_end_signature);
        // 44 is 2 + 2 + 4 + 4 for versions and disks, plus four 8-byte fields for the counts, size
        // and offset.
        put_le64(cd, 44); // size of the rest of this record
        put_le16(cd, made_by);
        put_le16(cd, needs_zip64);
        put_le32(cd, 0); // this disk
        put_le32(cd, 0); // disk of the central directory
        put_le64(cd, entries.size());
        put_le64(cd, entries.size());
        put_le64(cd, size);
        put_le64(cd, offset);
        put_le32(cd, zip64_locator_signature);
        put_le32(cd, 0);
        put_le64(cd, record_offset);
        put_le32(cd, 1); // total number of disks
    }
    put_le32(cd, end_signature);
    put_le16(cd, 0);
    put_le16(cd, 0);
    // With 70000 entries this holds 65535, and the ZIP64 record above has the true count.
    put_le16(cd, static_cast<std::uint32_t>(std::min<std::uint64_t>(entries.size(), max16)));
    put_le16(cd, static_cast<std::uint32_t>(std::min<std::uint64_t>(entries.size(), max16)));
    put_le32(cd, clamp32(size));
    put_le32(cd, clamp32(offset));
    put_le16(cd, 0); // no archive comment
    return cd;
}

std::variant<ZipEntry, ArchiveError> ZipWriter::start(std::string_view name, std::uint64_t size) {
    // The name is taken before the size is checked, so a name refused for its size counts as a
    // duplicate if tried again.
    if (!names_.insert(std::string(name)).second) {
        return ArchiveError{{}, fmt::format("invalid zip archive: duplicate entry name {}", name)};
    }
    // The local header has no ZIP64 extra field, so the size must fit in 32 bits and stay below
    // the marker value.
    if (size >= max32) {
        return ArchiveError{
            {}, fmt::format("zip entry {} is 4 GiB or larger; large-file support is off", name)};
    }
    // The offset is read before the header is written, so it is the header's own position.
    ZipEntry entry{std::string(name), 0, 0, size, out_.offset()};
    if (auto err = out_.write(zip_local_header(entry))) {
        return std::move(*err);
    }
    return entry;
}

namespace {

std::uint32_t crc_of(std::uint32_t crc, std::string_view data) {
    // zlib's crc32 takes its length as uInt, so the data goes in steps of at most 1 GiB; 2.5 GiB
    // takes three. Empty data skips the loop and leaves the CRC unchanged, whereas crc32 with a
    // null pointer would return the initial value.
    for (std::string_view rest = data; !rest.empty();) {
        const std::size_t step = std::min<std::size_t>(rest.size(), std::size_t{1} << 30);
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(step)));
        rest.remove_prefix(step);
    }
    return crc;
}

} // namespace

WriteResult ZipWriter::close(ZipEntry entry) {
    // Checked apart from the size in start, because deflate can make data that does not compress
    // slightly larger.
    if (entry.compressed >= max32) {
        return ArchiveError{
            {},
            fmt::format("zip entry {} is 4 GiB or larger; large-file support is off", entry.name)};
    }
    // CRC and sizes sit at offset 14 of the local header.
    const std::string header = zip_local_header(entry);
    if (auto err =
            out_.write_at(entry.header_offset + 14, std::string_view(header).substr(14, 12))) {
        return err;
    }
    // Recorded once the header is patched, so the central directory lists finished entries.
    entries_.push_back(std::move(entry));
    return std::nullopt;
}

WriteResult ZipWriter::add(std::string_view name, std::string_view data) {
    auto started = start(name, data.size());
    if (auto* err = std::get_if<ArchiveError>(&started)) {
        return std::move(*err);
    }
    ZipEntry& entry = std::get<ZipEntry>(started);
    // Read after start has written the header, so the difference taken below counts compressed
    // bytes alone.
    const std::uint64_t data_start = out_.offset();
    deflater_.reset();
    if (auto err =
            deflater_.feed(data, true, [this](std::string_view c) { return out_.write(c); })) {
        return err;
    }
    entry.compressed = out_.offset() - data_start;
    entry.crc = crc_of(0, data);
    return close(std::move(entry));
}

WriteResult ZipWriter::add_made(std::string_view name, std::uint64_t size,
                                const ArchiveBytes& bytes) {
    auto started = start(name, size);
    if (auto* err = std::get_if<ArchiveError>(&started)) {
        return std::move(*err);
    }
    ZipEntry& entry = std::get<ZipEntry>(started);
    const std::uint64_t data_start = out_.offset();
    deflater_.reset();
    const auto emit = [this](std::string_view c) { return out_.write(c); };
    std::uint64_t given = 0;
    if (auto err = bytes([&](std::string_view piece) -> WriteResult {
            // Continues from the CRC of the pieces before; start left it at 0, the value a CRC-32
            // begins with in zlib.
            entry.crc = crc_of(entry.crc, piece);
            given += piece.size();
            return deflater_.feed(piece, false, emit);
        })) {
        return err;
    }
    if (given != size) {
        lib::internal_error("archive member {} gave {} bytes of {}", name, given, size);
    }
    // The pieces were fed as not final, so this empty last feed ends the deflate stream. The
    // compressed size must be taken after it, or the bytes it emits would be missing.
    if (auto err = deflater_.feed({}, true, emit)) {
        return err;
    }
    entry.compressed = out_.offset() - data_start;
    return close(std::move(entry));
}

WriteResult ZipWriter::finish() {
    // The offset is read before the write begins, which makes it the directory's start.
    return out_.write(zip_central_directory(entries_, out_.offset()));
}

} // namespace corvane::report::detail
