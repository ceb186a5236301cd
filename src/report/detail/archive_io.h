#pragma once
// The byte plumbing under the archive formats: the output file (written front to back, with
// returns to earlier offsets for the zip headers), the raw deflate compressor at level 6, and
// the gzip framing of the compressed tar.
#include "lib/signal_cleanup.h"
#include "report/archive.h"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace corvane::report::detail {

using WriteResult = std::optional<ArchiveError>; // nothing on success

ArchiveError system_error(int err);

// Somewhere the bytes of an archive go, in order.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual WriteResult write(std::string_view bytes) = 0;
};

// The archive file. A regular file (or a new one) is written as a temporary file beside it and
// renamed over the name only once complete, so that a failed write, or a signal that ends the
// process, leaves the file that was there, or none, and no temporary file. A device or a pipe at the path is written directly: there is nothing to keep.
// A symbolic link is followed, and the file it names is replaced, or made when it is not there
// yet; the link stays.
class OutputFile final : public ByteSink {
  public:
    static std::variant<OutputFile, ArchiveError> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    // Without a commit the temporary file is removed.
    ~OutputFile() override;

    WriteResult write(std::string_view bytes) override;
    // Overwrites bytes already written, leaving the write position at the end.
    WriteResult write_at(std::uint64_t offset, std::string_view bytes);
    std::uint64_t offset() const { return offset_; }
    // Puts the written file in place: on disk, then renamed over the path. After a failure the
    // temporary file is gone and the path untouched.
    WriteResult commit();

  private:
    OutputFile(int fd, std::optional<lib::TemporaryFile> temporary,
               std::filesystem::path final_path)
        : fd_(fd), temporary_(std::move(temporary)), final_(std::move(final_path)) {}
    void discard();
    int fd_;
    std::optional<lib::TemporaryFile> temporary_; // none when written directly
    std::filesystem::path final_;
    std::uint64_t offset_ = 0;
};

// Raw deflate (no zlib or gzip wrapper) at compression level 6.
class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    using Emit = std::function<WriteResult(std::string_view)>;
    // Compresses `input`; with `finish` also ends the stream. Every compressed chunk goes to
    // `emit`; the first failing call stops the work and its error is returned.
    WriteResult feed(std::string_view input, bool finish, const Emit& emit);
    // Starts a new, independent stream.
    void reset();

  private:
    z_stream stream_{};
};

// One gzip member over `out`: the header on the first write, the trailer on `finish`.
class GzipSink final : public ByteSink {
  public:
    explicit GzipSink(ByteSink& out) : out_(out) {}
    WriteResult write(std::string_view bytes) override;
    WriteResult finish();

  private:
    WriteResult start();
    ByteSink& out_;
    Deflater deflater_;
    bool started_ = false;
    std::uint32_t crc_ = 0;
    std::uint32_t length_ = 0; // modulo 2^32, as the trailer stores it
};

// Little-endian fields of the zip and gzip headers.
void put_le16(std::string& out, std::uint32_t value);
void put_le32(std::string& out, std::uint32_t value);
void put_le64(std::string& out, std::uint64_t value);

} // namespace corvane::report::detail
