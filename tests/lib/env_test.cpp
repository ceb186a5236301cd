// The one reading rule of environment variables: valid UTF-8 text or absent, switches, exact
// texts and numbers with an optional "+".
#include "lib/env.h"

#include "lib/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace corvane::lib {
namespace {

TEST(Env, TextRules) {
    struct Row {
        const char* raw;
        bool set;       // env_set_of
        bool exactly_1; // env_exactly_of(raw, "1")
    };
    for (const Row& r : {Row{nullptr, false, false}, Row{"", true, false}, Row{"1", true, true},
                         Row{"1 ", true, false}, Row{" 1", true, false}, Row{"01", true, false},
                         Row{"true", true, false}, Row{"\xff", false, false},
                         Row{"1\xC3", false, false}}) {
        const std::string name = r.raw ? r.raw : "(absent)";
        EXPECT_EQ(env_set_of(r.raw), r.set) << name;
        EXPECT_EQ(env_text_of(r.raw).has_value(), r.set) << name;
        EXPECT_EQ(env_exactly_of(r.raw, "1"), r.exactly_1) << name;
    }
    EXPECT_EQ(env_text_of("a=b"), std::optional<std::string_view>("a=b"));
}

TEST(Env, Numbers) {
    struct Row {
        const char* raw;
        std::optional<std::uint64_t> value;
    };
    for (const Row& r : {Row{"7", 7}, Row{"+12", 12}, Row{"0", 0}, Row{"007", 7}, Row{"", {}},
                         Row{"+", {}}, Row{"++1", {}}, Row{"x1", {}}, Row{" 1", {}},
                         Row{"1 ", {}}, Row{"-1", {}}, Row{"1.5", {}}, Row{"\xff", {}},
                         Row{nullptr, {}},
                         Row{"18446744073709551615", 18446744073709551615ULL},
                         Row{"18446744073709551616", {}}, Row{"99999999999999999999", {}}})
        EXPECT_EQ(env_number_of(r.raw), r.value) << (r.raw ? r.raw : "(absent)");
}

// The process's own environment goes through the same rules; env_entries makes every name and
// value valid text.
TEST(Env, ProcessEnvironment) {
    test::ScopedEnv env;
    env.set("CRV_ENV_TEST_NUMBER", "+42");
    env.set("CRV_ENV_TEST_BAD", "a\xC3(");
    env.unset("CRV_ENV_TEST_ABSENT");
    EXPECT_EQ(env_number("CRV_ENV_TEST_NUMBER"), 42u);
    EXPECT_TRUE(env_exactly("CRV_ENV_TEST_NUMBER", "+42"));
    EXPECT_FALSE(env_set("CRV_ENV_TEST_BAD"));
    EXPECT_FALSE(env_set("CRV_ENV_TEST_ABSENT"));
    EXPECT_EQ(env_text("CRV_ENV_TEST_ABSENT"), std::nullopt);
    const auto entries = env_entries();
    auto value_of = [&](std::string_view name) -> std::optional<std::string> {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const auto& e) { return e.first == name; });
        return it == entries.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(value_of("CRV_ENV_TEST_BAD"), "a\xEF\xBF\xBD(");
    EXPECT_EQ(value_of("CRV_ENV_TEST_NUMBER"), "+42");
    EXPECT_EQ(value_of("CRV_ENV_TEST_ABSENT"), std::nullopt);
}

} // namespace
} // namespace corvane::lib
