#pragma once
// Golden files for the in-process dump tests: a dump must equal its file byte for byte, and
// UPDATE_GOLDEN=1 rewrites the file instead (review every rewritten golden by eye).
#include "lib/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

// A path under the source tree. Built with std::filesystem rather than string concatenation:
// g++ 12 reports a false array-bounds fault on `std::string(MACRO) + "/" + ...` for some lengths
// of the macro, so the warning would depend on where the tree is checked out.
inline std::string source_path(std::string_view relative) {
    return (std::filesystem::path(CORVANE_SOURCE_DIR) / relative).string();
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void expect_golden(const std::filesystem::path& golden, const std::string& actual) {
    // The developer's switch, read through the program's one reader of the environment.
    if (lib::env_exactly_of(lib::process_environment().raw("UPDATE_GOLDEN"), "1")) {
        std::ofstream(golden, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(read_text(golden), actual) << golden;
}

// The names (without extension) of the .tvn fixtures in `dir`, sorted so that the cases come
// in the same order on every file system.
inline std::vector<std::string> model_fixtures(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".tvn")
            out.push_back(e.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

// `text` as a test name: every character GoogleTest refuses in a name becomes '_'.
inline std::string test_name_of(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

} // namespace corvane::test
