// The behaviour and system rules in process: the blocking rules (models that use blocking never
// get past the loader), very long chains of calls, else-if arms, systems and bindings, and the
// cycle search against the plain reachability it replaces.
#include "frontend/check/detail/behaviour_checks.h"
#include "frontend/check/symres.h"
#include "frontend/check/wfc.h"
#include "frontend/lower/normalize.h"

#include "frontend/support/parse.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

namespace corvane::frontend {
namespace {

using testing::parse_ok;

// The front end up to the checks, as the loader runs it, without the blocking refusal.
std::vector<std::string> diagnostics_of(std::string_view text) {
    // The passes build on one another: the tree is normalized first, the symbol table is made from
    // the normalized tree, and declarations and behaviour names are resolved before the checks
    // read them. The file name given here is the prefix of each expected message.
    syntax::File f = parse_ok(text, "m.tvn");
    lower::normalize_file(f);
    check::SymbolTable t = check::build_symbol_table(f);
    check::resolve_declaration_rows(t, f.decls);
    check::resolve_behavior_names(t, f.decls);
    std::vector<std::string> out;
    for (const check::Diagnostic& d : check::check_models(f, t))
        out.push_back(check::diagnostic_text(d));
    return out;
}

constexpr std::string_view kInterface = R"(interface I {
  in void e();
  behavior { on e: {} }
}
)";

struct BlockingCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // characters that GoogleTest accepts there.
    const char* name;
    const char* model; // follows interface I
    std::vector<std::string> expected;
};

class Blocking : public ::testing::TestWithParam<BlockingCase> {};

// Compares the full list, so a missing, additional or reordered message fails the case. An empty
// `expected` asserts that the model gives no diagnostics at all.
TEST_P(Blocking, Diagnostics) {
    const BlockingCase& c = GetParam();
    EXPECT_EQ(diagnostics_of(std::string(kInterface) + c.model), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Blocking,
    ::testing::Values(
        BlockingCase{
            "NestedInBlockingOn",
            // line 5
            R"(component C {
  provides blocking I p;
  behavior {
    bool x = false;
    blocking on p.e(): { blocking x = true; }
  }
}
)",
            {"m.tvn:9:26: error: nested blocking used", "m.tvn:9:14: info: within blocking here"}},
        BlockingCase{
            "NestedInBlockingStatement",
            R"(component C {
  provides blocking I p;
  behavior {
    bool x = false;
    on p.e(): blocking { blocking x = true; }
  }
}
)",
            {"m.tvn:9:26: error: nested blocking used", "m.tvn:9:15: info: within blocking here"}},
        BlockingCase{"InInterfaceBodies",
                     R"(interface J {
  in void e();
  behavior {
    on e: blocking {}
    void f() { blocking {} }
  }
}
)",
                     {"m.tvn:8:11: error: cannot use blocking in an interface",
                      "m.tvn:9:16: error: cannot use blocking in an interface"}},
        BlockingCase{"MixedProvidesPortsOfABlockingComponent",
                     R"(component C {
  provides blocking I p;
  provides I q;
  provides I r;
  behavior {
    on p.e(), q.e(), r.e(): blocking {}
  }
}
)",
                     {"m.tvn:5:1: error: all provides ports should be defined as blocking",
                      "m.tvn:7:3: info: non-blocking provides port `q' define here",
                      "m.tvn:8:3: info: non-blocking provides port `r' define here"}},
        BlockingCase{"MixedProvidesPortsOfAForeignComponent",
                     R"(component F {
  provides blocking I p;
  provides I q;
}
)",
                     {"m.tvn:5:1: error: all provides ports should be defined as blocking",
                      "m.tvn:7:3: info: non-blocking provides port `q' define here"}},
        BlockingCase{"SuperfluousAnnotation",
                     R"(component C {
  provides blocking I p;
  provides blocking I q;
  behavior {
    on p.e(), q.e(): {}
  }
}
)",
                     {"m.tvn:6:3: error: superfluous blocking annotation on provides port `p'",
                      "m.tvn:7:3: error: superfluous blocking annotation on provides port `q'"}},
        BlockingCase{"BlockingRequiresPortMakesTheComponentBlock",
                     R"(component C {
  provides blocking I p;
  requires blocking I r;
  behavior {
    on p.e(): r.e();
  }
}
)",
                     {}},
        BlockingCase{
            "SystemBlocksThroughItsInstancesAndBindsNonBlockingToBlocking",
            R"(component B {
  provides blocking I p;
  provides blocking I side;
  behavior {
    on p.e(), side.e(): blocking {}
  }
}
component U {
  provides I p;
  requires I r;
  behavior {
    on p.e(): r.e();
  }
}
component S {
  provides blocking I p;
  provides I q;
  system {
    B b;
    U u;
    p <=> b.p;
    q <=> u.p;
    u.r <=> b.side;
  }
}
)",
            {"m.tvn:19:1: error: all provides ports should be defined as blocking",
             "m.tvn:21:3: info: non-blocking provides port `q' define here",
             "m.tvn:27:5: error: cannot bind non-blocking port `r' to blocking port `side'",
             "m.tvn:14:3: info: non-blocking port `r' defined here",
             "m.tvn:7:3: info: blocking port `side' defined here"}}),
    [](const ::testing::TestParamInfo<BlockingCase>& i) { return std::string(i.param.name); });

// Chains far longer than a recursive walk could follow on a thread's stack.
constexpr int kChain = 30000;

TEST(LongChains, CallsOfFunctions) {
    std::string text(kInterface);
    text += "component C {\n  provides I p;\n  behavior {\n    bool b = false;\n";
    text += "    void f0() { f1(); b = true; }\n"; // line 9
    for (int i = 1; i < kChain; ++i)
        text += fmt::format("    void f{}() {{ f{}(); }}\n", i, (i + 1) % kChain);
    text += "    on p.e(): f0();\n  }\n}\n";
    EXPECT_EQ(
        diagnostics_of(text),
        (std::vector<std::string>{"m.tvn:9:17: error: cannot use statement after recursive call",
                                  "m.tvn:9:23: info: statement after call"}));
}

TEST(LongChains, ElseIfArms) {
    // Each arm's else branch holds the next arm: the checks go down the chain in a loop. The
    // last arm's declaration, its then branch without a block, lives in the chain's blocks and
    // is gone after it.
    std::string text(kInterface);
    text += "component C {\n  provides I p;\n  behavior {\n    bool b = false;\n";
    text += "    on p.e(): {\n    if (b) b = false;\n"; // line 10
    for (int i = 2; i < kChain; ++i)
        text += "    else if (b) b = false;\n";
    text += "    else if (nowhere) bool y = true;\n    y = false;\n  }\n  }\n}\n";
    EXPECT_EQ(diagnostics_of(text),
              (std::vector<std::string>{
                  fmt::format("m.tvn:{}:14: error: undefined identifier `nowhere'", 9 + kChain),
                  fmt::format("m.tvn:{}:5: error: undefined identifier `y'", 10 + kChain)}));
}

TEST(LongChains, SystemsContainingSystems) {
    std::string text(kInterface);
    for (int i = 0; i < kChain; ++i)
        text += fmt::format("component S{} {{ provides I p; system {{ S{} s; p <=> s.p; }} }}\n", i,
                            (i + 1) % kChain);
    const std::vector<std::string> got = diagnostics_of(text);
    // An assertion and not an expectation, because `front` and `back` below need a list that isn't
    // empty. The count demands one error for each system; the texts are compared only at the two
    // ends.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kChain));
    EXPECT_EQ(got.front(), "m.tvn:5:1: error: system composition of `S0' is recursive");
    EXPECT_EQ(got.back(), fmt::format("m.tvn:{}:1: error: system composition of `S{}' is recursive",
                                      kChain + 4, kChain - 1));
}

TEST(LongChains, InstancesCallingInstances) {
    // Joins 30000 instances into a ring through their `out_` and `in_` ports. `Head` has the port
    // `extra` besides `in_`, because its `in_` is taken by the last stage and the system's own
    // `api` needs another way in.
    std::string text(kInterface);
    text += R"(component Head {
  provides I in_;
  provides I extra;
  requires I out_;
  behavior { on in_.e(), extra.e(): out_.e(); }
}
component Stage {
  provides I in_;
  requires I out_;
  behavior { on in_.e(): out_.e(); }
}
component Ring {
  provides I api;
  system {
    Head s0;
    api <=> s0.extra;
)";
    for (int i = 0; i < kChain; ++i) {
        if (i > 0)
            text += fmt::format("    Stage s{};\n", i);
        text += fmt::format("    s{}.out_ <=> s{}.in_;\n", i, (i + 1) % kChain);
    }
    text += "  }\n}\n";
    const std::vector<std::string> got = diagnostics_of(text);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kChain));
    EXPECT_EQ(got.front(), "m.tvn:19:5: error: instance `s0' is in a cyclic binding");
    EXPECT_EQ(got.back(), fmt::format("m.tvn:{}:5: error: instance `s{}' is in a cyclic binding",
                                      20 + 2 * (kChain - 1), kChain - 1));
}

// The search of the cycle rule as first written: a node lies on a cycle when it can be reached
// again from its successors.
std::vector<bool> reachable_again(const check::detail::Successors& g) {
    std::vector<bool> out(g.size(), false);
    for (std::uint32_t n = 0; n < g.size(); ++n) {
        std::vector<bool> seen(g.size(), false);
        // Starts from the successors and not from `n`, so `n` is reported only when some edge
        // leads back to it. A self-loop puts `n` on the stack at once and counts as a cycle.
        std::vector<std::uint32_t> stack(g[n].begin(), g[n].end());
        while (!stack.empty() && !out[n]) {
            const std::uint32_t s = stack.back();
            stack.pop_back();
            if (s == n)
                out[n] = true;
            else if (!seen[s]) {
                // Keeps the walk finite when it meets a cycle that doesn't contain `n`. With edges
                // 0 to 1, 1 to 2 and 2 to 1, the search from 0 visits 1 and 2 once each and ends
                // with false, while 1 and 2 both come out true.
                seen[s] = true;
                stack.insert(stack.end(), g[s].begin(), g[s].end());
            }
        }
    }
    return out;
}

TEST(CycleSearch, AgreesWithReachabilityOnRandomGraphs) {
    // The fixed seed makes each run build the same graphs. The numbers are reduced with `%`
    // instead of a library distribution, whose results may differ between standard libraries.
    std::mt19937 rng(12);
    for (int round = 0; round < 2000; ++round) {
        // Graphs have 1 to 12 nodes and 0 to 2n edges, so at most 24. That is small enough for the
        // quadratic search and still gives graphs without edges, self-loops and duplicate edges,
        // since both ends are drawn independently.
        const auto n = static_cast<std::uint32_t>(1 + rng() % 12);
        const auto edges = static_cast<std::uint32_t>(rng() % (2 * n + 1));
        check::detail::Successors g(n);
        for (std::uint32_t e = 0; e < edges; ++e)
            g[rng() % n].push_back(static_cast<std::uint32_t>(rng() % n));
        // Compares the answer for every node, and stops at the first graph that differs; the round
        // number tells which one it was.
        ASSERT_EQ(check::detail::nodes_on_cycles(g), reachable_again(g)) << "round " << round;
    }
}

} // namespace
} // namespace corvane::frontend
