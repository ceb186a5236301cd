#include "frontend/syntax/files.h"
#include "lib/heap.h"
#include "lib/os_error.h"
#include "lib/utf8.h"

#include "frontend/syntax/parser.h"
#include "frontend/syntax/source_text.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace corvane::frontend::syntax {

namespace fs = std::filesystem;

// Canonical paths of the files reached during one load or flattening.
using VisitedSet = std::unordered_set<std::string>;

using lib::os_error_text;

namespace {

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The canonical path of `path` as text, or the "{reason}: {path}" message.
std::variant<std::string, FileError> canonical_key(const std::string& path) {
    std::error_code ec;
    fs::path canon = fs::canonical(fs::path(path), ec);
    // The empty path names no file, as a missing one does (rather than "Invalid argument").
    if (path.empty())
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) {
        std::string reason =
            ec == std::errc::no_such_file_or_directory ? "No such file or directory" : ec.message();
        return FileError{fmt::format("{}: {}", reason, path)};
    }
    return canon.string();
}

// The folder whose imports are looked up first: the folder part of the given path; a bare name
// has the empty folder (the current one), a root has none and uses ".".
fs::path search_folder(const std::string& given) {
    fs::path p(given);
    if (!p.has_relative_path())
        return fs::path(".");
    return p.parent_path();
}

std::string display_folder(const fs::path& folder) {
    return folder.empty() ? std::string(".") : folder.string();
}

// Finds the file an import names: the importing file's folder, then every import folder in
// order; the first candidate whose metadata can be read wins (a folder counts, and fails later
// when it is read). A link that cannot be followed (it loops, or its target is missing) is there
// all the same and wins too, so that the load reports the real cause instead of a missing file.
// Import paths keep "/" as separator on this platform.
std::variant<std::string, FileError> lookup_import(const std::string& import_text,
                                                   const std::string& importer,
                                                   std::span<const std::string> import_folders) {
    std::vector<fs::path> folders;
    folders.reserve(import_folders.size() + 1);
    folders.push_back(search_folder(importer));
    for (const std::string& f : import_folders)
        folders.emplace_back(f);
    for (const fs::path& folder : folders) {
        fs::path candidate = folder / fs::path(import_text);
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 || errno == ELOOP ||
            ::lstat(candidate.c_str(), &st) == 0)
            return candidate.string();
    }
    std::string searched;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i)
            searched += ", ";
        searched += display_folder(folders[i]);
    }
    return FileError{fmt::format("No such file: {} found in: {};\nimported from {}", import_text,
                                 searched, importer)};
}

// The front end's live heap per byte of model text, with room to spare: the text, the tree, the
// symbol table and the checks' tables (about 25 bytes on generated models).
constexpr std::size_t kHeapPerSourceByte = 32;

// Steps shared by loading and flattening: canonicalise, test and enter the visited set, read.
// Gives the text, nothing when the file was already reached, or the error.
struct Reached {
    std::optional<std::string> text; // absent: already visited
};
std::variant<Reached, FileError> reach_file(const std::string& path, VisitedSet& visited,
                                            bool whole_tree) {
    auto key = canonical_key(path);
    if (auto* err = std::get_if<FileError>(&key))
        return std::move(*err);
    if (!visited.insert(std::get<std::string>(std::move(key))).second)
        return Reached{};
    // Before the read, so that a large text lands in the prepared heap too. Only a whole tree
    // needs it: its nodes are what the heap is prepared for.
    struct stat st;
    if (whole_tree && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        lib::reserve_heap(static_cast<std::size_t>(st.st_size) * kHeapPerSourceByte);
    auto text = read_text_file(path);
    if (auto* err = std::get_if<FileError>(&text))
        return FileError{fmt::format("Cannot read {}: {}", path, err->message)};
    return Reached{std::get<std::string>(std::move(text))};
}

std::variant<File, FileError> parse_text(const std::string& text, const std::string& path,
                                         bool whole_tree, ParseIds& ids) {
    ParseResult parsed =
        whole_tree ? parse_model(text, path, ids) : parse_model_imports(text, path);
    if (!parsed.ok)
        return FileError{std::move(parsed.error)};
    return std::move(parsed.file);
}

} // namespace

std::variant<std::string, FileError> read_text_file(const std::string& path, ReadMode mode) {
    // A FIFO the caller accepts is opened blocking, so that it waits for its writer; everything
    // else is opened non-blocking, so that a FIFO that is refused does not hang the open.
    struct stat st;
    const bool known = mode != ReadMode::RegularOnly && ::stat(path.c_str(), &st) == 0;
    const bool pipe = known && S_ISFIFO(st.st_mode);
    const bool device = known && mode == ReadMode::AcceptStreams && S_ISCHR(st.st_mode);
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | (pipe || device ? 0 : O_NONBLOCK))};
    if (f.fd < 0)
        return FileError{os_error_text(errno)};
    if (::fstat(f.fd, &st) != 0)
        return FileError{os_error_text(errno)};
    if (S_ISDIR(st.st_mode))
        return FileError{os_error_text(EISDIR)};
    // Sockets, and devices a mode does not accept, are never read: they may block forever or
    // never end; an accepted device (/dev/null, a terminal) is read within its bound.
    if (device && S_ISCHR(st.st_mode))
        return read_text_stream(f.fd, 0, kDeviceReadBound);
    if (!S_ISREG(st.st_mode) && !(pipe && S_ISFIFO(st.st_mode)))
        return FileError{"not a regular file"};
    return read_text_stream(f.fd, static_cast<std::size_t>(st.st_size));
}

std::variant<std::string, FileError> read_text_stream(int fd, std::size_t size_hint,
                                                      std::size_t limit) {
    std::string text;
    text.reserve(size_hint);
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FileError{os_error_text(errno)};
        }
        if (n == 0)
            break;
        if (static_cast<std::size_t>(n) > limit - text.size())
            return FileError{fmt::format("device input did not end within {} bytes", limit)};
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!lib::is_valid_utf8(text))
        return FileError{"stream did not contain valid UTF-8"};
    return text;
}

namespace {

// One file on the import walk: its text, its imports and how many of them were followed.
struct WalkFrame {
    std::string path;
    std::string text;
    File file;
    std::size_t next_import = 0;
};

// Walks the import graph depth-first with an explicit stack (an import chain may be as long as
// there are files), reaching each file once. `follow_imports` says whether a file's imports are
// followed (and may drop what the caller no longer needs); `done` receives every file after all its
// imports, the main file last. Without `whole_tree` the files' declarations are not kept.
template <class FollowImports, class Done>
std::optional<FileError> walk_imports(const std::string& main_path,
                                      std::span<const std::string> import_folders, bool whole_tree,
                                      FollowImports follow_imports, Done done) {
    VisitedSet visited;
    ParseIds ids; // one session for the walk's files: the symbol table keys their declarations by
                  // id, and a model built from them holds statements of every file
    std::vector<WalkFrame> stack;
    auto enter = [&](const std::string& path) -> std::optional<FileError> {
        auto reached = reach_file(path, visited, whole_tree);
        if (auto* err = std::get_if<FileError>(&reached))
            return std::move(*err);
        std::optional<std::string>& text = std::get<Reached>(reached).text;
        if (!text)
            return std::nullopt;
        auto parsed = parse_text(*text, path, whole_tree, ids);
        if (auto* err = std::get_if<FileError>(&parsed))
            return std::move(*err);
        WalkFrame frame{path, std::move(*text), std::get<File>(std::move(parsed)), 0};
        if (!follow_imports(frame))
            frame.file.imports.clear();
        stack.push_back(std::move(frame));
        return std::nullopt;
    };
    if (auto err = enter(main_path))
        return err;
    while (!stack.empty()) {
        WalkFrame& top = stack.back();
        if (top.next_import < top.file.imports.size()) {
            const std::string& import_text = top.file.imports[top.next_import++];
            auto found = lookup_import(import_text, top.path, import_folders);
            if (auto* err = std::get_if<FileError>(&found))
                return std::move(*err);
            if (auto err = enter(std::get<std::string>(found)))
                return err;
            continue;
        }
        WalkFrame finished = std::move(top);
        stack.pop_back();
        done(std::move(finished), stack.empty());
    }
    return std::nullopt;
}

} // namespace

std::variant<File, FileError> load_model_files(const std::string& main_path,
                                               std::span<const std::string> import_folders) {
    std::vector<Decl> decls;
    File main;
    AstId next_stmt_id = 1; // the files share one parse session: the last file parsed ends it
    auto err = walk_imports(
        main_path, import_folders, true,
        // A flattened text is complete in itself: its imports are already inside it.
        [](WalkFrame& f) {
            const bool follow = !is_flattened_text(f.text);
            f.text = std::string(); // not needed past this point
            return follow;
        },
        [&](WalkFrame&& f, bool is_main) {
            next_stmt_id = std::max(next_stmt_id, f.file.next_stmt_id);
            // The first file's list is taken whole: a model without imports is not copied.
            if (decls.empty())
                decls = std::move(f.file.decls);
            else
                for (Decl& d : f.file.decls)
                    decls.push_back(std::move(d));
            if (is_main)
                main = std::move(f.file);
        });
    if (err)
        return std::move(*err);
    main.decls = std::move(decls);
    main.next_stmt_id = next_stmt_id;
    return main;
}

std::variant<std::vector<std::string>, FileError>
flatten_source_pieces(const std::string& main_path, std::span<const std::string> import_folders,
                      bool no_directives) {
    // Each file is parsed only for its imports; a flattened input has them followed like any
    // other. Its text is kept as read, never copied: a large model is held once.
    std::vector<WalkFrame> files;
    auto err = walk_imports(
        main_path, import_folders, false, [](WalkFrame&) { return true; },
        [&](WalkFrame&& f, bool) { files.push_back(std::move(f)); });
    if (err)
        return std::move(*err);
    std::vector<std::string> pieces;
    for (WalkFrame& f : files) {
        if (!no_directives)
            pieces.push_back(
                fmt::format("{} \"{}\"\n", &f == &files.back() ? "#file" : "#imported", f.path));
        const bool needs_line_end = f.text.empty() || f.text.back() != '\n';
        if (!f.text.empty())
            pieces.push_back(std::move(f.text));
        if (needs_line_end)
            pieces.emplace_back("\n");
    }
    return pieces;
}

std::variant<std::string, FileError> flatten_source(const std::string& main_path,
                                                    std::span<const std::string> import_folders,
                                                    bool no_directives) {
    auto pieces = flatten_source_pieces(main_path, import_folders, no_directives);
    if (auto* err = std::get_if<FileError>(&pieces))
        return std::move(*err);
    std::size_t size = 0;
    for (const std::string& piece : std::get<std::vector<std::string>>(pieces))
        size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::string& piece : std::get<std::vector<std::string>>(pieces)) {
        out += piece;
        piece = std::string(); // the copy in `out` is the one kept
    }
    return out;
}

} // namespace corvane::frontend::syntax
