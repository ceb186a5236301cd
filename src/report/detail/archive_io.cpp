#include "report/detail/archive_io.h"

#include "lib/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

namespace corvane::report::detail {

ArchiveError system_error(int err) {
    return ArchiveError{std::error_code(err, std::generic_category()), lib::os_error_text(err)};
}

std::variant<OutputFile, ArchiveError> OutputFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return system_error(errno);
    }
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), offset_(other.offset_) {
    other.fd_ = -1;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

// Writes all of `bytes` with `put` (a write or a positioned write of what is left at `done`
// bytes in), retrying interrupted and partial writes.
template <class Put> WriteResult write_all(std::string_view bytes, Put put) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = put(bytes.substr(done), done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return system_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

} // namespace

WriteResult OutputFile::write(std::string_view bytes) {
    return write_all(bytes, [this](std::string_view rest, std::size_t) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        offset_ += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        return n;
    });
}

WriteResult OutputFile::write_at(std::uint64_t offset, std::string_view bytes) {
    return write_all(bytes, [this, offset](std::string_view rest, std::size_t done) {
        return ::pwrite(fd_, rest.data(), rest.size(), static_cast<off_t>(offset + done));
    });
}

WriteResult OutputFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        return system_error(errno);
    }
    return std::nullopt;
}

Deflater::Deflater() {
    // Negative window bits: a raw stream, framed by the zip entry or by our own gzip header.
    if (deflateInit2(&stream_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
}

Deflater::~Deflater() {
    deflateEnd(&stream_);
}

void Deflater::reset() {
    deflateReset(&stream_);
}

WriteResult Deflater::feed(std::string_view input, bool finish, const Emit& emit) {
    constexpr std::size_t max_step = std::size_t{1} << 30; // zlib counts in 32 bits
    unsigned char buf[1 << 16];
    do {
        const std::size_t step = std::min(input.size(), max_step);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(step);
        input.remove_prefix(step);
        const int flush = finish && input.empty() ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            stream_.next_out = buf;
            stream_.avail_out = sizeof buf;
            rc = deflate(&stream_, flush);
            const std::size_t produced = sizeof buf - stream_.avail_out;
            if (produced > 0) {
                if (auto err = emit(std::string_view(reinterpret_cast<char*>(buf), produced))) {
                    return err;
                }
            }
        } while (stream_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    } while (!input.empty());
    return std::nullopt;
}

void put_le16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put_le32(std::string& out, std::uint32_t value) {
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

void put_le64(std::string& out, std::uint64_t value) {
    put_le32(out, static_cast<std::uint32_t>(value));
    put_le32(out, static_cast<std::uint32_t>(value >> 32));
}

WriteResult GzipSink::start() {
    started_ = true;
    crc_ = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    // Deflate, no flags, no time, no extra flags, operating system unknown (255).
    static constexpr char header[] = {'\x1F', '\x8B', 8, 0, 0, 0, 0, 0, 0, '\xFF'};
    return out_.write(std::string_view(header, sizeof header));
}

WriteResult GzipSink::write(std::string_view bytes) {
    if (!started_) {
        if (auto err = start()) {
            return err;
        }
    }
    for (std::string_view rest = bytes; !rest.empty();) {
        const std::size_t step =
            std::min<std::size_t>(rest.size(), std::numeric_limits<uInt>::max());
        crc_ = static_cast<std::uint32_t>(
            crc32(crc_, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(step)));
        rest.remove_prefix(step);
    }
    length_ += static_cast<std::uint32_t>(bytes.size());
    return deflater_.feed(bytes, false, [this](std::string_view c) { return out_.write(c); });
}

WriteResult GzipSink::finish() {
    if (!started_) {
        if (auto err = start()) {
            return err;
        }
    }
    if (auto err = deflater_.feed({}, true, [this](std::string_view c) { return out_.write(c); })) {
        return err;
    }
    std::string trailer;
    put_le32(trailer, crc_);
    put_le32(trailer, length_);
    return out_.write(trailer);
}

} // namespace corvane::report::detail
