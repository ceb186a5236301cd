// Complete grammar error texts, byte for byte: where the furthest-failure tracking puts the
// caret and which rules it names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/syntax/parser.h"

namespace corvane::frontend {
namespace {

// Feeds model texts to syntax::parse_model and compares what comes back with values written out in
// full. A Golden row holds a label, the input and the exact message expected; the two table tests
// walk their rows, require a refusal and compare the whole string, so the label matters only in
// the output of a failing row. The expected messages share one shape: place, source line, caret
// line and reason, with no line feed at the end. The remaining tests take the accepted ends of the
// integer range and texts nested so deeply that the parser must refuse them.
struct Golden {
    const char* name;
    std::string text;
    std::string error;
};

TEST(GrammarErrorText, Golden) {
    // The caret line has one blank fewer than the column. In the first row the closing parenthesis
    // is character 13 of its line, so 12 blanks precede the caret. In the row with the dollar
    // literal the semicolon is character 19 but byte 22, because two characters before it take two
    // and three bytes. In both arrow rows the column is 17: once it is the blank before the arrow,
    // once the arrow itself.
    const std::vector<Golden> cases = {
        {"missing semicolon after event: caret at the empty parameter list",
         "interface I {\n  in void e()\n}\n",
         "m.tvn:2:13: error\n  in void e()\n            ^\n            expected param"},
        {"crlf file reads like lf", "interface I {\r\n  in void e()\r\n}\r\n",
         "m.tvn:2:13: error\n  in void e()\n            ^\n            expected param"},
        {"missing semicolon after enum: whole file expected", "enum E { A, B }",
         "m.tvn:1:1: error\nenum E { A, B }\n^\nexpected file"},
        {"missing semicolon after port: names the type keyword", "component C { provides I p }",
         "m.tvn:1:24: error\ncomponent C { provides I p }\n                       ^\n"
         "                       expected type_keyword"},
        {"missing semicolon after assignment", "void f() { x = 1 }",
         "m.tvn:1:18: error\nvoid f() { x = 1 }\n                 ^\n"
         "                 expected binary_op"},
        {"columns count characters, not bytes", "void f() = $\xC3\xA4\xE2\x82\xAC$ + ;",
         "m.tvn:1:19: error\nvoid f() = $\xC3\xA4\xE2\x82\xAC$ + ;\n                  ^\n"
         "                  expected unary_expr"},
        {"a tab is one column", "\tvoid f() = +;",
         "m.tvn:1:13: error\n\tvoid f() = +;\n            ^\n            expected unary_expr"},
        {"arrow after a blank moves the caret left", "void f() { x = a <-1; }",
         "m.tvn:1:17: error\nvoid f() { x = a <-1; }\n                ^\n"
         "                `comma' expected"},
        {"arrow without blank stays", "void f() { x = a<-1; }",
         "m.tvn:1:17: error\nvoid f() { x = a<-1; }\n                ^\n"
         "                `comma' expected"},
        {"unterminated block comment fails at its slash", "component C {} /* open",
         "m.tvn:1:16: error\ncomponent C {} /* open\n               ^\n"
         "               expected EOI, import_stmt, top_level_decl, or dollar_literal"},
        {"error at the first column has no indentation", "component C {}\nx",
         "m.tvn:2:2: error\nx\n ^\n expected identifier"},
        {"error at the end of a text with a final line end", "void f() = a +\n",
         "m.tvn:1:15: error\nvoid f() = a +\n              ^\n              expected unary_expr"},
        {"flattened text: the flattened file's own line",
         "#file \"a.tvn\"\nvoid f() = 1;\n#imported \"b.tvn\"\nvoid g() = ;",
         "m.tvn:4:12: error\nvoid g() = ;\n           ^\n           expected unary_expr"},
        {"bad trigger parameter list", "component C { behavior { on p.e(a <- b c): s; } }",
         "m.tvn:1:26: error\ncomponent C { behavior { on p.e(a <- b c): s; } }\n"
         "                         ^\n                         expected comp_behavior_member"},
        {"integer literal beyond 64 bits", "void f() = 9223372036854775808;",
         "m.tvn:1:12: error\nvoid f() = 9223372036854775808;\n           ^\n"
         "           integer literal out of range"},
        {"subrange bound beyond 64 bits", "subint S {-9223372036854775809..0};",
         "m.tvn:1:11: error\nsubint S {-9223372036854775809..0};\n          ^\n"
         "          integer literal out of range"},
        // Declarations are built while the grammar still runs: the grammar's verdict on the
        // whole text comes first, and of two build errors the first in the text.
        {"a grammar error after a build error wins",
         "void f() = 9223372036854775808;\nvoid g() = ;",
         "m.tvn:2:12: error\nvoid g() = ;\n           ^\n           expected unary_expr"},
        {"the first of two build errors",
         "void f() = 1;\nvoid g() = 9223372036854775808;\n"
         "void h() = 9223372036854775809;",
         "m.tvn:2:12: error\nvoid g() = 9223372036854775808;\n           ^\n"
         "           integer literal out of range"},
        {"a build error inside a namespace",
         "namespace n { void f() = 1; void g() = 99999999999999999999; }",
         "m.tvn:1:40: error\nnamespace n { void f() = 1; void g() = 99999999999999999999; }\n"
         "                                       ^\n"
         "                                       integer literal out of range"},
    };
    for (const Golden& c : cases) {
        const syntax::ParseResult r = syntax::parse_model(c.text, "m.tvn");
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
        // row that differs.
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

// A line longer than 160 characters is shown as 160 of them around the caret (80 before it),
// each cut end marked "...": a file of one huge line must not give a message as large.
TEST(GrammarErrorText, LongLinesAreCutAroundTheCaret) {
    const std::string expected_file = "expected EOI, import_stmt, top_level_decl, or dollar_literal";
    const std::string xs(1'000'000, 'x');
    // The caret's indentation counts the three dots. In the second row 14 + 190 characters precede
    // the slash, hence column 205; 80 of them are kept, so the caret stands after 3 + 80 = 83
    // blanks, and the slash, the star, a blank and 77 x fill the other 80. In the first row only
    // 15 characters precede the caret, so nothing is cut there and the end gets the rest: 18 + 142
    // = 160. The last row has exactly 160 and must stay without dots.
    const std::vector<Golden> cases = {
        {"an unclosed comment near the start: the end is cut",
         "component C {} /* " + xs,
         "m.tvn:1:16: error\ncomponent C {} /* " + std::string(142, 'x') + "...\n" +
             std::string(15, ' ') + "^\n" + std::string(15, ' ') + expected_file},
        {"an unclosed comment far in: both ends are cut",
         "component C {}" + std::string(190, ' ') + "/* " + xs,
         "m.tvn:1:205: error\n..." + std::string(80, ' ') + "/* " + std::string(77, 'x') +
             "...\n" + std::string(83, ' ') + "^\n" + std::string(83, ' ') + expected_file},
        {"a failure at the end of a long line: only the start is cut",
         "void f() = " + [] {
             std::string sum;
             // 11 + 49 * 4 + 3 = 210 characters, so the failure at the end of the text is at
             // column 211.
             for (int i = 0; i < 49; ++i)
                 sum += "a + ";
             return sum;
         }() + "a +",
         "m.tvn:1:211: error\n... " + [] {
             std::string sum;
             // The 80 characters kept start inside a repetition, at its last blank: 1 + 19 * 4 + 3
             // = 80. That blank is the one after the dots.
             for (int i = 0; i < 19; ++i)
                 sum += "a + ";
             return sum;
         }() + "a +\n" + std::string(83, ' ') + "^\n" + std::string(83, ' ') +
             "expected unary_expr"},
        {"160 characters are shown whole",
         "component C {} /* " + std::string(142, 'x'),
         "m.tvn:1:16: error\ncomponent C {} /* " + std::string(142, 'x') + "\n" +
             std::string(15, ' ') + "^\n" + std::string(15, ' ') + expected_file},
    };
    for (const Golden& c : cases) {
        const syntax::ParseResult r = syntax::parse_model(c.text, "m.tvn");
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

TEST(GrammarErrorText, ExtremeIntegersAreKept) {
    // The low bound fits only together with its sign: the same digits without the minus are
    // refused as out of range in the table above.
    const syntax::ParseResult r = syntax::parse_model(
        "subint S {-9223372036854775808..9223372036854775807};\nvoid f() = 9223372036854775807;",
        "m.tvn");
    // ASSERT, because the next line indexes the declarations, which a failed parse need not have
    // filled.
    ASSERT_TRUE(r.ok) << r.error;
    const auto& s = r.file.decls[0].as<syntax::SubintDecl>();
    EXPECT_EQ(s.low, INT64_MIN);
    EXPECT_EQ(s.high, INT64_MAX);
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    // The size is known beforehand, so the text is not reallocated while it grows.
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(GrammarErrorText, DeepNestingIsRefusedNotOverflowed) {
    // Each text drives a different construct 100000 levels deep: parentheses, blocks, unary
    // operators, guards and a chain of additions. The chain has no brackets at all, yet it must be
    // refused too.
    const std::vector<std::string> deep = {
        "void f() = " + repeat("(", 100000) + "x" + repeat(")", 100000) + ";",
        "void f() " + repeat("{", 100000) + repeat("}", 100000),
        "void f() = " + repeat("!", 100000) + "x;",
        "void f() { " + repeat("[a] ", 100000) + "x; }",
        "void f() = " + repeat("1 + ", 100000) + "x;",
    };
    for (const std::string& text : deep) {
        const syntax::ParseResult r = syntax::parse_model(text, "deep.tvn");
        ASSERT_FALSE(r.ok);
        // Four lines, ending with the message under the caret.
        EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 3);
        // The last line is cut out and looked for again behind a caret and a line feed, which
        // proves that the line before it ends with the caret, whatever the indentation.
        EXPECT_TRUE(r.error.ends_with("^\n" + r.error.substr(r.error.rfind('\n') + 1)));
        EXPECT_TRUE(r.error.ends_with("nesting too deep")) << r.error.substr(0, 40);
    }
    // Moderate nesting is fine.
    const syntax::ParseResult ok = syntax::parse_model(
        "void f() = " + repeat("(", 100) + "x" + repeat(")", 100) + ";", "m.tvn");
    EXPECT_TRUE(ok.ok) << ok.error;
}

} // namespace
} // namespace corvane::frontend
