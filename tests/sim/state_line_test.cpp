/*
 * Checks the one-line text form of a state, from no instance at all to instances with bindings and
 * queued events, by comparing the whole line with its closing line break.
 */
#include "sim/state_line.h"

#include <gtest/gtest.h>

namespace corvane::sim {
namespace {

using replay::StateBinding;
using replay::StateEntry;
using replay::StateQueued;

TEST(StateLine, Shapes) {
    struct Case {
        const char* what;
        std::vector<StateEntry> entries;
        const char* want;
    };
    // In the fourth case `x` stands between two queued events, yet both events are gathered into
    // one `*q*` list behind it. An instance with nothing queued gets no `*q*` list.
    const std::vector<Case> cases = {
        {"no instance", {}, "(state)\n"},
        {"an instance without variables", {{{"p"}, {}}}, "(state ((p)))\n"},
        {"path joined by blanks, bindings in order",
         {{{"sut", "a"}, {StateBinding{"x", "1"}, StateBinding{"s", "State:Idle"}}}},
         "(state ((sut a) (x . 1) (s . State:Idle)))\n"},
        {"queued events after every binding",
         {{{"sut"},
           {StateQueued{"r", "e"}, StateBinding{"x", "true"}, StateQueued{"r", "f"}}},
          {{"r"}, {}}},
         "(state ((sut) (x . true) (*q* r.e r.f)) ((r)))\n"},
        {"only queued events", {{{"sut"}, {StateQueued{"r", "e"}}}}, "(state ((sut) (*q* r.e)))\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state_sexpr_text(c.entries), c.want) << c.what;
}

} // namespace
} // namespace corvane::sim
