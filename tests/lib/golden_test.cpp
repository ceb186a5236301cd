// The golden helper of the dump tests: the update switch (UPDATE_GOLDEN=1 in the caller's
// environment record) refreshes only a golden its folder lists as recorded; a derived one, or one
// whose folder says nothing of it, is compared as usual and named on standard error; a golden
// listed nowhere, or in both lists, fails.
#include "lib/golden.h"
#include "lib/test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace corvane::test {
namespace {

void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A folder with one golden of each source.
class Golden : public ::testing::Test {
  protected:
    void SetUp() override {
        write(dir.path() / "derived.txt", "by hand\n");
        write(dir.path() / "recorded.txt", "from the run\n");
        write(dir.path() / "nowhere.txt", "nobody's\n");
        write(dir.path() / "both.txt", "twice\n");
        write(dir.path() / "DERIVATION.md",
              "# intro\n\n## derived.txt\nthe rule\n## both.txt\nthe rule\n");
        write(dir.path() / "RECORDED.md",
              "# intro\n\n## recorded.txt\nchecked\n## both.txt\nchecked\n");
    }
    std::filesystem::path at(const char* name) const { return dir.path() / name; }
    TempDir dir;
};

TEST_F(Golden, ComparesEveryListedGolden) {
    expect_golden(at("derived.txt"), "by hand\n", false);
    expect_golden(at("recorded.txt"), "from the run\n", false);
    EXPECT_NONFATAL_FAILURE(expect_golden(at("derived.txt"), "other\n", false), "by hand");
    EXPECT_NONFATAL_FAILURE(expect_golden(at("recorded.txt"), "other\n", false), "from the run");
    EXPECT_EQ(read_text(at("recorded.txt")), "from the run\n");
}

// A golden of another suffix is one the provenance check would not read.
TEST_F(Golden, AGoldenIsATextFile) {
    write(at("listed.aut"), "des (0,0,1)\n");
    write(at("DERIVATION.md"), "## listed.aut\nthe rule\n");
    EXPECT_NONFATAL_FAILURE(expect_golden(at("listed.aut"), "des (0,0,1)\n", false),
                            "listed.aut: a golden is a .txt file");
}

TEST_F(Golden, AGoldenListedNowhereOrTwiceFails) {
    EXPECT_NONFATAL_FAILURE(expect_golden(at("nowhere.txt"), "nobody's\n", false),
                            "nowhere.txt: neither DERIVATION.md nor RECORDED.md");
    EXPECT_NONFATAL_FAILURE(expect_golden(at("both.txt"), "twice\n", false),
                            "both.txt: listed in both DERIVATION.md and RECORDED.md");
}

TEST_F(Golden, UpdateRewritesOnlyARecordedGolden) {
    expect_golden(at("recorded.txt"), "fresh\n", true);
    EXPECT_EQ(read_text(at("recorded.txt")), "fresh\n");

    ::testing::internal::CaptureStderr();
    EXPECT_NONFATAL_FAILURE(expect_golden(at("derived.txt"), "fresh\n", true), "by hand");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(at("derived.txt")), "by hand\n");
    EXPECT_NE(err.find("--- UPDATE_GOLDEN: derived golden left as it is: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("derived.txt\n"), std::string::npos) << err;

    ::testing::internal::CaptureStderr();
    EXPECT_NONFATAL_FAILURE(expect_golden(at("nowhere.txt"), "nobody's\n", true), "neither");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "--- UPDATE_GOLDEN: golden without source left as it is: "),
              std::string::npos);
    EXPECT_EQ(read_text(at("nowhere.txt")), "nobody's\n");
}

// The switch as an environment record holds it: only exactly "1" turns the refresh on.
TEST(GoldenSwitch, OnlyExactlyOneTurnsItOn) {
    const struct {
        const char* value; // null: absent
        bool on;
    } cases[] = {{"1", true},  {nullptr, false}, {"yes", false}, {"", false},
                 {"0", false}, {" 1", false},    {"1\n", false}, {"\xff", false}};
    for (const auto& c : cases) {
        lib::EnvRecord env;
        if (c.value)
            env = lib::EnvRecord({{"OTHER", "1"}, {"UPDATE_GOLDEN", c.value}});
        EXPECT_EQ(update_golden_of(env), c.on) << (c.value ? c.value : "absent");
    }
    EXPECT_TRUE(update_golden_of(lib::EnvRecord({{"UPDATE_GOLDEN", "1"}, {"UPDATE_GOLDEN", "0"}})))
        << "the first entry of a name counts";
}

} // namespace
} // namespace corvane::test
