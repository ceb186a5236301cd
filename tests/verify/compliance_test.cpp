// Compliance: the in-process decision from the verdict labels of a component's graph, and the
// pieces of the check through `ltscompare` (hidden labels, file names, arguments, dump lines, the
// tool's output and the finding built from it).
#include "verify/compliance.h"

#include "graph_fixture.h"

#include <gtest/gtest.h>

namespace corvane::verify {
namespace {

using testing::graph_of;
using testing::Labels;
using testing::TextEdge;

const std::string message = "component C is non-compliant with interface(s) of provides port(s)";

TEST(InternalMarkerLabel, Table) {
    const struct {
        const char* label;
        bool internal;
    } cases[] = {
        {"tau", true},
        {"<flush>", true},
        {"optional", true},
        {"inevitable", true},
        {"<handler-entry>", true},
        {"<handler-entry:p.a>", true},
        {"<queue-dispatch:r.x>", true},
        {"tag(3)", true},
        {"__func_ret__:f", true},
        {"p.<flush>", true},
        {"p.optional", true},
        {"p.inevitable", true},
        {"r.<external>", true},
        {"p.ev", false},
        {"", false},
        {"Tau", false},
        {"<defer>", false},
        {"<non-compliance>", false},
        {"<illegal>", false},
        {"p.optionals", false},
        {"__qdrain__:x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_internal_marker_label(c.label), c.internal) << c.label;
}

struct NativeCase {
    const char* name;
    std::uint64_t states;
    std::vector<TextEdge> edges;
    std::optional<Labels> witness; // none: no finding
};

TEST(CheckComplianceNative, Cases) {
    const NativeCase cases[] = {
        {"no verdict label", 2, {{0, "p.a", 1}, {1, "<illegal>", 1}}, std::nullopt},
        // Both witnesses have three labels; the smaller state wins, though listed second.
        {"equal lengths: the smaller state",
         7,
         {{0, "a", 1},
          {1, "b", 2},
          {2, "c", 3},
          {0, "x", 4},
          {4, "y", 5},
          {5, "z", 6},
          {6, "<non-compliance-crossport>", 6},
          {3, "<non-compliance-crossport>", 3}},
         Labels{"a", "b", "c"}},
        {"the fewest labels win over the smaller state",
         5,
         {{0, "a", 1}, {1, "b", 2}, {0, "c", 3}, {2, "<non-compliance-inevitable>", 2},
          {3, "<non-compliance-inevitable>", 3}},
         Labels{"c"}},
        // The refused event: the smallest label into a state with an illegal step that the
        // interfaces allow where the witness leaves them; an illegal step of its own, and a step
        // into a state without one, do not count.
        {"refusal appends the smallest refused event",
         6,
         {{0, "r.go", 1},
          {1, "<non-compliance-refusal>", 1},
          {1, "p.b", 2},
          {1, "p.ab", 3},
          {1, "p.a", 3},
          {1, "p.0", 4},
          {2, "<illegal>", 2},
          {3, "<declarative-illegal>", 5}},
         Labels{"r.go", "p.a"}},
        // p.c is the smaller, but the interfaces forbid it there: blaming it would blame the
        // environment.
        {"refusal names an event the interfaces allow",
         4,
         {{0, "r.go", 1},
          {1, "<non-compliance-refusal>", 1},
          {1, "p.c", 2},
          {1, "p.x", 3},
          {2, "<declarative-illegal>", 2},
          {3, "<declarative-illegal>", 3}},
         Labels{"r.go", "p.x"}},
        // p.m is the smaller, but the interfaces may go illegal on it there: they promise
        // nothing about it, so refusing it is no fault.
        {"refusal passes over an event the interfaces may go illegal on",
         4,
         {{0, "r.go", 1},
          {1, "<non-compliance-refusal>", 1},
          {1, "p.m", 2},
          {1, "p.x", 3},
          {2, "<declarative-illegal>", 2},
          {3, "<declarative-illegal>", 3}},
         Labels{"r.go", "p.x"}},
        {"refusal without a refused event",
         3,
         {{0, "p.go", 1}, {1, "<non-compliance-refusal>", 1}, {1, "p.b", 2}},
         Labels{"p.go"}},
        // A plain verdict's witness ends at the first label the interfaces refuse (see
        // EndAtRefusedLabel): a wrong reply shows, as does an event sent against the protocol.
        {"plain verdict keeps a wrong reply",
         3,
         {{0, "p.ask", 1}, {1, "p.false", 2}, {2, "<non-compliance>", 2}},
         Labels{"p.ask", "p.false"}},
        {"plain verdict keeps a void reply where an event was due",
         3,
         {{0, "p.go", 1}, {1, "p.return", 2}, {2, "<non-compliance>", 2}},
         Labels{"p.go", "p.return"}},
        {"plain verdict keeps a refused reply as the only label",
         2,
         {{0, "p.-3", 1}, {1, "<non-compliance>", 1}},
         Labels{"p.-3"}},
        {"plain verdict ends at the first refused event",
         5,
         {{0, "p.go", 1},
          {1, "p.done", 2},
          {2, "p.done", 3},
          {3, "r.ev", 4},
          {4, "<non-compliance>", 4}},
         Labels{"p.go", "p.done", "p.done"}},
        {"plain verdict keeps a last requires event",
         3,
         {{0, "p.go", 1}, {1, "r.ev", 2}, {2, "<non-compliance>", 2}},
         Labels{"p.go", "r.ev"}},
        {"plain verdict keeps an event sent on another provides port",
         3,
         {{0, "p.go", 1}, {1, "q.note", 2}, {2, "<non-compliance>", 2}},
         Labels{"p.go", "q.note"}},
        {"crossport keeps a last provides event",
         2,
         {{0, "p.ev", 1}, {1, "<non-compliance-crossport>", 1}},
         Labels{"p.ev"}},
        {"inevitable keeps a last provides event",
         2,
         {{0, "q.ev", 1}, {1, "<non-compliance-inevitable>", 1}},
         Labels{"q.ev"}},
        // The refusal test comes first: a state with both verdicts completes as a refusal. (The
        // interfaces refuse p.ev, so they tell nothing of what follows: the smallest step counts.)
        {"refusal before plain",
         3,
         {{0, "p.ev", 1},
          {1, "<non-compliance>", 1},
          {1, "<non-compliance-refusal>", 1},
          {1, "p.x", 2},
          {2, "<illegal>", 2}},
         Labels{"p.ev", "p.x"}},
        {"internal labels never show",
         8,
         {{0, "tau", 1},
          {1, "<handler-entry:p.a>", 2},
          {2, "r.qout.x", 3},
          {3, "<flush>", 4},
          {4, "p.<flush>", 5},
          {5, "tag(1)", 6},
          {6, "r.ev", 7},
          {7, "<non-compliance-crossport>", 7}},
         Labels{"r.ev"}},
        {"the initial state", 1, {{0, "<non-compliance>", 0}}, Labels{}},
    };
    // Port p: go sends done, then returns; ask replies true; a, ab, b, 0 and x return; c is
    // forbidden; m either returns or goes illegal.
    const VerifyGraph interfaces = graph_of(
        6, {{0, "p.go", 1},
            {1, "p.done", 2},
            {2, "p.return", 0},
            {0, "p.ask", 3},
            {3, "p.true", 0},
            {0, "p.a", 4},
            {0, "p.ab", 4},
            {0, "p.b", 4},
            {0, "p.0", 4},
            {0, "p.x", 4},
            {4, "p.return", 0},
            {0, "p.c", 5},
            {0, "p.m", 4},
            {0, "p.m", 5},
            {5, "<declarative-illegal>", 5}});
    for (const NativeCase& c : cases) {
        const VerifyGraph g = graph_of(c.states, c.edges);
        const std::optional<VerifyError> found =
            check_compliance_native("C", g, {"p", "q"}, [&] { return &interfaces; });
        ASSERT_EQ(found.has_value(), c.witness.has_value()) << c.name;
        if (!found)
            continue;
        EXPECT_EQ(found->err_kind, "non-compliance") << c.name;
        EXPECT_EQ(found->message, message) << c.name;
        EXPECT_EQ(found->trace, *c.witness) << c.name;
    }
}

TEST(CheckComplianceNative, ModelNameUnchangedInMessage) {
    const VerifyGraph g = graph_of(1, {{0, "<non-compliance>", 0}});
    EXPECT_EQ(check_compliance_native("pkg.Comp", g, {"p"}, nullptr)->message,
              "component pkg.Comp is non-compliant with interface(s) of provides port(s)");
}

TEST(CheckComplianceNative, InterfacesOnlyForAPlainVerdict) {
    const VerifyGraph interfaces = graph_of(2, {{0, "p.ask", 1}, {1, "p.true", 0}});
    int asked = 0;
    const InterfacesOnDemand on_demand = [&] {
        ++asked;
        return &interfaces;
    };
    const VerifyGraph inevitable =
        graph_of(2, {{0, "p.ask", 1}, {1, "<non-compliance-inevitable>", 1}});
    EXPECT_EQ(check_compliance_native("C", inevitable, {"p"}, on_demand)->trace, Labels{"p.ask"});
    EXPECT_EQ(asked, 0);
    // Without them a plain verdict's witness stays whole.
    const VerifyGraph plain = graph_of(
        4, {{0, "p.ask", 1}, {1, "p.false", 2}, {2, "p.ask", 3}, {3, "<non-compliance>", 3}});
    EXPECT_EQ(check_compliance_native("C", plain, {"p"}, [] { return nullptr; })->trace,
              (Labels{"p.ask", "p.false", "p.ask"}));
    EXPECT_EQ(check_compliance_native("C", plain, {"p"}, on_demand)->trace,
              (Labels{"p.ask", "p.false"}));
    EXPECT_EQ(asked, 1);
}

TEST(EndAtRefusedLabel, Table) {
    // Port p: go sends done and returns; ask replies true; note comes on its own (a commitment,
    // then the event, then the flush). Port q: stop returns. A port that left its rest moves
    // alone, as the composition has it.
    const VerifyGraph interfaces = graph_of(9, {{0, "p.go", 1},
                                                {1, "p.done", 2},
                                                {2, "p.return", 0},
                                                {0, "p.ask", 3},
                                                {3, "p.true", 0},
                                                {0, "p.optional", 4},
                                                {4, "p.note", 5},
                                                {5, "p.<flush>", 0},
                                                {0, "q.stop", 6},
                                                {6, "q.return", 0},
                                                {0, "tau", 7},
                                                {7, "p.ask", 8},
                                                {8, "p.false", 0}});
    const struct {
        const char* name;
        Labels witness;
        Labels cut;
    } cases[] = {
        {"accepted whole: unchanged",
         {"p.go", "p.done", "p.return"},
         {"p.go", "p.done", "p.return"}},
        {"a refused reply is the last label",
         {"p.go", "p.done", "p.false", "p.ask"},
         {"p.go", "p.done", "p.false"}},
        {"a refused event is the last label",
         {"p.go", "p.done", "p.done", "p.return"},
         {"p.go", "p.done", "p.done"}},
        {"a reply before the event the interface wants",
         {"p.go", "p.return", "p.ask"},
         {"p.go", "p.return"}},
        {"refused at once", {"p.done", "p.go"}, {"p.done"}},
        {"labels on other ports pass",
         {"p.go", "r.ev", "r.return", "p.x", "r.ev"},
         {"p.go", "r.ev", "r.return", "p.x"}},
        {"silent steps are taken",
         {"p.note", "p.note", "p.ask", "p.true", "p.note", "p.done"},
         {"p.note", "p.note", "p.ask", "p.true", "p.note", "p.done"}},
        // ask leads to two states (one behind a silent step): false is allowed from one of them,
        // and true after that is not.
        {"several states at once",
         {"p.ask", "p.false", "p.ask", "p.true", "p.true", "p.go"},
         {"p.ask", "p.false", "p.ask", "p.true", "p.true"}},
        {"a port mid-call refuses the other port",
         {"p.go", "q.stop", "q.return"},
         {"p.go", "q.stop"}},
        {"the other port after the call",
         {"p.ask", "p.true", "q.stop", "q.return", "q.return", "p.go"},
         {"p.ask", "p.true", "q.stop", "q.return", "q.return"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        Labels witness = c.witness;
        end_at_refused_label(witness, interfaces, {"p", "q"});
        EXPECT_EQ(witness, c.cut) << c.name;
    }
}

TEST(ComplianceTool, FileNames) {
    EXPECT_EQ(compliance_file_names("/tmp", 4242, "pkg.Comp", {"p", "q"}),
              (std::pair<std::string, std::string>{"/tmp/corvane_4242_pkg_Comp.aut",
                                                   "/tmp/corvane_4242_iface_p_q.aut"}));
    EXPECT_EQ(compliance_file_names("/t/d", 7, "a.b.C", {"p.x"}),
              (std::pair<std::string, std::string>{"/t/d/corvane_7_a_b_C.aut",
                                                   "/t/d/corvane_7_iface_p.x.aut"}));
}

TEST(ComplianceTool, HiddenLabels) {
    const struct {
        const char* name;
        std::vector<TextEdge> component;
        std::vector<TextEdge> interfaces;
        Labels hidden;
    } cases[] = {
        {"requires events and markers",
         {{0, "r.ev", 1}, {1, "p.ev", 2}, {2, "r.ev", 3}, {3, "<defer>", 0}},
         {{0, "p.ev", 1}, {1, "p.reply", 0}},
         {"tau", "r.ev", "<defer>"}},
        // Each group in its turn, each label once, at its first place.
        {"order of the groups",
         {{0, "__func_ret__:f", 1},
          {0, "x.y", 1},
          {0, "<queue-dispatch:r.a>", 1},
          {0, "", 1},
          {0, "<explicit-illegal>", 1},
          {0, "tau", 1},
          {0, "<handler-entry>", 1},
          {0, "p.<flush>", 1},
          {0, "<non-compliance>", 1},
          {0, "tag(2)", 1},
          {0, "<illegal>", 1},
          {0, "__qdrain__:x", 1},
          {0, "q.ev", 1},
          {0, "x.y", 1}},
         {{0, "p.optional", 1},
          {0, "p.ev", 1},
          {0, "<illegal>", 1},
          {0, "inevitable", 1},
          {0, "q.<flush>", 1},
          {0, "<flush>", 1},
          {0, "p.inevitable", 1},
          {0, "optional", 1},
          {0, "p.<flush>", 1}},
         {"tau", "<queue-dispatch:r.a>", "<handler-entry>", "x.y", "", "tag(2)",
          "__func_ret__:f", "<explicit-illegal>", "p.<flush>", "<non-compliance>", "p.optional",
          "<illegal>", "inevitable", "q.<flush>", "<flush>", "p.inevitable", "optional"}},
    };
    for (const auto& c : cases) {
        const Labels hidden = compliance_hidden_labels(graph_of(4, c.component),
                                                       graph_of(2, c.interfaces), {"p", "q"});
        EXPECT_EQ(hidden, c.hidden) << c.name;
    }
}

TEST(ComplianceTool, ArgumentsAndDump) {
    EXPECT_EQ(ltscompare_arguments("--tau=tau,r.ev,<defer>", "/d/c.aut", "/d/i.aut"),
              (Labels{"--quiet", "--counter-example", "--structured-output", "-pweak-failures",
                      "--tau=tau,r.ev,<defer>", "/d/c.aut", "/d/i.aut"}));
    EXPECT_EQ(ltscompare_dump("--tau=tau", "/d/c.aut", "/d/i.aut"),
              "dump: component LTS: /d/c.aut\n"
              "dump: interface LTS: /d/i.aut\n"
              "dump: ltscompare --quiet --counter-example --structured-output \\\n"
              "  -pweak-failures \\\n"
              "  '--tau=tau' \\\n"
              "  '/d/c.aut' \\\n"
              "  '/d/i.aut'\n");
}

TEST(ComplianceTool, ReadOutput) {
    const struct {
        const char* output;
        ToolVerdict verdict;
    } cases[] = {
        {"result: true\n", {true, std::nullopt}},
        {"result: false\n", {false, std::nullopt}},
        {"", {std::nullopt, std::nullopt}},
        {"something else\nresult true\n", {std::nullopt, std::nullopt}},
        {"result: true", {true, std::nullopt}},
        {"result: false\r\ncounter_example_weak_failures_refinement: p.a;tau;p.b \r\n",
         {false, "p.a;tau;p.b"}},
        {"counter_example_weak_failures_refinement:p.a\nresult: false\n", {false, "p.a"}},
        // The first result line decides; the first counter-example line is read.
        {"result: false\nresult: true\n", {false, std::nullopt}},
        {"xresult: true\n", {std::nullopt, std::nullopt}},
        {"result: is true\r\n", {true, std::nullopt}},
        {"counter_example_weak_failures_refinement: a\n"
         "counter_example_weak_failures_refinement: b\n",
         {std::nullopt, "a"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_ltscompare_output(c.output), c.verdict) << c.output;
}

TEST(ComplianceTool, Finding) {
    const std::vector<TextEdge> plain = {{0, "p.a", 1}, {1, "p.b", 2}, {2, "p.c", 3}};
    const std::vector<TextEdge> verdict = {
        {0, "p.a", 1}, {1, "tau", 2}, {2, "p.true", 3}, {3, "<non-compliance>", 3}};
    const std::vector<TextEdge> sent = {
        {0, "p.a", 1}, {1, "tau", 2}, {2, "p.b", 3}, {3, "<non-compliance>", 3}};
    const std::vector<TextEdge> one_label = {{0, "p.return", 1}, {1, "<non-compliance>", 1}};
    const std::vector<TextEdge> requires_last = {
        {0, "p.a", 1}, {1, "r.x", 2}, {2, "<non-compliance>", 2}};
    const std::vector<TextEdge> twice = {
        {0, "p.a", 1}, {1, "p.b", 2}, {2, "p.b", 3}, {3, "<non-compliance>", 3}};
    // Port p: a replies false.
    const VerifyGraph interfaces = graph_of(2, {{0, "p.a", 1}, {1, "p.false", 0}});
    const struct {
        const char* name;
        std::vector<TextEdge> edges;
        ToolVerdict tool;
        Labels hidden;
        std::optional<Labels> witness;
    } cases[] = {
        {"complies", plain, {true, std::nullopt}, {"tau"}, std::nullopt},
        {"complies, counter-example ignored", plain, {true, "p.a"}, {"tau"}, std::nullopt},
        {"the tool's counter-example", plain, {false, "p.a;tau;p.b"}, {"tau"}, Labels{"p.a", "p.b"}},
        // Only hidden labels that are internal markers leave the counter-example.
        {"internal hidden labels leave it",
         plain,
         {false, "r.ev;p.<flush>;;p.a;<handler-entry>"},
         {"tau", "<handler-entry>", "r.ev", "p.<flush>"},
         Labels{"r.ev", "p.a"}},
        {"no verdict, no counter-example", plain, {false, std::nullopt}, {"tau"}, Labels{}},
        // A verdict step gives the witness, whatever the tool says, ended at the first label the
        // interfaces refuse.
        {"complies, yet a verdict step: the refused reply kept",
         verdict,
         {true, std::nullopt},
         {"tau"},
         Labels{"p.a", "p.true"}},
        {"not compliant with a verdict step: the refused reply kept",
         verdict,
         {false, "x;y"},
         {"tau"},
         Labels{"p.a", "p.true"}},
        {"not compliant with a verdict step: a sent event stays",
         sent,
         {false, "x;y"},
         {"tau"},
         Labels{"p.a", "p.b"}},
        {"the witness ends at the first refused event",
         twice,
         {false, std::nullopt},
         {"tau"},
         Labels{"p.a", "p.b"}},
        {"a refused first label", one_label, {false, std::nullopt}, {"tau"}, Labels{"p.return"}},
        {"a requires event stays last",
         requires_last,
         {false, std::nullopt},
         {"tau"},
         Labels{"p.a", "r.x"}},
    };
    for (const auto& c : cases) {
        const std::optional<VerifyError> found =
            tool_finding("C", graph_of(4, c.edges), interfaces, c.tool, c.hidden, {"p"});
        ASSERT_EQ(found.has_value(), c.witness.has_value()) << c.name;
        if (!found)
            continue;
        EXPECT_EQ(found->err_kind, "non-compliance") << c.name;
        EXPECT_EQ(found->message, message) << c.name;
        EXPECT_EQ(found->trace, *c.witness) << c.name;
    }
}

} // namespace
} // namespace corvane::verify
