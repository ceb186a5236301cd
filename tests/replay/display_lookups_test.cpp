// The queue display's and the divergence lines' lookups: shown bindings in reverse, out events
// along trace rows, and the n-th call of a name.
#include "replay/display_lookups.h"

#include "model/core.h"
#include "support_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

model::ModelContext panel() {
    return testing::load_model("tests/replay/fixtures/panel.tvn", "Panel");
}

TEST(ReverseVisibleVars, LastFirstWithHiddenNamesAndUnshownValuesLeftOut) {
    const model::ModelContext ctx = panel();
    auto b = [&](const char* name, model::ModelValue v) {
        return model::Binding{ctx.model().intern(name), v};
    };
    const model::ModelValue on = testing::literal(ctx, "IPanel.Mode", "On");
    const std::vector<model::Binding> bindings{
        b("a", model::ModelValue::boolean(true)),
        b("__h", model::ModelValue::boolean(true)),
        b("b", model::ModelValue::integer(3)),
        b("v", model::ModelValue()),
        b("c", on),
        b("$d", model::ModelValue::integer(1)),
        b("tvn_tmp1", model::ModelValue::integer(1)),
        b("data", model::ModelValue::external(0)),
        b("", model::ModelValue::integer(7)),
        b("_e", model::ModelValue::boolean(false)),
    };
    EXPECT_THAT(reverse_visible_vars(ctx, bindings),
                ElementsAre(b("_e", model::ModelValue::boolean(false)),
                            b("", model::ModelValue::integer(7)), b("c", on),
                            b("b", model::ModelValue::integer(3)),
                            b("a", model::ModelValue::boolean(true))));
    EXPECT_THAT(reverse_visible_vars(ctx, std::span(bindings).subspan(1, 1)), IsEmpty());
    EXPECT_THAT(reverse_visible_vars(ctx, {}), IsEmpty());
}

TEST(QueueRowOutEvents, PlainRowsOfOutEventsOnThePort) {
    const model::ModelContext ctx = panel();
    const std::vector<TraceRow> rows{
        {"panel.lit", true},   // yields
        {"lit", true},         // no port part (a component has no default port)
        {"lamp.lit", true},    // another port
        {"panel.lit", false},  // a row with a second part
        {"panel.press", true}, // an in event
        {"panel.bogus", true}, // no event of the port
        {"panel.lit", true},   // yields again
    };
    EXPECT_THAT(queue_row_out_events(rows, ctx, "panel", ctx), ElementsAre("lit", "lit"));
    // On the requires port nothing is an out event of a provides port.
    EXPECT_THAT(queue_row_out_events(rows, ctx, "lamp", ctx), IsEmpty());
    // The event part is the second context's split.
    const model::ModelContext iface =
        testing::load_model("tests/replay/fixtures/panel.tvn", "IPanel");
    EXPECT_THAT(queue_row_out_events(rows, ctx, "panel", iface), ElementsAre("lit", "lit"));
}

TEST(NamedCalls, NthOccurrenceThenFallbackName) {
    const std::vector<CalledName> calls{{"f", {"m.tvn", 1, 1}},
                                        {"g", {"m.tvn", 2, 1}},
                                        {"f", {"m.tvn", 3, 1}},
                                        {"f", {"m.tvn", 4, 1}}};
    struct Case {
        std::size_t start;
        std::size_t n;
        const char* name;
        std::size_t missing;
        std::size_t at;
    } cases[] = {
        {0, 2, "f", 0, 3},                    // passes f@1 and f@3, stands before f@4
        {3, 1, "f", 0, 4}, {0, 5, "f", 2, 4}, // three of five: two missing
        {0, 0, "f", 0, 0},                    // nothing to pass
        {0, 1, "h", 1, 4}, {0, 1, "F", 1, 4}, // names compared exactly
    };
    for (const Case& c : cases) {
        std::size_t at = c.start;
        EXPECT_EQ(name_eq(calls, at, c.n, c.name), c.missing) << c.name << " " << c.n;
        EXPECT_EQ(at, c.at) << c.name << " " << c.n;
    }
    // The (k+1)-th f with k = 3: the three are passed and no fourth follows, so g is the fallback.
    std::size_t at = 0;
    const CalledName* found = nullptr;
    if (name_eq(calls, at, 3, "f") == 0)
        for (; at < calls.size() && !found; ++at)
            if (calls[at].name == "f")
                found = &calls[at];
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(find_by_name_in_list(found, calls, "g"), &calls[1]);
    // A record already found is kept; a name the list lacks gives none.
    EXPECT_EQ(find_by_name_in_list(&calls[3], calls, "g"), &calls[3]);
    EXPECT_EQ(find_by_name_in_list(nullptr, calls, "h"), nullptr);
}

} // namespace
} // namespace corvane::replay
