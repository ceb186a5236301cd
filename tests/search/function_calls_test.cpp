// `corvane lts` on calls of model functions in every position where a model may write one: as a
// statement, inside an expression, nested as arguments, in guards, in return values, from
// expression functions, a global function calling another or itself. Each position either runs,
// with the `.aut` derived by hand (every call of a function whose body is statements is one
// "tau"; an expression function called from a statement is one "tau" too; calls inside guards
// and expression bodies are evaluated, not stepped), or, without the checks, the model is
// refused when it is built with a message naming the call (exit 1). None may end in an internal
// error.
#include "lib/golden.h"
#include "lib/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::search {
namespace {

struct Position {
    std::string what;
    std::string functions; // line 8 of the model
    std::string behaviour; // line 13 of the model
    std::string expected;  // the `.aut`, or the messages of a refusal
    int exit = 0;
    bool skip_checks = false;
};

void PrintTo(const Position& p, std::ostream* os) {
    *os << p.what;
}

std::string model_text(const Position& p) {
    return fmt::format(R"(interface IUser {{
  in void go();
  behaviour {{
    on go: {{}}
  }}
}}
subint Depth {{ 0..3 }};
{}
component C {{
  provides IUser p;
  behaviour {{
    bool seen = false;
    {}
  }}
}}
)",
                       p.functions, p.behaviour);
}

// The .aut of one `p.go` that leaves `seen` as it is, through `taus` steps.
std::string unchanged_after(int taus) {
    std::string out = fmt::format("des (0,{0},{0})\n(0,\"p.go\",1)\n", taus + 2);
    for (int k = 1; k <= taus; ++k)
        out += fmt::format("({},\"tau\",{})\n", k, k + 1);
    return out + fmt::format("({},\"p.return\",0)\n", taus + 1);
}

// The .aut of a `p.go` that flips `seen` each time, through `taus` steps.
std::string toggled_after(int taus) {
    std::string out = fmt::format("des (0,{0},{0})\n", 2 * (taus + 2));
    auto chain = [&](int from, int first, int to) {
        out += fmt::format("({},\"p.go\",{})\n", from, first);
        for (int k = 0; k < taus; ++k)
            out += fmt::format("({},\"tau\",{})\n", first + k, first + k + 1);
        out += fmt::format("({},\"p.return\",{})\n", first + taus, to);
    };
    chain(0, 2, 1);
    chain(1, 3 + taus, 0);
    return out;
}

const std::string inc = "bool inc(bool b) { return !b; }";
const std::string inc_expr = "bool inc(bool b) = !b;";

std::vector<Position> positions() {
    return {
        {"statement call of a global calling a global as a statement",
         inc + " void f(bool b) { inc(b); }", "on p.go(): f(seen);", unchanged_after(2)},
        {"call inside an expression of a behaviour", inc, "on p.go(): seen = inc(seen) && seen;",
         unchanged_after(1)},
        {"nested calls as arguments", inc, "on p.go(): seen = inc(inc(seen));", unchanged_after(2)},
        {"nested calls in a global's return value", inc + " bool f(bool b) { return inc(inc(b)); }",
         "on p.go(): seen = f(seen);", unchanged_after(3)},
        {"call in a global's condition",
         inc + " bool f(bool b) { if (inc(b)) return true; return false; }",
         "on p.go(): seen = f(seen);", toggled_after(2)},
        {"call in a behaviour's condition", inc,
         "on p.go(): if (inc(seen)) seen = true; else seen = false;", toggled_after(1)},
        {"declaration from a call inside an expression",
         inc + " bool f(bool b) { bool c = !inc(b); return c; }", "on p.go(): seen = !f(seen);",
         toggled_after(2)},
        {"assignment from an expression function", inc_expr, "on p.go(): seen = inc(seen);",
         toggled_after(1)},
        {"expression function calling expression functions",
         inc_expr + " bool f(bool b) = inc(inc(inc(b)));", "on p.go(): seen = f(seen);",
         toggled_after(1)},
        {"declaration from an expression function calling one",
         inc_expr + " bool f(bool b) = inc(b);", "on p.go(): { bool x = f(seen); seen = x; }",
         toggled_after(1)},
        {"expression function in a statement-bodied global",
         inc_expr + " bool f(bool b) { return inc(b); }", "on p.go(): seen = f(seen);",
         toggled_after(2)},
        {"expression functions in guards", inc_expr + " bool f(bool b) = inc(inc(b));",
         "[f(seen)] on p.go(): seen = false; [!f(seen)] on p.go(): seen = true;", toggled_after(0)},
        {"expression function in a guarded statement", inc_expr,
         "on p.go(): { [inc(seen)] seen = true; [otherwise] seen = false; }", toggled_after(0)},
        {"global recursion down to zero", "void down(Depth d) { if (d > 0) down(d - 1); }",
         "on p.go(): down(2);", unchanged_after(3)},
        {"global calling a behaviour's function", "void f() { g(); }",
         "void g() {} on p.go(): f();", unchanged_after(2)},
        // A guard runs no statements: a global function whose body is statements is refused
        // there, as a behaviour's own one is (it used to read as `Void`, so that only the
        // negated guard held where `inc` gives true).
        {"statement-bodied global in guards", inc,
         "[inc(seen)] on p.go(): seen = true; [!inc(seen)] on p.go(): seen = false;",
         "model.tvn:13:6: error: call to function `inc' not allowed here\n"
         "model.tvn:13:43: error: call to function `inc' not allowed here\n",
         1},
        // So is a global expression function that calls one (it used to give `Void`, which
        // `seen` took): refused at the function once a model reaches it, the call noted.
        {"statement-bodied global in an expression function", inc + " bool f(bool b) = inc(b);",
         "on p.go(): seen = f(seen);",
         "model.tvn:8:33: error: expression of expression function `f' is not a predicate\n"
         "model.tvn:8:50: info: call to function `inc' not allowed here\n",
         1},
        // Without the checks, a call that names nothing is refused before the search.
        {"undefined statement call without checks", "", "on p.go(): { nowhere(); }",
         "model.tvn:13:18: error: undefined function call: \"nowhere\"\n", 1, true},
        {"undefined call assigned without checks", "", "on p.go(): { seen = nowhere(); }",
         "model.tvn:13:25: error: undefined function call: \"nowhere\"\n", 1, true},
        {"undefined call inside an expression without checks", "",
         "on p.go(): { seen = nowhere() && seen; }",
         "model.tvn:13:25: error: undefined function call: \"nowhere\"\n", 1, true},
        {"undefined dotted call without checks", "", "on p.go(): { a.b.c(); }",
         "model.tvn:13:18: error: undefined function call: \"a.b.c\"\n", 1, true},
    };
}

class FunctionCallPositions : public ::testing::TestWithParam<Position> {};

TEST_P(FunctionCallPositions, RunOrAreRefused) {
    const Position& p = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("model.tvn"), model_text(p));
    const std::string err = dir.file("stderr");
    const std::string out = test::shell_output(
        test::without_crv_variables() + "cd " + test::shell_quote(dir.path().string()) +
        " && CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 " + test::shell_quote(CORVANE_BINARY) +
        (p.skip_checks ? " -p" : "") + " lts model.tvn 2>" + test::shell_quote(err) +
        "; echo \"[exit $?]\"");
    const std::string code = fmt::format("[exit {}]\n", p.exit);
    if (p.exit == 0) {
        EXPECT_EQ(out, p.expected + code) << p.what;
        EXPECT_EQ(test::read_text(err), "") << p.what;
    } else {
        EXPECT_EQ(out, code) << p.what;
        EXPECT_EQ(test::read_text(err), p.expected) << p.what;
    }
}

std::string position_name(const ::testing::TestParamInfo<Position>& param) {
    return corvane::test::test_name_of(param.param.what);
}

INSTANTIATE_TEST_SUITE_P(Positions, FunctionCallPositions, ::testing::ValuesIn(positions()),
                         position_name);

} // namespace
} // namespace corvane::search
