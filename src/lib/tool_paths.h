#pragma once
// Where an external tool and a scratch folder are: the tool beside the running executable or
// along PATH, and the temporary folder named by TMPDIR. The command line reads both variables
// into `ToolEnvironment`; these take their values.
#include "lib/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::lib {

// PATH's and TMPDIR's values as the command line read them: absent when not set or not valid text.
struct ToolEnvironment {
    std::optional<std::string> search_path; // PATH
    std::optional<std::string> tmpdir;      // TMPDIR
    friend bool operator==(const ToolEnvironment&, const ToolEnvironment&) = default;
};

// A regular file (links followed) that this process may execute.
bool is_executable_file(const std::string& path);

// The first executable regular file `name` in the folders of `search_path` (a PATH value: folders
// separated by ":", an empty folder meaning the current one), as "folder/name".
std::optional<std::string> find_in_search_path(std::string_view name,
                                               std::string_view search_path);

// The folder of the running executable, links resolved; nothing when it cannot be told.
std::optional<std::string> executable_folder();

// `relative` below the executable's folder when that is an executable regular file, else `name`
// along `search_path` (PATH's value; absent: not looked for); nothing when neither exists.
std::optional<std::string> find_tool(std::string_view relative, std::string_view name,
                                     const std::optional<std::string>& search_path);

// The folder named by `tmpdir` (TMPDIR's value, null when absent) when it is valid text, not
// empty, and a folder this process may create files in; else the system's "/tmp". A relative
// folder is made absolute (taken from the current folder), so that no file in it handed to
// another program can read as an option.
std::string temp_folder_of(const char* tmpdir);

// A new folder only this user may enter, "{parent}/{prefix}XXXXXX" with the X's made unique;
// its path, or the system's error text.
Result<std::string> make_private_folder(const std::string& parent, std::string_view prefix);

} // namespace corvane::lib
