/*
 * Writes tar members and the archive's end to a ByteSink. write_tar_member sends header, data and
 * zero padding in that order; the first failure stops it and is returned, and an empty result
 * means success. tar_header checks the path before the member's first byte goes out, so a refused
 * path writes nothing. write_tar_end belongs after the last member.
 */
#include "report/detail/tar.h"

#include "lib/failure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace corvane::report::detail {
namespace {

constexpr std::size_t block = 512;

// `digits` octal digits, zero-padded, then a NUL.
void put_octal(TarHeader& h, std::size_t offset, std::size_t digits, std::uint64_t value) {
    // The value must fit in `digits`: memcpy takes the leading digits, so a longer text would lose
    // its low ones. With 11 digits, 1000 is stored as 00000001750.
    const std::string text = fmt::format("{:0{}o}", value, digits);
    std::memcpy(h.data() + offset, text.data(), digits);
    h[offset + digits] = '\0';
}

std::optional<std::string> path_fault(std::string_view path) {
    if (path.size() > 100) {
        return "path is longer than 100 bytes";
    }
    if (path.find('\0') != std::string_view::npos) {
        return "path contains a NUL byte";
    }
    if (path.empty()) {
        return "path is empty";
    }
    if (path.front() == '/') {
        return "path is absolute";
    }
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        // Whole components are compared, so "a..b" passes and "a/.." does not.
        if (path.substr(start, end - start) == "..") {
            return "path has a \"..\" component";
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::variant<TarHeader, ArchiveError> tar_header(std::string_view path, std::uint64_t size) {
    if (auto fault = path_fault(path)) {
        return ArchiveError{{}, fmt::format("cannot store {} in a tar header: {}", path, *fault)};
    }
    TarHeader h{};
    // A path of exactly 100 bytes fills the name field and has no NUL after it, which the format
    // allows.
    std::memcpy(h.data(), path.data(), path.size());
    std::memcpy(h.data() + 100, "0000644", 8);
    // Eleven octal digits hold at most 2^33 - 1, one byte less than 8 GiB.
    if (size < (std::uint64_t{1} << 33)) {
        put_octal(h, 124, 11, size);
    } else {
        // GNU base-256: a marker byte, then the size big-endian in the field's last 8 bytes.
        h[124] = static_cast<char>(0x80);
        for (int i = 0; i < 8; ++i) {
            h[128 + i] = static_cast<char>((size >> (8 * (7 - i))) & 0xFF);
        }
    }
    put_octal(h, 136, 11, 0);
    h[156] = '\0'; // regular file
    std::memcpy(h.data() + 257, "ustar ", 6);
    std::memcpy(h.data() + 263, " ", 2); // a blank and a NUL
    // The checksum is defined over the header with its own field as blanks, so this step and the
    // sum must come after the other fields are set.
    std::memset(h.data() + 148, ' ', 8);
    std::uint32_t sum = 0;
    for (char c : h) {
        // Taken as unsigned because char may be signed, and a byte such as 0x80 would then lower
        // the sum.
        sum += static_cast<unsigned char>(c);
    }
    // The sum is at most 512 * 255 = 130560, octal 377000, so it fits the seven digits.
    put_octal(h, 148, 7, sum);
    return h;
}

namespace {

WriteResult write_header(ByteSink& out, std::string_view path, std::uint64_t size) {
    auto header = tar_header(path, size);
    if (auto* err = std::get_if<ArchiveError>(&header)) {
        return std::move(*err);
    }
    const TarHeader& h = std::get<TarHeader>(header);
    return out.write(std::string_view(h.data(), h.size()));
}

WriteResult write_padding(ByteSink& out, std::uint64_t size) {
    static constexpr char zeros[block] = {};
    // For size 1000 the tail is 488 and 24 zero bytes follow; a multiple of 512, 0 included, needs
    // none.
    const std::size_t tail = static_cast<std::size_t>(size % block);
    return tail == 0 ? std::nullopt : out.write(std::string_view(zeros, block - tail));
}

} // namespace

WriteResult write_tar_member(ByteSink& out, std::string_view path, std::string_view data) {
    if (auto err = write_header(out, path, data.size())) {
        return err;
    }
    if (auto err = out.write(data)) {
        return err;
    }
    return write_padding(out, data.size());
}

WriteResult write_tar_member(ByteSink& out, std::string_view path, std::uint64_t size,
                             const ArchiveBytes& bytes) {
    if (auto err = write_header(out, path, size)) {
        return err;
    }
    std::uint64_t given = 0;
    if (auto err = bytes([&](std::string_view piece) {
            given += piece.size();
            return out.write(piece);
        })) {
        return err;
    }
    // The header has promised the size: anything else would make the rest unreadable.
    if (given != size) {
        lib::internal_error("archive member {} gave {} bytes of {}", path, given, size);
    }
    return write_padding(out, size);
}

WriteResult write_tar_end(ByteSink& out) {
    static constexpr char zeros[2 * block] = {};
    return out.write(std::string_view(zeros, sizeof zeros));
}

} // namespace corvane::report::detail
