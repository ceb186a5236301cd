// The archive writer: the format chosen by the name, the exact bytes of zip, tar and gzip
// headers, determinism, failures (which leave the file that was there), and the archives as
// unzip, tar and gzip read them.
#include "report/archive.h"
#include "report/detail/tar.h"
#include "report/detail/zip.h"

#include "lib/test_support.h"

#include <algorithm>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace corvane::report {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

// Assembles a little-endian number of up to four bytes from the highest byte down: the bytes 50 4B
// 03 04 give 0x04034b50. Reading goes through at(), so an offset past the end of a short archive
// throws and fails the test instead of reading foreign memory.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        // The cast to unsigned char matters where char is signed: a byte such as 0x8B would
        // otherwise widen to 0xFFFFFF8B and overwrite the bits gathered so far.
        v = (v << 8) | static_cast<unsigned char>(s.at(at + static_cast<std::size_t>(i)));
    }
    return v;
}

// The CRC-32 of the uncompressed bytes, from zlib. Zip headers and the gzip trailer use the same
// checksum, so one helper serves both. The length is narrowed to uInt, which is enough for the
// small inputs here.
std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Unpacks one gzip stream held in memory and expects it to end properly. On damaged or cut-off
// input the expectation fails, but the bytes unpacked so far are still returned, so the caller's
// comparison shows how far it got.
std::string gunzip(const std::string& gz) {
    z_stream s{};
    // Window bits of 15 plus 16 make zlib accept only a gzip wrapper. It then checks the CRC and
    // length in the trailer itself, so Z_STREAM_END also says that those two matched.
    inflateInit2(&s, 16 + 15);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    s.avail_in = static_cast<uInt>(gz.size());
    std::string out;
    char buf[4096];
    int rc = Z_OK;
    // Each round offers the whole buffer again and appends only what was filled. Input that stops
    // early makes inflate report Z_BUF_ERROR once it can make no progress, which ends the loop
    // instead of spinning.
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buf, sizeof buf - s.avail_out);
    }
    inflateEnd(&s);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// Shared by several tests: a short member, an empty one, and one of 3004 bytes that compresses
// well and spans several tar blocks. Tests that walk an archive rely on the members being stored
// in this order.
const std::vector<ArchiveMember> sample = {
    {"root/README.txt", "hello\n"},
    {"root/empty.txt", ""},
    {"root/model/big.tvn", std::string(3000, 'x') + "end\n"},
};

// The suffix is matched without regard to case and only at the end of the whole path, so
// "dir.zip/a.tar" is a tar. The dot is part of the suffix: ".zip" counts, "zip" does not. A plain
// ".gz" names no format.
TEST(ArchiveFormatTest, ChosenByTheEndOfTheName) {
    struct Case {
        std::string path;
        std::optional<ArchiveFormat> want;
    };
    const Case cases[] = {
        {"a.zip", ArchiveFormat::Zip},
        {"a.ZIP", ArchiveFormat::Zip},
        {"a.tar.gz", ArchiveFormat::TarGz},
        {"a.Tar.Gz", ArchiveFormat::TarGz},
        {"a.tgz", ArchiveFormat::TarGz},
        {"A.TGZ", ArchiveFormat::TarGz},
        {"a.tar", ArchiveFormat::Tar},
        {"dir.zip/a.tar", ArchiveFormat::Tar},
        {"a.gz", std::nullopt},
        {"a.tar.bz2", std::nullopt},
        {"archive", std::nullopt},
        {"zip", std::nullopt},
        {".zip", ArchiveFormat::Zip},
        {"", std::nullopt},
        {"a.zip.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(archive_format_for_path(c.path), c.want) << c.path;
    }
    EXPECT_EQ(archive_format_name(ArchiveFormat::Zip), "zip");
    EXPECT_EQ(archive_format_name(ArchiveFormat::TarGz), "tar.gz");
    EXPECT_EQ(archive_format_name(ArchiveFormat::Tar), "tar");
}

// The format falls back to zip, and the given name is used as it stands, with no suffix added.
// std::get throws if the writer returned an error, so a failure cannot pass unnoticed here.
TEST(ArchiveWriterTest, UnknownNameIsWrittenAsZipAtExactlyThatPath) {
    TempDir dir;
    for (const std::string name : {"report.gz", "report", "r.x"}) {
        auto got = write_bug_report_archive(dir.file(name), sample);
        ASSERT_EQ(std::get<ArchiveFormat>(got), ArchiveFormat::Zip) << name;
        EXPECT_EQ(read_file(dir.file(name))->substr(0, 4), "PK\x03\x04") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("report.zip")));
}

// Walks the file from its first byte to its last: a local header, name and data for each member,
// then the central directory, then the end record. `at` is the start of the next record
// throughout, so a wrong length anywhere makes the following signature check fail.
TEST(ZipTest, HeaderBytes) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(write_bug_report_archive(path, sample)));
    std::string zip = *read_file(path);

    std::vector<std::uint32_t> offsets;
    std::size_t at = 0;
    for (const ArchiveMember& m : sample) {
        // The start of each local header is kept, because the central directory must point back to
        // exactly these positions.
        offsets.push_back(static_cast<std::uint32_t>(at));
        EXPECT_EQ(le(zip, at, 4), 0x04034b50u);
        EXPECT_EQ(le(zip, at + 4, 2), 20u);    // version needed
        EXPECT_EQ(le(zip, at + 6, 2), 0u);     // flags: ASCII name, no data descriptor
        EXPECT_EQ(le(zip, at + 8, 2), 8u);     // deflate
        EXPECT_EQ(le(zip, at + 10, 2), 0u);    // 00:00:00
        // A DOS date packs the year since 1980, the month and the day as 7, 4 and 5 bits: (0 << 9)
        // | (1 << 5) | 1 is 0x21. The fixed date and time keep the clock out of the archive's
        // bytes.
        EXPECT_EQ(le(zip, at + 12, 2), 0x21u); // 1980-01-01
        EXPECT_EQ(le(zip, at + 14, 4), crc_of(m.data));
        EXPECT_EQ(le(zip, at + 22, 4), m.data.size());
        EXPECT_EQ(le(zip, at + 26, 2), m.path.size());
        EXPECT_EQ(le(zip, at + 28, 2), 0u); // no extra field
        EXPECT_EQ(zip.substr(at + 30, m.path.size()), m.path);
        // The compressed length can't be known beforehand, so it is taken from the header and then
        // proved: the stream must end exactly where this length says.
        const std::uint32_t compressed = le(zip, at + 18, 4);
        // The data is a raw deflate stream of exactly the stored length.
        z_stream s{};
        // Negative window bits select raw deflate, without a zlib header or checksum. With the
        // positive value inflate would take the first data bytes for a header and fail.
        inflateInit2(&s, -15);
        // One byte more than expected gives the empty member a real output buffer and lets a
        // stream that unpacks to too much show up as a difference.
        std::string out(m.data.size() + 1, '\0');
        s.next_in = reinterpret_cast<Bytef*>(zip.data() + at + 30 + m.path.size());
        s.avail_in = compressed;
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = static_cast<uInt>(out.size());
        // With Z_FINISH a single call must do all the work: Z_STREAM_END comes back only if the
        // whole stream was present and its output fitted.
        EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END) << m.path;
        EXPECT_EQ(s.avail_in, 0u);
        // Cuts off the part of the buffer that was not filled. For the 3004-byte member the buffer
        // has 3005 bytes, one stays unused, and 3004 remain.
        out.erase(out.size() - std::min<std::size_t>(s.avail_out, out.size()));
        inflateEnd(&s);
        EXPECT_EQ(out, m.data);
        // A local header has 30 fixed bytes. Nothing but the name and the data follows, since the
        // extra field and the data descriptor were checked to be absent.
        at += 30 + m.path.size() + compressed;
    }
    // The central directory must begin right after the last member's data; the end record is
    // checked against this position below.
    const std::size_t cd_offset = at;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const ArchiveMember& m = sample[i];
        EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
        EXPECT_EQ(le(zip, at + 4, 2), 0x0314u); // made by Unix, 2.0
        EXPECT_EQ(le(zip, at + 6, 2), 20u);
        EXPECT_EQ(le(zip, at + 8, 2), 0u);
        EXPECT_EQ(le(zip, at + 10, 2), 8u);
        EXPECT_EQ(le(zip, at + 12, 2), 0u);
        EXPECT_EQ(le(zip, at + 14, 2), 0x21u);
        EXPECT_EQ(le(zip, at + 16, 4), crc_of(m.data));
        EXPECT_EQ(le(zip, at + 24, 4), m.data.size());
        EXPECT_EQ(le(zip, at + 28, 2), m.path.size());
        EXPECT_EQ(le(zip, at + 30, 2), 0u); // extra
        EXPECT_EQ(le(zip, at + 32, 2), 0u); // comment
        EXPECT_EQ(le(zip, at + 36, 2), 0u); // internal attributes
        // The upper 16 bits hold the Unix mode: 0x81A4 is octal 100644, a regular file that its
        // owner may write and others may read. Unzip takes the permissions from here.
        EXPECT_EQ(le(zip, at + 38, 4), 0x81A40000u);
        EXPECT_EQ(le(zip, at + 42, 4), offsets[i]);
        EXPECT_EQ(zip.substr(at + 46, m.path.size()), m.path);
        at += 46 + m.path.size();
    }
    EXPECT_EQ(le(zip, at, 4), 0x06054b50u);
    // The end record gives the number of entries twice, for this disk and for the whole archive;
    // in an archive of one part they are equal.
    EXPECT_EQ(le(zip, at + 8, 2), sample.size());
    EXPECT_EQ(le(zip, at + 10, 2), sample.size());
    // `at` now stands on the end record, so the difference is the length of the directory alone.
    EXPECT_EQ(le(zip, at + 12, 4), at - cd_offset);
    EXPECT_EQ(le(zip, at + 16, 4), cd_offset);
    EXPECT_EQ(le(zip, at + 20, 2), 0u); // no comment
    // The end record is 22 bytes without a comment, so this also shows that nothing follows it.
    EXPECT_EQ(zip.size(), at + 22);
}

// Bit 11 of the flags, 0x800, declares the name to be UTF-8. It has to be set in the local header,
// at offset 6, and again in the central record, at offset 8, as readers may consult either.
TEST(ZipTest, NonAsciiNameGetsTheUtf8Flag) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::string name = "r/\xC3\xA9t\xC3\xA9.txt";
    ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
        write_bug_report_archive(path, std::vector<ArchiveMember>{{name, "x"}})));
    const std::string zip = *read_file(path);
    EXPECT_EQ(le(zip, 6, 2), 0x800u);
    // Finding the central record by its signature avoids working out the compressed length of the
    // one small member.
    const std::size_t cd = zip.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    EXPECT_EQ(le(zip, cd + 8, 2), 0x800u);
}

// With no members the archive is just the end record: the signature and 18 zero bytes, as all
// counts, sizes and offsets are zero. An empty member, by contrast, still gets a full local
// header.
TEST(ZipTest, EmptyListAndEmptyMember) {
    TempDir dir;
    ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
        write_bug_report_archive(dir.file("e.zip"), std::vector<ArchiveMember>{})));
    const std::string end_only = *read_file(dir.file("e.zip"));
    EXPECT_EQ(end_only, std::string("PK\x05\x06", 4) + std::string(18, '\0'));

    ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
        write_bug_report_archive(dir.file("m.zip"), std::vector<ArchiveMember>{{"r/e", ""}})));
    const std::string zip = *read_file(dir.file("m.zip"));
    EXPECT_EQ(le(zip, 14, 4), 0u); // CRC of nothing
    EXPECT_EQ(le(zip, 22, 4), 0u); // uncompressed size
}

// In a zip a repeated path is an error of the writer's own making, so it carries no system error
// code. The folder being empty shows that neither the archive nor a temporary file was left. Tar
// treats repeated paths differently, see EmptyListAndDuplicatePaths.
TEST(ZipTest, SecondEntryWithTheSamePathIsRefusedAndNothingWritten) {
    TempDir dir;
    const std::string path = dir.file("d.zip");
    auto got = write_bug_report_archive(
        path, std::vector<ArchiveMember>{{"r/a", "one"}, {"r/a", "two"}, {"r/b", "three"}});
    ASSERT_TRUE(std::holds_alternative<ArchiveError>(got));
    EXPECT_FALSE(std::get<ArchiveError>(got).code);
    EXPECT_THAT(std::get<ArchiveError>(got).text, HasSubstr("duplicate"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Calls the directory builder directly with made-up offsets, so the 4 GiB case needs no file of
// that size. The last value of an entry is the offset of its local header; the second argument is
// where the directory itself starts.
TEST(ZipTest, CentralDirectoryBeyondFourGiBUsesZip64Records) {
    using detail::ZipEntry;
    const std::uint64_t far = 0x1'0000'0010;
    const std::vector<ZipEntry> entries = {{"a", 1, 2, 3, 0}, {"b", 4, 5, 6, far}};
    const std::string cd = detail::zip_central_directory(entries, far + 100);
    // First entry: classic record; second: offset in a ZIP64 extra field.
    EXPECT_EQ(le(cd, 30, 2), 0u);
    // The first record is 46 fixed bytes plus the one-byte name "a", so the second starts at 47.
    const std::size_t second = 46 + 1;
    // Version 4.5 is the first that knows ZIP64; entries that don't need it stay at 2.0.
    EXPECT_EQ(le(cd, second + 6, 2), 45u);
    // The extra field is 12 bytes: two for its id, two for its length and eight for the offset.
    EXPECT_EQ(le(cd, second + 30, 2), 12u);
    // All ones in the 32-bit field sends the reader to the extra field for the real offset.
    EXPECT_EQ(le(cd, second + 42, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(cd, second + 47, 2), 1u);
    EXPECT_EQ(le(cd, second + 49, 2), 8u);
    // The 64-bit offset is read in two halves, low first: 0x10 and 1 make 0x1'0000'0010.
    EXPECT_EQ(le(cd, second + 51, 4), 0x10u);
    EXPECT_EQ(le(cd, second + 55, 4), 1u);
    // The second record takes 46 + 1 + 12 = 59 bytes, so the directory is 47 + 59 = 106 bytes long
    // and the ZIP64 end record follows it.
    const std::size_t dir_size = second + 59;
    EXPECT_EQ(le(cd, dir_size, 4), 0x06064b50u);
    EXPECT_EQ(le(cd, dir_size + 56, 4), 0x07064b50u);
    // The locator holds the absolute position of the ZIP64 end record, directory start plus
    // directory length. Only the low half is compared here: 16 + 100 + 106 = 222.
    EXPECT_EQ(le(cd, dir_size + 64, 4), static_cast<std::uint32_t>(far + 100 + dir_size));
    EXPECT_EQ(le(cd, dir_size + 76, 4), 0x06054b50u);
    EXPECT_EQ(le(cd, dir_size + 76 + 16, 4), 0xFFFFFFFFu); // offset in the ZIP64 record
    // After the directory come the ZIP64 end record of 56 bytes, its locator of 20 and the classic
    // end record of 22.
    EXPECT_EQ(cd.size(), dir_size + 76 + 22);
}

// Goes through the 512-byte header field by field. The expected strings are built with explicit
// lengths, because a plain literal would stop at the first NUL and leave the padding unchecked.
TEST(TarTest, HeaderBytes) {
    auto header = detail::tar_header("root/a.txt", 1234);
    ASSERT_TRUE(std::holds_alternative<detail::TarHeader>(header));
    const detail::TarHeader& h = std::get<detail::TarHeader>(header);
    const std::string s(h.data(), h.size());
    EXPECT_EQ(s.substr(0, 11), std::string("root/a.txt\0", 11));
    EXPECT_EQ(s.substr(11, 89), std::string(89, '\0'));
    EXPECT_EQ(s.substr(100, 8), std::string("0000644\0", 8));
    EXPECT_EQ(s.substr(108, 16), std::string(16, '\0'));            // uid, gid
    // 1234 = 2*512 + 3*64 + 2*8 + 2, so the octal digits are 2322, padded with zeros to eleven and
    // closed by a NUL.
    EXPECT_EQ(s.substr(124, 12), std::string("00000002322\0", 12)); // 1234 in octal
    EXPECT_EQ(s.substr(136, 12), std::string("00000000000\0", 12));
    EXPECT_EQ(s[156], '\0');
    EXPECT_EQ(s.substr(157, 100), std::string(100, '\0'));
    // This is the GNU form of the magic, with two spaces and a NUL, which goes with the base-256
    // sizes used for large members.
    EXPECT_EQ(s.substr(257, 8), std::string("ustar  \0", 8));
    EXPECT_EQ(s.substr(265), std::string(247, '\0'));
    std::string blanked = s;
    // The checksum is defined over the header with its own eight bytes taken as spaces, so they
    // must be blanked before summing; the sum is over unsigned bytes.
    blanked.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (char c : blanked) {
        sum += static_cast<unsigned char>(c);
    }
    EXPECT_EQ(s.substr(148, 8), fmt::format("{:07o}", sum) + std::string(1, '\0'));
}

// The name field has 100 bytes and may be filled completely, without a closing NUL; the 101st byte
// is refused. Absolute paths, a ".." component, an embedded NUL and the empty path are refused
// too, while "..x" is an ordinary name.
TEST(TarTest, PathsAndSizesAHeaderCanOrCannotHold) {
    const std::string hundred = "r/" + std::string(98, 'x');
    auto exact = detail::tar_header(hundred, 0);
    ASSERT_TRUE(std::holds_alternative<detail::TarHeader>(exact));
    EXPECT_EQ(std::string(std::get<detail::TarHeader>(exact).data(), 100), hundred);
    for (const std::string& bad : {hundred + "y", std::string("/abs"), std::string("r/../x"),
                                   std::string(".."), std::string("a\0b", 3), std::string()}) {
        EXPECT_TRUE(std::holds_alternative<ArchiveError>(detail::tar_header(bad, 0))) << bad;
    }
    EXPECT_TRUE(std::holds_alternative<detail::TarHeader>(detail::tar_header("r/..x", 0)));

    // From 8 GiB on, the size goes into the GNU base-256 form.
    const std::uint64_t big = (std::uint64_t{1} << 33) + 5;
    // The result needs a name of its own: std::get gives a reference into it, which would dangle
    // if the header were a temporary.
    const auto big_header = detail::tar_header("r/big", big);
    const auto& h = std::get<detail::TarHeader>(big_header);
    EXPECT_EQ(static_cast<unsigned char>(h[124]), 0x80);
    EXPECT_EQ(std::string(h.data() + 125, 3), std::string(3, '\0'));
    // After the 0x80 marker the size is big-endian: 2 * 2^32 + 5 = 2^33 + 5.
    EXPECT_EQ(std::string(h.data() + 128, 8), std::string("\0\0\0\x02\0\0\0\x05", 8));
    // big - 6 is 2^33 - 1, the largest size that still fits in octal: eleven sevens.
    const auto under_header = detail::tar_header("r/u", big - 6);
    const auto& under = std::get<detail::TarHeader>(under_header);
    EXPECT_EQ(std::string(under.data() + 124, 12), std::string("77777777777\0", 12));
}

TEST(TarTest, StreamLayoutAndGzipFraming) {
    TempDir dir;
    ASSERT_EQ(std::get<ArchiveFormat>(write_bug_report_archive(dir.file("a.tar"), sample)),
              ArchiveFormat::Tar);
    const std::string tar = *read_file(dir.file("a.tar"));
    std::size_t at = 0;
    for (const ArchiveMember& m : sample) {
        const auto header = detail::tar_header(m.path, m.data.size());
        const auto& h = std::get<detail::TarHeader>(header);
        EXPECT_EQ(tar.substr(at, 512), std::string(h.data(), 512)) << m.path;
        EXPECT_EQ(tar.substr(at + 512, m.data.size()), m.data);
        // Data is filled up with zeros to whole blocks of 512: 6 bytes take 512, 3004 take 3072,
        // and the empty member takes none, so its header is followed directly by the next one.
        const std::size_t padded = (m.data.size() + 511) / 512 * 512;
        EXPECT_EQ(tar.substr(at + 512 + m.data.size(), padded - m.data.size()),
                  std::string(padded - m.data.size(), '\0'));
        at += 512 + padded;
    }
    // Two zero blocks end the archive and nothing comes after them; there is no padding to a
    // larger record size.
    EXPECT_EQ(tar.substr(at), std::string(1024, '\0'));

    ASSERT_EQ(std::get<ArchiveFormat>(write_bug_report_archive(dir.file("a.tgz"), sample)),
              ArchiveFormat::TarGz);
    const std::string gz = *read_file(dir.file("a.tgz"));
    // The gzip header carries no file name and a zero time, and 0xFF for an unknown system, so the
    // bytes depend on neither the clock nor the path.
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10));
    EXPECT_EQ(gunzip(gz), tar);
    // The trailer is the CRC of the uncompressed tar followed by its length.
    EXPECT_EQ(le(gz, gz.size() - 8, 4), crc_of(tar));
    EXPECT_EQ(le(gz, gz.size() - 4, 4), tar.size());
}

TEST(TarTest, EmptyListAndDuplicatePaths) {
    TempDir dir;
    const std::vector<ArchiveMember> none;
    ASSERT_TRUE(
        std::holds_alternative<ArchiveFormat>(write_bug_report_archive(dir.file("e.tar"), none)));
    EXPECT_EQ(*read_file(dir.file("e.tar")), std::string(1024, '\0'));
    ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
        write_bug_report_archive(dir.file("e.tar.gz"), none)));
    EXPECT_EQ(gunzip(*read_file(dir.file("e.tar.gz"))), std::string(1024, '\0'));

    const std::vector<ArchiveMember> twice = {{"r/a", "1"}, {"r/a", "2"}};
    ASSERT_TRUE(
        std::holds_alternative<ArchiveFormat>(write_bug_report_archive(dir.file("d.tar"), twice)));
    // Both entries with the same path are kept: two headers and two one-byte members padded to a
    // block each make four blocks, plus the closing 1024 bytes.
    EXPECT_EQ(read_file(dir.file("d.tar"))->size(), 4u * 512 + 1024);
}

// The bad path stands in the middle, so the failure comes with a good member before it. The
// message must name the path, and not even the good member may leave a file behind.
TEST(TarTest, UnstorablePathFailsAndNothingIsWritten) {
    TempDir dir;
    const std::vector<ArchiveMember> members = {{"r/ok", "fine"}, {"/abs", "x"}, {"r/later", "y"}};
    for (const std::string name : {"p.tar", "p.tgz"}) {
        auto got = write_bug_report_archive(dir.file(name), members);
        ASSERT_TRUE(std::holds_alternative<ArchiveError>(got)) << name;
        EXPECT_THAT(std::get<ArchiveError>(got).text, HasSubstr("/abs"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ArchiveWriterTest, SameMembersSameBytesAndExistingFileReplaced) {
    TempDir dir;
    for (const std::string name : {"a.zip", "a.tar.gz", "a.tar"}) {
        // The old file is far longer than any archive of the sample, the tar being 6144 bytes.
        // Writing over it without cutting it off would leave a tail, which the size check would
        // catch.
        write_file(dir.file(name), std::string(100000, 'z'));
        ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
            write_bug_report_archive(dir.file(name), sample)));
        const std::string first = *read_file(dir.file(name));
        EXPECT_LT(first.size(), 100000u) << name;
        ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
            write_bug_report_archive(dir.file(name), sample)));
        EXPECT_EQ(*read_file(dir.file(name)), first) << name;
    }
}

TEST(ArchiveWriterTest, SystemErrors) {
    TempDir dir;
    // Missing parent folders are reported and not created.
    const std::string missing = dir.file("no/such/folder/a.zip");
    auto got = write_bug_report_archive(missing, sample);
    ASSERT_TRUE(std::holds_alternative<ArchiveError>(got));
    EXPECT_EQ(std::get<ArchiveError>(got).text, "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));

    // A folder at the path is refused before anything is written.
    std::filesystem::create_directory(dir.file("f.zip"));
    auto folder = write_bug_report_archive(dir.file("f.zip"), sample);
    ASSERT_TRUE(std::holds_alternative<ArchiveError>(folder));
    EXPECT_EQ(std::get<ArchiveError>(folder).text, "Is a directory (os error 21)");
    // The one entry is the folder f.zip itself, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A device is written in place: the first failing write is what is reported.
    auto full = write_bug_report_archive("/dev/full", sample);
    ASSERT_TRUE(std::holds_alternative<ArchiveError>(full));
    EXPECT_EQ(std::get<ArchiveError>(full).text, "No space left on device (os error 28)");
}

// Writes the archive in a child process whose files may not grow beyond `limit` bytes: the
// kernel refuses the write that would, as a full disk does, for root as well. Returns the error
// text, or "written".
std::string write_with_file_size_limit(const std::string& path,
                                       const std::vector<ArchiveMember>& members, rlim_t limit) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    // The limit is set only in the child, so the test program itself stays unrestricted. The child
    // leaves through _exit, which skips the exit handlers and the flushing of buffers copied from
    // the parent.
    if (pid == 0) {
        ::close(fds[0]);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which
        // the writer can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        const auto got = write_bug_report_archive(path, members);
        // The outcome travels through a pipe, to which the file size limit does not apply.
        const std::string text =
            std::holds_alternative<ArchiveError>(got) ? std::get<ArchiveError>(got).text : "written";
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    // Reads until the end of the pipe, which comes only when no write end is open; hence the
    // parent closes its own copy first. Reading before waiting also keeps a child from blocking on
    // a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
}

TEST(ArchiveWriterTest, AFailedWriteLeavesTheFileThatWasThere) {
    TempDir dir;
    // Data that does not compress, so that every format passes the limit.
    std::mt19937 rng(1);
    // 256 KiB of noise against a limit of 64 KiB, with a fixed seed so that each run writes the
    // same data.
    std::string noise(256 * 1024, '\0');
    for (char& c : noise) {
        c = static_cast<char>(rng());
    }
    const std::vector<ArchiveMember> members = {{"r/README.txt", "hello\n"}, {"r/noise", noise}};
    for (const std::string name : {"a.zip", "a.tar", "a.tar.gz"}) {
        const std::string path = dir.file(name);
        // The old file gets mode 0640, which differs from the usual 0644, so losing the
        // permissions on replacement would show.
        write_file(path, "the good archive of yesterday\n");
        ::chmod(path.c_str(), 0640);
        EXPECT_EQ(write_with_file_size_limit(path, members, 64 * 1024),
                  "File too large (os error 27)")
            << name;
        EXPECT_TRUE(read_file(path) == "the good archive of yesterday\n") << name;
        // Without the limit the same write replaces it, keeping its permissions.
        EXPECT_EQ(write_with_file_size_limit(path, members, RLIM_INFINITY), "written") << name;
        EXPECT_GT(read_file(path)->size(), noise.size()) << name;
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    }
    // Where there was no file, none is left; and no temporary file stays behind in any case.
    EXPECT_EQ(write_with_file_size_limit(dir.file("new.zip"), members, 64 * 1024),
              "File too large (os error 27)");
    // The order of a directory listing is unspecified, so the names are sorted before comparing.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ::testing::ElementsAre("a.tar", "a.tar.gz", "a.zip"));
}

TEST(ArchiveWriterTest, ALinkIsFollowedToTheFileItNames) {
    TempDir dir;
    write_file(dir.file("real.zip"), "old");
    // The relative target is resolved from the link's own folder, not from the working directory.
    std::filesystem::create_symlink("real.zip", dir.file("link.zip"));
    ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
        write_bug_report_archive(dir.file("link.zip"), sample)));
    // Renaming a new file onto the link's own path would turn the link into a regular file, so
    // both are checked: the link is still one, and the archive is in its target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.zip")));
    EXPECT_EQ(read_file(dir.file("real.zip"))->substr(0, 4), "PK\x03\x04");
}

// A link whose file is not there yet is written through all the same: the file is made where the
// link points, also through a chain of links, and the links stay.
TEST(ArchiveWriterTest, ADanglingLinkIsWrittenThroughToTheFileItNames) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    std::filesystem::create_symlink("real/target.zip", dir.file("link.zip"));
    std::filesystem::create_symlink("link.zip", dir.file("second.zip"));
    for (const char* name : {"link.zip", "second.zip"}) {
        // Makes the links dangle again for the second name. In the first round there is nothing to
        // remove, which is no error.
        std::filesystem::remove(dir.file("real/target.zip"));
        ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
            write_bug_report_archive(dir.file(name), sample)))
            << name;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.zip"))) << name;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("second.zip"))) << name;
        EXPECT_EQ(read_file(dir.file("real/target.zip"))->substr(0, 4), "PK\x03\x04") << name;
    }
    // Only the archive is there: no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")),
                            std::filesystem::directory_iterator()),
              1);
}

// The archives as the standard tools see them.
TEST(ArchiveWriterTest, ListedAndExtractedByUnzipTarAndGzip) {
    TempDir dir;
    const std::vector<ArchiveMember> members = {
        {"corvane-bug-x/README.txt", "readme\n"},
        {"corvane-bug-x/empty.txt", ""},
        {"corvane-bug-x/model/model.flat.tvn", std::string(70000, 'm') + "\n"},
    };
    for (const std::string name : {"a.zip", "a.tar.gz", "a.tgz", "a.tar"}) {
        ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
            write_bug_report_archive(dir.file(name), members)));
    }
    EXPECT_EQ(test::shell_output("unzip -tq " + dir.file("a.zip")),
              "No errors detected in compressed data of " + dir.file("a.zip") + ".\n");
    EXPECT_EQ(test::shell_output("unzip -Z1 " + dir.file("a.zip")),
              "corvane-bug-x/README.txt\ncorvane-bug-x/empty.txt\n"
              "corvane-bug-x/model/model.flat.tvn\n");
    EXPECT_THAT(test::shell_output("zipinfo " + dir.file("a.zip")),
                HasSubstr("-rw-r--r--  2.0 unx        7 b- defN 80-Jan-01 00:00 "
                          "corvane-bug-x/README.txt"));
    EXPECT_EQ(test::shell_output("gzip -t " + dir.file("a.tar.gz") + " 2>&1 && echo ok"), "ok\n");
    for (const std::string name : {"a.tar", "a.tar.gz", "a.tgz"}) {
        // awk keeps the mode, owner, size and name and leaves out the date and time, which tar
        // prints in the local time zone.
        EXPECT_EQ(
            test::shell_output("tar -tvf " + dir.file(name) + " | awk '{print $1, $2, $3, $6}'"),
            "-rw-r--r-- 0/0 7 corvane-bug-x/README.txt\n"
            "-rw-r--r-- 0/0 0 corvane-bug-x/empty.txt\n"
            "-rw-r--r-- 0/0 70001 corvane-bug-x/model/model.flat.tvn\n")
            << name;
    }
    for (const std::string name : {"a.zip", "a.tar", "a.tgz"}) {
        const std::string into = dir.file("x-" + name);
        std::filesystem::create_directory(into);
        const std::string cmd = name.ends_with(".zip")
                                    ? "unzip -q " + dir.file(name) + " -d " + into
                                    : "tar -xf " + dir.file(name) + " -C " + into;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (const ArchiveMember& m : members) {
            EXPECT_EQ(read_file(into + "/" + m.path), m.data) << name << " " << m.path;
        }
    }
}

// A member made while it is written, given in uneven pieces, is stored as the same bytes held
// whole would be: the same tar and tar.gz files, a zip entry with the same CRC, size and content
// (the tool's unzip checks both); a member that gives other than its size is a fault of the
// program.
TEST(ArchiveWriterTest, AMemberMadeWhileWrittenIsStoredAsTheSameBytes) {
    TempDir dir;
    std::string data;
    for (int i = 0; data.size() < 300000; ++i) {
        data += "line " + std::to_string(i * 7919 % 1000) + "\n";
    }
    // Builds a member whose size is given up front and whose data comes from a callback. `data` is
    // captured by reference and must outlive the member; `piece` is captured by value, as the
    // parameter is gone once this lambda returns.
    const auto made = [&](std::size_t piece) {
        return ArchiveMember("r/model/m.tvn", data.size(),
                             [&data, piece](const ArchivePieceSink& put) {
                                 for (std::size_t at = 0; at < data.size(); at += piece) {
                                     // substr shortens the last piece by itself. An error from the
                                     // sink ends the production at once and is handed back to the
                                     // writer.
                                     if (auto err = put(std::string_view(data).substr(at, piece))) {
                                         return err;
                                     }
                                 }
                                 // An empty optional means success. It is spelled out because both
                                 // return statements of the lambda must have the same type.
                                 return std::optional<ArchiveError>();
                             });
    };
    const std::vector<ArchiveMember> held = {{"r/a.txt", "a\n"}, {"r/model/m.tvn", data}};
    // Single bytes, pieces that don't line up with tar's 512-byte blocks, and a piece size above
    // the whole length, which hands everything over at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
        const std::vector<ArchiveMember> streamed = {{"r/a.txt", "a\n"}, made(piece)};
        for (const std::string name : {"t.tar", "t.tar.gz"}) {
            ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
                write_bug_report_archive(dir.file("held-" + name), held)));
            ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
                write_bug_report_archive(dir.file("made-" + name), streamed)));
            EXPECT_EQ(read_file(dir.file("made-" + name)), read_file(dir.file("held-" + name)))
                << name << " in pieces of " << piece;
        }
        ASSERT_TRUE(std::holds_alternative<ArchiveFormat>(
            write_bug_report_archive(dir.file("made.zip"), streamed)));
        // A folder for each piece size, so that unzip never meets a file from an earlier round and
        // stops to ask about overwriting it.
        const std::string into = dir.file("x" + std::to_string(piece));
        std::filesystem::create_directory(into);
        const std::string cmd = "unzip -q " + dir.file("made.zip") + " -d " + into;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(read_file(into + "/r/model/m.tvn"), data) << piece;
    }
    // The tar header with the size is written ahead of the data, so a member that gives 3 bytes of
    // its promised 10 would misplace all that follows. The writer ends the program instead of
    // returning an ArchiveError.
    const std::vector<ArchiveMember> short_member = {
        ArchiveMember("r/m", 10, [](const ArchivePieceSink& put) { return put("abc"); })};
    EXPECT_DEATH(write_bug_report_archive(dir.file("s.tar"), short_member),
                 "archive member r/m gave 3 bytes of 10");
}

} // namespace
} // namespace corvane::report
