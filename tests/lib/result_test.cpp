// The two sides of a `Result`: the fallback of `value_or` is taken only after a refusal, and a
// `Result<void>` carries nothing but success or its refusal.
#include "lib/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corvane::lib {
namespace {

TEST(ResultTest, ValueOrTakesTheFallbackOnlyAfterARefusal) {
    const Result<std::string> found = std::string("kept");
    const Result<std::string> refused = Error{"no such file", 2};
    EXPECT_EQ(found.value_or("fallback"), "kept");
    EXPECT_EQ(refused.value_or("fallback"), "fallback");
    EXPECT_EQ(refused.error().exit_code, 2); // reading the fallback leaves the refusal

    // From a temporary the value is moved out, so a value that cannot be copied comes through.
    auto make = [](bool ok) -> Result<std::unique_ptr<int>> {
        if (ok)
            return std::make_unique<int>(7);
        return Error{"refused"};
    };
    EXPECT_EQ(*make(true).value_or(nullptr), 7);
    EXPECT_EQ(make(false).value_or(nullptr), nullptr);
}

TEST(ResultTest, VoidResultIsSuccessOrItsRefusal) {
    const Result<void> done;
    EXPECT_TRUE(done.ok());
    EXPECT_TRUE(static_cast<bool>(done));

    auto refuse = [](int code) -> Result<void> {
        if (code != 0)
            return Error{"failed printing to stdout: No space left on device", code};
        return {};
    };
    const Result<void> failed = refuse(1);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), (Error{"failed printing to stdout: No space left on device", 1}));
    EXPECT_TRUE(refuse(0).ok());
}

} // namespace
} // namespace corvane::lib
