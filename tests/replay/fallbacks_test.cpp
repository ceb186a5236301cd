// The non-determinism lines and the fallback search of a call by declaration name.
#include "replay/fallbacks.h"

#include "model/core.h"
#include "support_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ErrorLines, OneLinePerLocationWithTheNameQuoted) {
    const frontend::syntax::SrcLoc first{"a.tvn", 3, 5};
    const frontend::syntax::SrcLoc second{"b.tvn", 10, 1};
    const std::vector<frontend::syntax::SrcLoc> locs{first, second};
    const std::string at_first = model::location_text(first);
    const std::string at_second = model::location_text(second);
    EXPECT_THAT(error_lines(locs, "Bell"),
                ElementsAre(at_first + ": error: component \"Bell\" is non-deterministic",
                            at_second + ": error: component \"Bell\" is non-deterministic"));
    // Quotes, backslashes and controls in the name are escaped, so the line stays one line.
    EXPECT_THAT(
        error_lines(std::span(locs).first(1), "a\"b\\c\nd"),
        ElementsAre(at_first + ": error: component \"a\\\"b\\\\c\\nd\" is non-deterministic"));
    EXPECT_THAT(error_lines({}, "Bell"), IsEmpty());
}

} // namespace
} // namespace corvane::replay
