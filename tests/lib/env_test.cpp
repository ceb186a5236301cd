// The one reading rule of environment variables: valid UTF-8 text or absent, switches (off only
// when absent or "0"), exact texts and numbers with an optional "+"; records of variables and the
// process's own.
#include "lib/env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::lib {
namespace {

TEST(Env, TextRules) {
    struct Row {
        const char* raw;
        bool text; // env_text_of
        bool on;   // env_switch_of
    };
    for (const Row& r : {Row{nullptr, false, false}, Row{"", true, true}, Row{"1", true, true},
                         Row{"0", true, false}, Row{"00", true, true}, Row{"0 ", true, true},
                         Row{"1 ", true, true}, Row{" 1", true, true}, Row{"01", true, true},
                         Row{"true", true, true}, Row{"false", true, true},
                         Row{"\xff", false, false}, Row{"1\xC3", false, false}}) {
        const std::string name = r.raw ? r.raw : "(absent)";
        EXPECT_EQ(env_text_of(r.raw).has_value(), r.text) << name;
        EXPECT_EQ(env_switch_of(r.raw), r.on) << name;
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

// A record answers as the environment does: the first entry of a name, raw bytes kept for the
// rules to judge; its text entries are valid text.
TEST(Env, Record) {
    const EnvRecord record(
        {{"CRV_NUMBER", "+42"}, {"CRV_BAD", "a\xC3("}, {"CRV_NUMBER", "7"}, {"EMPTY", ""}});
    EXPECT_EQ(env_number_of(record.raw("CRV_NUMBER")), 42u);
    EXPECT_FALSE(env_switch_of(record.raw("CRV_BAD")));
    EXPECT_TRUE(env_switch_of(record.raw("EMPTY")));
    EXPECT_EQ(record.raw("CRV_ABSENT"), nullptr);
    EXPECT_EQ(record.raw("CRV_NUMBE"), nullptr);
    const std::vector<std::pair<std::string, std::string>> text = {
        {"CRV_NUMBER", "+42"}, {"CRV_BAD", "a\xEF\xBF\xBD("}, {"CRV_NUMBER", "7"}, {"EMPTY", ""}};
    EXPECT_EQ(record.text_entries(), text);
    EXPECT_EQ(EnvRecord{}.raw("PATH"), nullptr);
}

// The process's environment as the kernel handed it to this process (nothing here changes it).
TEST(Env, ProcessEnvironmentIsTheInitialOne) {
    std::ifstream in("/proc/self/environ", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::pair<std::string, std::string>> expected;
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string entry = all.substr(start, end - start);
        if (const std::size_t eq = entry.find('='); eq != std::string::npos)
            expected.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        start = end + 1;
    }
    EXPECT_EQ(process_environment().entries(), expected);
}

} // namespace
} // namespace corvane::lib
