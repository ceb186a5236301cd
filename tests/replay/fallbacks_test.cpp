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

TEST(DeclarationCallLocFallback, FirstCallInTheHandlersOfTheNamedDeclaration) {
    const model::ModelContext ctx =
        testing::load_model("tests/replay/fixtures/fallbacks.tvn", "Bell", true);
    struct Case {
        const char* name;
        const char* event;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> at; // line, column
    } cases[] = {
        // An interface's clause names its out event.
        {"IBell", "rang", std::pair{12u, 16u}},
        {"IBell", "ring", std::nullopt},
        // Handlers only: the guarded block's call of hush comes first in the text but is no
        // handler clause of its own.
        {"Bell", "hush", std::pair{25u, 58u}},
        {"Bell", "ring", std::pair{25u, 35u}},
        {"Bell", "rang", std::nullopt},
        // A system has no handlers; an extern type is the declaration kind without any
        // statement body, passed over; an unknown name finds nothing.
        {"Tower", "ring", std::nullopt},
        {"Blob", "ring", std::nullopt},
        {"Nope", "ring", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<frontend::syntax::SrcLoc> loc =
            declaration_call_loc_fallback(std::nullopt, ctx, c.name, c.event);
        ASSERT_EQ(loc.has_value(), c.at.has_value()) << c.name << " " << c.event;
        if (loc) {
            EXPECT_EQ(loc->line, c.at->first) << c.name << " " << c.event;
            EXPECT_EQ(loc->col, c.at->second) << c.name << " " << c.event;
            EXPECT_TRUE(std::string_view(loc->file).ends_with("fallbacks.tvn"));
        }
    }
    // A location found before is kept, whatever the name.
    const frontend::syntax::SrcLoc before{"x.tvn", 1, 2};
    EXPECT_EQ(declaration_call_loc_fallback(before, ctx, "Bell", "hush"), before);
    EXPECT_EQ(declaration_call_loc_fallback(before, ctx, "Nope", "ring"), before);
}

} // namespace
} // namespace corvane::replay
