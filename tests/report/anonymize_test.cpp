// The anonymizer: names, keywords and kept forms, comments, string and data literals, directive
// lines, and that a second rewrite changes nothing.
#include "report/anonymize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace corvane::report {
namespace {

struct AnonymizeCase {
    const char* what;
    std::string in, want;
};

TEST(AnonymizeTest, LexicalCases) {
    const AnonymizeCase cases[] = {
        {"empty text", "", ""},
        {"one name everywhere", "a b a", "_0 _1 _0"},
        {"case matters", "Foo foo FOO", "_0 _1 _2"},
        {"keywords kept", "interface component on if else reply",
         "interface component on if else reply"},
        {"capitalised keyword replaced", "Interface interface", "_0 interface"},
        {"longer than a keyword", "inx ifs bool1", "_0 _1 _2"},
        {"all 33 keywords",
         "if in on out bool else enum true void defer false inout reply extern import return "
         "subint system illegal behavior blocking external injected optional provides requires "
         "behaviour component interface invariant namespace otherwise inevitable",
         "if in on out bool else enum true void defer false inout reply extern import return "
         "subint system illegal behavior blocking external injected optional provides requires "
         "behaviour component interface invariant namespace otherwise inevitable"},
        {"dotted name", "p.a.b", "_0._1._2"},
        {"numbers copied, letters after digits begin a name", "12 3x x", "12 3_0 _0"},
        // A kept name's number is never another name's: "a" would otherwise become "_0" too.
        {"underscore-digit form kept and not numbered", "_12 a _0", "_12 _1 _0"},
        {"kept numbers skipped wherever they stand", "_0 x _4 y z w v _04 u",
         "_0 _1 _4 _2 _3 _5 _6 _04 _7"},
        {"kept names beside ordinary ones stay distinct",
         "bool _4 = false; bool y = true; on p.e(): _4 = y;",
         "bool _4 = false; bool _0 = true; on _1._2(): _4 = _0;"},
        {"a kept number in a comment or string only skips it", "/* _0 */ a \"_1\" b",
         " _2 \"_1\" _3"},
        {"underscores only kept", "_ ___ a", "_ ___ _0"},
        {"double underscore and digits is a name", "__1 _1a", "_0 _1"},
        {"line comment keeps its line feed", "a // b c\nd", "_0 \n_1"},
        {"carriage return belongs to the line comment", "a //x\r\nb", "_0 \n_1"},
        {"line comment at the end", "a//", "_0"},
        {"block comment leaves nothing", "a /* b \n c */ d", "_0  _1"},
        {"block comment between names keeps them apart", "a/*x*/b", "_0 _1"},
        {"block comment between name and number", "a/*x*/1 1/*x*/a", "_0 1 1 _0"},
        {"two comments in a row between names", "a/*x*//*y*/b", "_0 _1"},
        {"block comment before punctuation", "a/*x*/.b", "_0._1"},
        {"block comment after punctuation", "(/*x*/b", "(_0"},
        {"slash star slash does not close", "a/*/ b */c", "_0 _1"},
        {"empty block comment", "a/**/;", "_0;"},
        {"unterminated block comment drops the rest", "a /* b c", "_0 "},
        {"lone slash copied", "a / b /", "_0 / _1 /"},
        {"string names replaced with the same table", "a \"a b\" b", "_0 \"_0 _1\" _1"},
        {"escaped quote stays inside", "\"a\\\"b\" c", "\"_0\\\"_1\" _2"},
        {"escaped letter is no name", "\"\\n x\"", "\"\\n _0\""},
        {"escaped backslash", "\"\\\\\" a", "\"\\\\\" _0"},
        {"comment markers inside a string", "\"a//b/*c*/\"", "\"_0//_1/*_2*/\""},
        {"unterminated string keeps the rest", "\"a // b", "\"_0 // _1"},
        {"backslash at the very end", "\"a\\", "\"_0\\"},
        {"data literal has no treatment of its own", "$x.y /*c*/ z$", "$_0._1  _2$"},
        // The directive words stay, so that the text still reads as flattened; the paths are
        // strings like any other.
        {"directive line", "#file \"src\\\\m.tvn\"\nm", "#file \"_0\\\\_1._2\"\n_1"},
        {"imported directive", "#imported \"/lib/a.tvn\"", "#imported \"/_0/_1._2\""},
        {"directive word only after a hash at a line's start",
         "file #file\n #file\n#files\n#imported\n\"\n#file\"", "_0 #_0\n #_0\n#_1\n#imported\n\"\n#_0\""},
        {"directive after a line comment", "a // c\n#file \"f\"", "_0 \n#file \"_1\""},
        {"non-ASCII copied", "\xC3\xA9t\xC3\xA9 \"\xE2\x82\xAC\" $\xC3\xBC$",
         "\xC3\xA9_0\xC3\xA9 \"\xE2\x82\xAC\" $\xC3\xBC$"},
        {"eleventh name", "a b c d e f g h i j k", "_0 _1 _2 _3 _4 _5 _6 _7 _8 _9 _10"},
    };
    for (const AnonymizeCase& c : cases) {
        EXPECT_EQ(anonymize_source(c.in), c.want) << c.what;
    }
}

// A second rewrite leaves the output unchanged: generated names and kept forms are never renamed,
// and no removed comment fuses two words.
TEST(AnonymizeTest, SecondRewriteChangesNothing) {
    const std::string alphabet = "ab_Z09 /*\"\\$#.\n\r";
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int len = static_cast<int>(rng() % 40);
        for (int i = 0; i < len; ++i) {
            text += alphabet[rng() % alphabet.size()];
        }
        const std::string once = anonymize_source(text);
        EXPECT_EQ(anonymize_source(once), once) << "input: " << text;
    }
}

TEST(AnonymizeTest, Model) {
    const std::string model = "// The alarm\n"
                              "interface IAlarm {\n"
                              "  in void arm(); /* set */ out void tripped();\n"
                              "  behaviour { enum S { Off, On }; S s = S.Off; }\n"
                              "}\n";
    EXPECT_EQ(anonymize_source(model), "\n"
                                       "interface _0 {\n"
                                       "  in void _1();  out void _2();\n"
                                       "  behaviour { enum _3 { _4, _5 }; _3 _6 = _3._4; }\n"
                                       "}\n");
}

// Handed over in pieces, the rewrite is the same text: also where a piece ends just before a
// removed comment that must keep two words apart, and when the taker refuses a piece.
TEST(AnonymizeTest, InPiecesTheSameText) {
    std::string text;
    for (int i = 0; text.size() < 400000; ++i) {
        text += "name" + std::to_string(i % 5000) + "/* c */x\"s\\\"q\" // end\n";
    }
    std::string joined;
    std::size_t pieces = 0;
    EXPECT_TRUE(anonymize_source(text, [&](std::string_view piece) {
        joined += piece;
        ++pieces;
        return true;
    }));
    EXPECT_EQ(joined, anonymize_source(text));
    EXPECT_GT(pieces, 3u);
    std::size_t taken = 0;
    EXPECT_FALSE(anonymize_source(text, [&](std::string_view) { return ++taken < 2; }));
    EXPECT_EQ(taken, 2u);
}

// Given as pieces, the rewrite is that of the joined text wherever the pieces are cut: across a
// comment, a string, an escape or a name, and with an unclosed comment; cuts next to a line feed
// are read in place, others joined first.
TEST(AnonymizeTest, PiecesRewriteAsTheirJoinedText) {
    const std::string texts[] = {
        "#imported \"/l/a b.tvn\"\nenum Level { Low }\n#file \"m.tvn\"\nLevel x = Level.Low\n",
        "a/*\nx\n*/b c/* y */\nd // e f\ng\n/* open\nh\n",
        "s = \"one\ntwo \\\n\\\"q\" r\n\"\nt\n",
        "w\n/\n*\n/ k1\n\n_7 __ if\n",
    };
    for (const std::string& text : texts) {
        const std::string want = anonymize_source(text);
        for (std::size_t i = 0; i <= text.size(); ++i) {
            for (std::size_t j = i; j <= text.size(); ++j) {
                const std::string_view whole = text;
                const std::string_view pieces[] = {whole.substr(0, i), whole.substr(i, j - i),
                                                   whole.substr(j)};
                std::string got;
                EXPECT_TRUE(anonymize_pieces(pieces, [&](std::string_view piece) {
                    got += piece;
                    return true;
                }));
                EXPECT_EQ(got, want) << text << " cut at " << i << " and " << j;
            }
        }
    }
}

} // namespace
} // namespace corvane::report
