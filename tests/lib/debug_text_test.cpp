// The quoted form of debug lines, case by case.
#include "lib/debug_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::lib {
namespace {

// Feeds UTF-8 text to the quoting functions and compares the result byte for byte with the
// expected literal. Each table row goes through debug_quoted, and two smaller tests cover
// appending to a string already begun and wrapping optional text.
struct QuoteCase {
    const char* what;
    // A std::string, as its length keeps the NUL that one row ends with.
    std::string text;
    std::string quoted;
};

TEST(DebugText, QuotesEachCharacterClassAsItsOwnForm) {
    using namespace std::string_literals;
    const QuoteCase cases[] = {
        {"plain label", "p.ev", R"("p.ev")"},
        {"empty", "", R"("")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"named controls", "\t\r\n"s + '\0', R"("\t\r\n\0")"},
        {"other controls in lowercase hex", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"combining mark after a letter", "e\u0301", R"("e\u{301}")"},
        {"combining mark at the start", "\u0301x", R"("\u{301}x")"},
        {"precomposed letter", "\u00e9", "\"\u00e9\""},
        {"format characters", "a\u200bb\u200dc", R"("a\u{200b}b\u{200d}c")"},
        {"line and paragraph separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
        {"private use", "\ue000", R"("\u{e000}")"},
        {"no-break space shows", "a\u00a0b", "\"a\u00a0b\""},
        {"skin-tone modifier shows", "\U0001F44D\U0001F3FD", "\"\U0001F44D\U0001F3FD\""},
        {"invalid byte becomes the replacement character", "a\xff", "\"a\ufffd\""},
        {"C1 control", "\u0085", R"("\u{85}")"},
    };
    for (const QuoteCase& c : cases)
        EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.what;
}

// The five characters of next= must survive, with the quoted text following them.
TEST(DebugText, AppendsAfterExistingText) {
    std::string out = "next=";
    append_debug_quoted(out, "x\"");
    EXPECT_EQ(out, R"(next="x\"")");
}

TEST(DebugText, OptionalTextIsNoneOrSome) {
    EXPECT_EQ(debug_optional_quoted(std::nullopt), "None");
    EXPECT_EQ(debug_optional_quoted(std::string_view("a.b")), R"(Some("a.b"))");
    // Present but empty text stays distinct from None.
    EXPECT_EQ(debug_optional_quoted(std::string_view("")), R"(Some(""))");
}

} // namespace
} // namespace corvane::lib
