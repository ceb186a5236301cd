#include "report/detail/archive_io.h"

#include "lib/os_error.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <utility>

namespace corvane::report::detail {

ArchiveError system_error(int err) {
    return ArchiveError{std::error_code(err, std::generic_category()), lib::os_error_text(err)};
}

namespace {

// A new, empty file beside `final_path` under a name no file has yet; created as the archive
// itself would be (0666 less the umask).
std::variant<std::pair<lib::TemporaryFile, int>, ArchiveError>
create_beside(const std::filesystem::path& final_path) {
    const std::filesystem::path folder = final_path.parent_path();
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path candidate =
            folder / fmt::format(".corvane-archive-{:08x}{:08x}.tmp", random(), random());
        auto created = lib::TemporaryFile::create(candidate.string(), 0666);
        if (auto* file = std::get_if<0>(&created)) {
            return std::move(*file);
        }
        const int error = std::get<int>(created);
        if (error != EEXIST || attempt == 100) {
            return system_error(error);
        }
    }
}

// Where the symbolic links from `path` lead, link by link, to a name that need not exist yet: a
// dangling link is written through as one to an existing file is, not replaced. `path` when it
// is no link; the last name reached when the chain does not end, which the write then refuses.
std::filesystem::path link_target(std::filesystem::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) || error) {
            break;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) {
            break;
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

} // namespace

std::variant<OutputFile, ArchiveError> OutputFile::create(const std::filesystem::path& path) {
    std::filesystem::path final_path = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* target = ::realpath(path.c_str(), nullptr)) {
            final_path = target;
            std::free(target);
        } else {
            final_path = link_target(path);
        }
    }
    const bool exists = ::stat(final_path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        return system_error(errno);
    }
    if (exists && S_ISDIR(st.st_mode)) {
        return system_error(EISDIR);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(final_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            return system_error(errno);
        }
        return OutputFile(fd, {}, std::move(final_path));
    }
    // A file that could not be written in place is not replaced either.
    if (exists && ::faccessat(AT_FDCWD, final_path.c_str(), W_OK, AT_EACCESS) != 0) {
        return system_error(errno);
    }
    auto created = create_beside(final_path);
    if (auto* err = std::get_if<ArchiveError>(&created)) {
        return std::move(*err);
    }
    auto& [temporary, fd] = std::get<0>(created);
    if (exists) {
        (void)::fchmod(fd, st.st_mode & 07777); // the replaced file's permissions
    }
    return OutputFile(fd, std::move(temporary), std::move(final_path));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temporary_(std::move(other.temporary_)),
      final_(std::move(other.final_)), offset_(other.offset_) {
    other.temporary_.reset();
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    temporary_.reset(); // removes the file unless it was put in place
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

WriteResult OutputFile::commit() {
    const int fd = std::exchange(fd_, -1);
    WriteResult result;
    // Write errors that the file system reports late come from fsync or close.
    if (temporary_ && ::fsync(fd) != 0) {
        result = system_error(errno);
    }
    if (::close(fd) != 0 && errno != EINTR && !result) {
        result = system_error(errno);
    }
    if (temporary_ && !result) {
        if (const int error = temporary_->rename_over(final_.string()); error != 0) {
            result = system_error(error);
        }
    }
    discard();
    return result;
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
