#pragma once
// Golden files for the in-process dump tests: a dump must equal its file byte for byte. Every
// golden says where it came from, in its folder's DERIVATION.md (worked out by hand from the
// rules) or RECORDED.md (recorded from the program, then checked by hand; it says what was
// checked), each under a heading line "## NAME" naming the golden's file. With the update switch
// on (UPDATE_GOLDEN=1, read by the caller from an environment record) a recorded golden is
// rewritten from the actual dump; a derived one is compared as usual, never rewritten, and named
// on standard error (tests/lib/golden_provenance.sh checks the folders).
#include "lib/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// Whether the manifest `name` (DERIVATION.md or RECORDED.md) beside `golden` holds the golden's
// heading line.
inline bool golden_listed_in(const std::filesystem::path& golden, const char* name) {
    const std::string heading = "## " + golden.filename().string();
    std::istringstream lines(read_text(golden.parent_path() / name));
    for (std::string line; std::getline(lines, line);)
        if (line == heading)
            return true;
    return false;
}

// The golden's path as the tree names it, for messages.
inline std::string golden_name(const std::filesystem::path& golden) {
    return std::filesystem::path(golden).lexically_relative(CORVANE_SOURCE_DIR).string();
}

// The developer's switch as `env` holds it: on only for exactly "1".
inline bool update_golden_of(const lib::EnvRecord& env) {
    const std::optional<std::string_view> text = lib::env_text_of(env.raw("UPDATE_GOLDEN"));
    return text && *text == "1";
}

// The test program's own record, read once and handed to every expect_golden; one definition,
// as golden tests' files may share a batch compile.
inline const bool update_goldens = update_golden_of(lib::process_environment());

inline void expect_golden(const std::filesystem::path& golden, const std::string& actual,
                          bool update) {
    // The provenance check reads .txt goldens only.
    if (golden.extension() != ".txt")
        ADD_FAILURE() << golden_name(golden) << ": a golden is a .txt file";
    const bool derived = golden_listed_in(golden, "DERIVATION.md");
    const bool recorded = golden_listed_in(golden, "RECORDED.md");
    if (derived == recorded)
        ADD_FAILURE() << golden_name(golden)
                      << (derived ? ": listed in both DERIVATION.md and RECORDED.md"
                                  : ": neither DERIVATION.md nor RECORDED.md says where it "
                                    "came from");
    // Only a recorded golden is refreshed: a difference from a derived one is a fault to look into.
    if (update) {
        if (recorded && !derived) {
            std::ofstream(golden, std::ios::binary) << actual;
            return;
        }
        std::cerr << "--- UPDATE_GOLDEN: " << (derived ? "derived golden" : "golden without source")
                  << " left as it is: " << golden_name(golden) << '\n';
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
