// Tab completion of the interactive simulator.
#include "sim/detail/complete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::sim {
namespace {

TEST(SimComplete, WordBeforeTheCursor) {
    // "s.flip" stands in the list twice, and not next to each other, so the cases show that
    // completion keeps the list's order and does not merge equal entries.
    const std::vector<std::string> list = {"s.flip", "s.flop", "<defer>", "s.flip", "help", "quit"};
    struct Case {
        const char* what;
        std::string line;
        std::size_t cursor;
        std::size_t start;
        std::vector<std::string> want;
    };
    const std::string nbsp = "\u00a0";    // white space of two bytes
    const std::string ideo = "\u3000";    // white space of three bytes
    const std::string e_acute = "\u00e9"; // a letter of two bytes
    // Cursor and start are counted in bytes, not characters. In "x", a no-break space and "q", the
    // blank takes bytes 1 and 2, so the word starts at 3 and the cursor after "q" is 4. Only the
    // text between start and cursor is matched: "hezzz" with the cursor at 2 looks for "he" and
    // finds "help".
    const Case cases[] = {
        {"an empty line offers everything", "", 0, 0, list},
        {"right after a blank, everything", "x ", 2, 2, list},
        {"a prefix, duplicates kept in order", "s.fl", 4, 0, {"s.flip", "s.flop", "s.flip"}},
        {"a whole label still offers itself", "s.flip", 6, 0, {"s.flip", "s.flip"}},
        {"text after the cursor plays no part", "hezzz", 2, 0, {"help"}},
        {"nor does text after it extend the word", "s.flip", 3, 0, {"s.flip", "s.flop", "s.flip"}},
        {"the word starts after the last blank", "quit he", 7, 5, {"help"}},
        {"a tab is white space", "x\th", 3, 2, {"help"}},
        {"so is a no-break space", "x" + nbsp + "q", 4, 3, {"quit"}},
        {"and an ideographic space", ideo + "<d", 5, 3, {"<defer>"}},
        {"a letter of two bytes is no white space", e_acute + "h", 3, 0, {}},
        {"upper case does not match lower case", "HE", 2, 0, {}},
        {"a word longer than every candidate", "help!", 5, 0, {}},
        {"a cursor past the end counts as the end", "qu", 9, 0, {"quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const detail::Completion got = detail::complete_event(list, c.line, c.cursor);
        EXPECT_EQ(got.word_start, c.start);
        std::vector<std::string> shown;
        // A choice holds the text shown and the text put in; for events both must be the same
        // label, so comparing one of them with the wanted list is enough.
        for (const auto& [display, replacement] : got.choices) {
            EXPECT_EQ(display, replacement);
            shown.push_back(display);
        }
        EXPECT_EQ(shown, c.want);
    }
}

} // namespace
} // namespace corvane::sim
