#include "replay/enum_qualifier.h"

#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

TEST(StripEnumQualifier, ShortensQualifiedValuesOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"I.Door:NoDoor", "Door:NoDoor"},
        {"a.b.c.Mode:On", "Mode:On"},
        {"Door:NoDoor", "Door:NoDoor"},        // already short
        {"a.b:1", "a.b:1"},                    // a digit after the colon is no field
        {"x.y", "x.y"},                        // no colon
        {"x.y:", "x.y:"},                      // colon at the end
        {"I.E:_f", "E:_f"},                    // a field may start with "_"
        {"(state ((c) (s I.S:Idle) (n 3)))", "(state ((c) (s S:Idle) (n 3)))"},
        {"I.S:A.B.T:X", "S:T:X"},              // every token before a ":" is judged alone
        {"9a.b:C", "9b:C"},                    // a digit is copied alone; the token starts after it
        {"é.Mode:On ü", "é.Mode:On ü"},        // a token starts only at an ASCII letter or "_"
        {"ï I.Door:Open", "ï Door:Open"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_enum_qualifier(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::replay
