#include "lib/utf8.h"

#include <gtest/gtest.h>

namespace corvane::lib {
namespace {

TEST(Utf8, ValidAndInvalidTexts) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("\u2014 \u00a7 \U0001F600"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));             // cut short
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));         // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));     // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80")); // above U+10FFFF
}

// ASCII is checked a word at a time: faults right after, across and inside a word still count.
TEST(Utf8, FaultsAroundAsciiWords) {
    EXPECT_TRUE(is_valid_utf8("01234567\u00e9"));
    EXPECT_TRUE(is_valid_utf8("0123456\u00e9abcdefgh"));
    EXPECT_TRUE(is_valid_utf8("0123456789abcdef\U0001F600"));
    EXPECT_FALSE(is_valid_utf8("01234567\xff"));
    EXPECT_FALSE(is_valid_utf8("0123456\xc3")); // cut short at the word's end
    EXPECT_FALSE(is_valid_utf8("0123456\xc3"
                               "abcdefgh"));               // cut short inside a word
    EXPECT_FALSE(is_valid_utf8("01234567abcdefg\x80xyz")); // lone continuation byte
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << unsigned(c);
    }
    for (char32_t c : {0x00, 0x08, 0x1C, 0x41, 0x180E, 0x200B, 0xFEFF, 0x110000}) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << unsigned(c);
    }
}

TEST(Utf8, LossyDecodingReplacesEachBadByte) {
    EXPECT_EQ(decode_utf8_lossy("a\xff\xc3"
                                "b\u00e9"),
              (std::vector<char32_t>{U'a', 0xFFFD, 0xFFFD, U'b', 0xE9}));
}

TEST(Utf8, TrimmingTakesUnicodeWhiteSpaceFromBothEnds) {
    EXPECT_EQ(trim_white_space("\u3000 \t a b\u00a0\u2029"), "a b");
    EXPECT_EQ(trim_white_space_start("\u2003x "), "x ");
    EXPECT_EQ(trim_white_space(" \u00a0 "), "");
    EXPECT_EQ(trim_white_space("\u00e9"), "\u00e9");
    EXPECT_EQ(trim_white_space_end(" x\u2003\r\n "), " x");
    // A broken sequence at the end is text, not white space.
    EXPECT_EQ(trim_white_space_end("x \xe2\x80"), "x \xe2\x80");
    EXPECT_EQ(trim_white_space_end("\x80 "), "\x80");
}

} // namespace
} // namespace corvane::lib
