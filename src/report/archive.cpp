/*
 * Writes a list of members into one archive file, as a zip, a tar or a gzip-compressed tar, picked
 * by the suffix of the path. The entry point creates the output, passes it to one of the two
 * format writers and commits it only if that writer reports no error. An empty `WriteResult` means
 * success throughout; a filled one carries the error up to the caller.
 */
#include "report/archive.h"

#include "report/detail/archive_io.h"
#include "report/detail/tar.h"
#include "report/detail/zip.h"

#include <array>
#include <utility>

namespace corvane::report {

using detail::WriteResult;

std::string_view archive_format_name(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::Zip:
        return "zip";
    case ArchiveFormat::TarGz:
        return "tar.gz";
    case ArchiveFormat::Tar:
        return "tar";
    }
    return "zip";
}

std::optional<ArchiveFormat> archive_format_for_path(const std::filesystem::path& path) {
    std::string name = path.native();
    // Folds ASCII letters only, so "Bug.TAR.GZ" matches ".tar.gz" whatever the locale; other bytes
    // stay as they are.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    static constexpr std::array<std::pair<std::string_view, ArchiveFormat>, 4> suffixes = {{
        {".zip", ArchiveFormat::Zip},
        {".tar.gz", ArchiveFormat::TarGz},
        {".tgz", ArchiveFormat::TarGz},
        {".tar", ArchiveFormat::Tar},
    }};
    // The order of the table does not matter, since no suffix ends with another: "a.tar.gz" does
    // not end with ".tar".
    for (const auto& [suffix, format] : suffixes) {
        if (name.ends_with(suffix)) {
            return format;
        }
    }
    return std::nullopt;
}

namespace {

// Both stop at the first failure: the unfinished file is dropped, so it needs no ending.
WriteResult write_zip(detail::OutputFile& out, std::span<const ArchiveMember> members) {
    detail::ZipWriter zip(out);
    for (const ArchiveMember& m : members) {
        // A member with `bytes` set is passed on with its size beside it; otherwise its `data` is
        // written.
        if (auto err = m.bytes ? zip.add_made(m.path, m.size(), m.bytes) : zip.add(m.path, m.data)) {
            return err;
        }
    }
    return zip.finish();
}

WriteResult write_tar(detail::OutputFile& out, std::span<const ArchiveMember> members, bool gzip) {
    detail::GzipSink gz(out);
    // The cast gives both arms the common base type, so one loop serves both formats.
    detail::ByteSink& sink = gzip ? static_cast<detail::ByteSink&>(gz) : out;
    for (const ArchiveMember& m : members) {
        if (auto err = m.bytes ? detail::write_tar_member(sink, m.path, m.size(), m.bytes)
                               : detail::write_tar_member(sink, m.path, m.data)) {
            return err;
        }
    }
    if (auto err = detail::write_tar_end(sink)) {
        return err;
    }
    // The gzip stream is finished last, because the tar ending must still pass through it.
    return gzip ? gz.finish() : std::nullopt;
}

} // namespace

std::variant<ArchiveFormat, ArchiveError>
write_bug_report_archive(const std::filesystem::path& path,
                         std::span<const ArchiveMember> members) {
    // An unknown suffix falls back to zip: "report.txt" becomes a zip under that name, and the
    // returned format says so.
    const ArchiveFormat format = archive_format_for_path(path).value_or(ArchiveFormat::Zip);
    auto created = detail::OutputFile::create(path);
    if (auto* err = std::get_if<ArchiveError>(&created)) {
        return std::move(*err);
    }
    detail::OutputFile& out = std::get<detail::OutputFile>(created);
    WriteResult result = format == ArchiveFormat::Zip
                             ? write_zip(out, members)
                             : write_tar(out, members, format == ArchiveFormat::TarGz);
    // A failed commit lands in the same `result`, so the check below covers both writing and
    // committing.
    if (!result) {
        result = out.commit();
    }
    if (result) {
        return std::move(*result);
    }
    return format;
}

} // namespace corvane::report
