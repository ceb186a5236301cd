// The "(state ...)" entry of a system trail read with the stricter syntax of a trail entry:
// parentheses stand alone, Unicode white space separates atoms, quotes and dots are atoms, and
// an incomplete value reads as nothing.
#include "replay/sexpr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::replay {
namespace {

// A value as "[a [b c]]"; none when nothing was read.
std::optional<std::string> trail_entry_shape(const std::string& text) {
    SexprReader reader;
    const SexprNode* node = reader.read_trail_entry(text);
    if (!node)
        return std::nullopt;
    std::string out;
    const auto shape = [&](const auto& self, const SexprNode& n) -> void {
        if (n.kind != SExpr::Kind::List) {
            out += n.text;
            return;
        }
        out += '[';
        bool first = true;
        for (const SexprNode& e : reader.elements(n)) {
            if (!first)
                out += ' ';
            first = false;
            self(self, e);
        }
        out += ']';
    };
    shape(shape, *node);
    return out;
}

TEST(TrailEntrySexpr, Cases) {
    struct Case {
        std::string text;
        std::optional<std::string> shape;
    };
    const Case cases[] = {
        {"(a (b c))", "[a [b c]]"},
        {"()", "[]"},
        {"(", std::nullopt},
        {"(a", std::nullopt},
        {")", std::nullopt},
        {"a b", "a"},
        {"(a))", "[a]"},
        {"((a", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        // A dotted pair is a list of three atoms; quotes and strings are atoms like any other.
        {"  (state ((sut a)(x . 1)))\t", "[state [[sut a] [x . 1]]]"},
        {"(\"a b\" 'c)", "[\"a b\" 'c]"},
        // A no-break space ends an atom like a blank; other characters, and bytes that start no
        // character, extend it.
        {"(a\u00a0b\u00e9c)", "[a b\u00e9c]"},
        {"(a\xff b)", "[a\xff b]"},
        {"(x(y)z)", "[x [y] z]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trail_entry_shape(c.text), c.shape) << c.text;
}

TEST(TrailEntrySexpr, NestingIsCapped) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '(') + std::string(depth, ')');
    };
    EXPECT_TRUE(trail_entry_shape(nested(kMaxSexprDepth)));
    EXPECT_FALSE(trail_entry_shape(nested(kMaxSexprDepth + 1)));
    EXPECT_FALSE(trail_entry_shape(nested(200000)));
}

} // namespace
} // namespace corvane::replay
