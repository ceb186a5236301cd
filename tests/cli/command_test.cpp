// The glue's building blocks: the strict unsigned parse, UTF-8 validity, suggestions, and the
// typed access to parse results.
#include "cli/detail/command.h"

#include <CLI/CLI.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {
namespace {

// The reason pointer is left out here, so this also covers calls that want only the value.
TEST(ParseUnsigned, AcceptsDecimalDigitsWithOptionalPlus) {
    struct Case {
        const char* text;
        std::uint64_t value;
    };
    // A leading zero does not switch to octal: "010" is 10, not 8. The largest value, 2^64 - 1,
    // must also pass with a plus sign, so a limit on text length alone could not detect overflow.
    const Case cases[] = {
        {"0", 0},
        {"+8", 8},
        {"010", 10},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"+18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::parse_unsigned(c.text), std::optional<std::uint64_t>(c.value)) << c.text;
    }
}

TEST(ParseUnsigned, RefusesEverythingElseWithAReason) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // A lone "+" counts as a bad digit, not as empty input. 18446744073709551616 is one above the
    // largest value. In the last case the digits before the "x" already overflow, yet the bad
    // digit must be the reported reason, so the parser cannot settle on overflow before it has
    // seen the rest of the text.
    const Case cases[] = {
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"0x10", "invalid digit found in string"},
        {"1.5", "invalid digit found in string"},
        {" 1", "invalid digit found in string"},
        {"1 ", "invalid digit found in string"},
        {"++1", "invalid digit found in string"},
        {"18446744073709551616", "number too large to fit in target type"},
        {"99999999999999999999999", "number too large to fit in target type"},
        {"99999999999999999999x", "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(detail::parse_unsigned(c.text, &reason), std::nullopt) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
    }
}

// By the standard Jaro formula "simulat" against "simulate" scores (7/7 + 7/8 + 1) / 3, about
// 0.96, and "Parse" against "parse" (4/5 + 4/5 + 1) / 3, about 0.87, because case counts as a
// difference. The threshold has to stay below such scores, while "zzz" must find nothing.
TEST(Suggest, PicksTheMostSimilarNameAboveTheThreshold) {
    const std::vector<std::string> names = {"anonymize", "parse", "lts", "lts-walk", "simulate"};
    EXPECT_EQ(detail::suggest("simulat", names), std::optional<std::string>("simulate"));
    EXPECT_EQ(detail::suggest("lts_walk", names), std::optional<std::string>("lts-walk"));
    EXPECT_EQ(detail::suggest("Parse", names), std::optional<std::string>("parse"));
    EXPECT_EQ(detail::suggest("zzz", names), std::nullopt);
    EXPECT_DOUBLE_EQ(detail::jaro_similarity("abc", "abc"), 1.0);
    EXPECT_DOUBLE_EQ(detail::jaro_similarity("abc", "xyz"), 0.0);
}

// A description with one argument of each kind, parsed and read back.
struct Fixture {
    // Declared anew in each test through its own fixture, so no parse result carries over from one
    // test to another.
    detail::Command cmd{"tool"};
    Fixture() {
        cmd.positional("path", "PATH", "path", true);
        cmd.value("name", "-n,--name", "NAME", "name", detail::ValueType::Text);
        cmd.value("size", "--size", "N", "size", detail::ValueType::Unsigned);
        cmd.repeatable("dirs", "-I", "DIR", "dirs", detail::ValueType::Path);
        cmd.flag("quick", "--quick", "quick");
        cmd.counter("loud", "-l", "loud");
    }
};

TEST(Matches, ReadsEveryKindByIdAfterAParse) {
    Fixture f;
    // The first element is the program name, and nullopt means the parse succeeded; without that
    // the reads below would mean nothing. "-I a" and "-Ib" cover the separate and the attached
    // value, and "-lll" counts as three uses.
    ASSERT_EQ(detail::run_parser(
                  f.cmd, {"tool", "p", "--size", "+4", "-I", "a", "-Ib", "-lll", "--quick"}),
              std::nullopt);
    detail::Matches m(f.cmd);
    EXPECT_EQ(m.text("path"), "p");
    EXPECT_EQ(m.optional_text("name"), std::nullopt);
    EXPECT_EQ(m.optional_unsigned("size"), std::optional<std::uint64_t>(4));
    // Repeated values keep their command-line order.
    EXPECT_EQ(m.paths("dirs"), (std::vector<std::filesystem::path>{"a", "b"}));
    EXPECT_TRUE(m.flag("quick"));
    EXPECT_EQ(m.count("loud"), 3);
    EXPECT_TRUE(m.given("size"));
    EXPECT_FALSE(m.given("name"));
    EXPECT_EQ(m.subcommand(), std::nullopt);
}

// An id that was never declared throws an exception the caller can catch, unlike a read with the
// wrong type, which ends the process.
TEST(Matches, AFlagWithoutEntryIsTheMissingRequiredArgumentError) {
    Fixture f;
    ASSERT_EQ(detail::run_parser(f.cmd, {"tool", "p"}), std::nullopt);
    EXPECT_THROW((void)detail::Matches(f.cmd).flag("no_such_flag"), CLI::RequiredError);
}

// EXPECT_EXIT runs each read in a child process, so exit code 101 does not end the test program,
// and matches the message against the child's stderr.
TEST(MatchesDeathTest, ReadingAnIdWithAnotherTypeIsAnInternalError) {
    Fixture f;
    ASSERT_EQ(detail::run_parser(f.cmd, {"tool", "p", "--size", "4"}), std::nullopt);
    EXPECT_EXIT((void)detail::Matches(f.cmd).optional_text("size"), testing::ExitedWithCode(101),
                "Mismatch between definition and access of `size`");
    // `dirs` was not passed, so the mismatch is found from the declaration and not from a value.
    // Its values are paths too, but a repeatable option cannot be read as a single one.
    EXPECT_EXIT((void)detail::Matches(f.cmd).optional_path("dirs"), testing::ExitedWithCode(101),
                "Mismatch between definition and access of `dirs`");
}

} // namespace
} // namespace corvane::cli
