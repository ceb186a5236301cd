/*
 * Checks that equal texts from separate buffers share one stored string, that the empty text
 * equals the default, and that order follows the characters.
 */
#include "lib/interned_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::lib {
namespace {

TEST(InternedText, EqualTextsShareOneCopy) {
    // Put together at run time, so its characters lie in another buffer than the literal's; the
    // equal addresses below can then only come from interning.
    const std::string built = std::string("models/") + "a.tvn";
    const InternedText a("models/a.tvn");
    const InternedText b(built);
    EXPECT_EQ(a, b);
    EXPECT_EQ(&a.str(), &b.str());
    EXPECT_NE(a, InternedText("models/b.tvn"));
    EXPECT_EQ(a, "models/a.tvn");
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(fmt::format("[{}]", a), "[models/a.tvn]");
}

TEST(InternedText, EmptyIsTheDefault) {
    EXPECT_TRUE(InternedText().empty());
    EXPECT_EQ(InternedText(""), InternedText());
    EXPECT_EQ(InternedText().str(), "");
}

TEST(InternedText, OrdersByText) {
    // Made in the reverse order, so that pool addresses could not give the order.
    const InternedText z("zz-order"), a("aa-order");
    EXPECT_LT(a, z);
    EXPECT_LT(InternedText(), a);
    EXPECT_EQ(a <=> InternedText("aa-order"), std::strong_ordering::equal);
}

} // namespace
} // namespace corvane::lib
