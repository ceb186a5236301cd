// The golden helper of the dump tests: UPDATE_GOLDEN=1 refreshes only a golden its folder lists
// as recorded; a derived one, or one whose folder says nothing of it, is compared as usual and
// named on standard error; a golden listed nowhere, or in both lists, fails.
#include "lib/golden.h"
#include "lib/test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvane::test {
namespace {

void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A folder with one golden of each source and the developer's switch as the test sets it.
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
    void TearDown() override { ::unsetenv("UPDATE_GOLDEN"); }
    std::filesystem::path at(const char* name) const { return dir.path() / name; }
    TempDir dir;
};

TEST_F(Golden, ComparesEveryListedGolden) {
    expect_golden(at("derived.txt"), "by hand\n");
    expect_golden(at("recorded.txt"), "from the run\n");
    EXPECT_NONFATAL_FAILURE(expect_golden(at("derived.txt"), "other\n"), "by hand");
    EXPECT_NONFATAL_FAILURE(expect_golden(at("recorded.txt"), "other\n"), "from the run");
}

TEST_F(Golden, AGoldenListedNowhereOrTwiceFails) {
    EXPECT_NONFATAL_FAILURE(expect_golden(at("nowhere.txt"), "nobody's\n"),
                            "nowhere.txt: neither DERIVATION.md nor RECORDED.md");
    EXPECT_NONFATAL_FAILURE(expect_golden(at("both.txt"), "twice\n"),
                            "both.txt: listed in both DERIVATION.md and RECORDED.md");
}

TEST_F(Golden, UpdateRewritesOnlyARecordedGolden) {
    ::setenv("UPDATE_GOLDEN", "1", 1);
    expect_golden(at("recorded.txt"), "fresh\n");
    EXPECT_EQ(read_text(at("recorded.txt")), "fresh\n");

    ::testing::internal::CaptureStderr();
    EXPECT_NONFATAL_FAILURE(expect_golden(at("derived.txt"), "fresh\n"), "by hand");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(at("derived.txt")), "by hand\n");
    EXPECT_NE(err.find("--- UPDATE_GOLDEN: derived golden left as it is: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("derived.txt\n"), std::string::npos) << err;

    ::testing::internal::CaptureStderr();
    EXPECT_NONFATAL_FAILURE(expect_golden(at("nowhere.txt"), "nobody's\n"), "neither");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "--- UPDATE_GOLDEN: golden without source left as it is: "),
              std::string::npos);
    EXPECT_EQ(read_text(at("nowhere.txt")), "nobody's\n");
}

// Only exactly "1" switches the refresh on.
TEST_F(Golden, OtherValuesOfTheSwitchCompare) {
    ::setenv("UPDATE_GOLDEN", "yes", 1);
    EXPECT_NONFATAL_FAILURE(expect_golden(at("recorded.txt"), "fresh\n"), "from the run");
    EXPECT_EQ(read_text(at("recorded.txt")), "from the run\n");
}

} // namespace
} // namespace corvane::test
