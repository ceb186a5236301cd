/*
 * Finds files by asking the file system directly through `stat` and `access`, so an answer holds
 * only for the moment of the call. The tool lookup tries a path beside the running executable
 * first and falls back to walking a search path, with one executable test behind both. The
 * scratch-folder half picks a parent folder and creates a unique folder in a given parent. Nothing
 * is kept between calls.
 */
#include "lib/tool_paths.h"

#include "lib/env.h"
#include "lib/os_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane::lib {

namespace {

constexpr std::string_view system_temp_folder = "/tmp";

// Creating an entry in a folder takes search permission as well as write permission, hence both
// bits.
bool is_writable_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

} // namespace

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // The regular-file test matters because `access` with X_OK also succeeds on a folder that may
    // be searched.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_in_search_path(std::string_view name,
                                               std::string_view search_path) {
    if (name.empty())
        return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search_path.find(':', start);
        // With name "x", "/bin::/opt/" gives "/bin/x", "./x" and "/opt/x" in turn. A trailing
        // colon leaves `start` at the end of the text, which `substr` accepts, and yields one last
        // empty folder.
        std::string_view folder = search_path.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (folder.empty())
            folder = ".";
        std::string candidate(folder);
        if (!candidate.ends_with('/'))
            candidate += '/';
        candidate += name;
        if (is_executable_file(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        start = colon + 1;
    }
}

std::optional<std::string> executable_folder() {
    std::error_code ec;
    // The error code overload keeps a system without this link from throwing; the caller gets
    // nothing instead.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path())
        return std::nullopt;
    return exe.parent_path().string();
}

std::optional<std::string> find_tool(std::string_view relative, std::string_view name,
                                     const std::optional<std::string>& search_path) {
    if (std::optional<std::string> folder = executable_folder()) {
        std::string beside = *folder;
        beside += '/';
        beside += relative;
        if (is_executable_file(beside))
            return beside;
    }
    if (!search_path)
        return std::nullopt;
    return find_in_search_path(name, *search_path);
}

std::string temp_folder_of(const char* tmpdir) {
    const std::optional<std::string_view> text = env_text_of(tmpdir);
    if (!text || text->empty() || !is_writable_folder(std::string(*text)))
        return std::string(system_temp_folder);
    const std::string folder(*text);
    if (folder.starts_with('/'))
        return folder;
    // Files in it are handed to other programs, which would read "-x/…" as an option.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    // The "./" keeps a leading "-" from coming first even when the current folder cannot be told.
    return ec ? "./" + folder : absolute.string();
}

Result<std::string> make_private_folder(const std::string& parent, std::string_view prefix) {
    std::string pattern = parent;
    if (!pattern.ends_with('/'))
        pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    // `mkdtemp` overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        return Error{os_error_text(errno), 1};
    return std::string(buffer.data());
}

} // namespace corvane::lib
