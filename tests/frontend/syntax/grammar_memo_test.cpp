// The remembered statement attempts and the failure tracking change nothing but the time: the
// grammar run with them and without them gives the same nodes, or the same furthest failure with
// the same rules, on model texts and on every cut and one-byte deletion of them; the untracked
// run accepts the same texts with the same nodes, and the default run (untracked first) reports
// what the tracked run reports.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/syntax/detail/grammar.h"

namespace corvane::frontend {
namespace {

std::string describe(const syntax::detail::GrammarOutcome& g) {
    std::ostringstream out;
    out << (g.ok ? "ok" : "failed") << (g.too_deep ? " too deep" : "") << " at " << g.fail_pos
        << " expected";
    for (syntax::detail::Rule r : g.expected)
        out << ' ' << syntax::detail::rule_name(r);
    out << " unexpected";
    for (syntax::detail::Rule r : g.unexpected)
        out << ' ' << syntax::detail::rule_name(r);
    if (g.ok) {
        out << "\nroot " << g.tree.root << '\n';
        for (const syntax::detail::ParseNode& n : g.tree.nodes)
            out << syntax::detail::rule_name(n.rule) << ' ' << n.begin << '-' << n.end << " ["
                << n.first_child << '+' << n.child_count << "]\n";
        for (std::uint32_t c : g.tree.child_ids)
            out << c << ' ';
    }
    return out.str();
}

void expect_same(const std::string& text) {
    const syntax::detail::GrammarOutcome tracked =
        syntax::detail::run_grammar(text, syntax::detail::GrammarRun::tracked);
    const std::string with = describe(tracked);
    const std::string without = describe(
        syntax::detail::run_grammar(text, syntax::detail::GrammarRun::tracked_unremembered));
    ASSERT_EQ(with, without) << "text:\n" << text;
    const syntax::detail::GrammarOutcome untracked =
        syntax::detail::run_grammar(text, syntax::detail::GrammarRun::untracked);
    ASSERT_EQ(untracked.ok, tracked.ok) << "text:\n" << text;
    if (untracked.ok) {
        ASSERT_EQ(describe(untracked), with) << "text:\n" << text;
    }
    ASSERT_EQ(
        describe(syntax::detail::run_grammar(text, syntax::detail::GrammarRun::untracked_first)),
        with)
        << "text:\n"
        << text;
}

std::vector<std::string> model_texts() {
    std::vector<std::string> texts = {
        "component C { behavior { [a] on e: { defer { blocking { [b] on f: { x = 1; } } } } } }",
        "component C { behavior { [a] on e: { defer { defer { defer { x } } } } } }",
        "component C { behavior { [!r] on s: { [!r] on s: { [!r] on s: { ",
        "component C { behavior { [a] blocking on e: { defer (x) { f(); } y; } [b] { } } }",
        "interface I { in void e(); behavior { [a] invariant x; on e: { [b] [c] ; } } }",
        "void f() { defer { defer { ; } x } }",
        "component C { behavior { blocking [g] { defer { blocking ; } } on e: ; } }",
        // A guard in front of every kind of member and statement that may follow one, so that
        // each alternative reads the same guard (whole, cut or broken) in turn.
        "component C { behavior { [a && (b || !c)] invariant a; [(a)] blocking on e: ; "
        "[a == b] on e: { [x] on f: ; [y] { [z] z = 1; } [w] invariant v; } [!(a)] { } "
        "[q] [r] on g: ; [s] blocking { t; } [u] if (v) w; } }",
        "interface I { in void e(); behavior { [s == S.A] { on e: ; } [(t)] invariant u; "
        "[v] on e: { [w] { } } } }",
    };
    // One long clause: its remembered attempts outgrow the table's first size, so the attempts
    // left behind by the furthest failure are dropped (several times) while the clause is read.
    std::string long_clause = "component C { behavior { on p.e(): { ";
    for (int i = 0; i < 1200; ++i)
        long_clause += i % 3 == 0   ? "[a] { defer { x = 1; } } "
                       : i % 3 == 1 ? "if (b) { y; } else { [c] z = f(); } "
                                    : "blocking { w; } ";
    texts.push_back(long_clause + "} } }");
    const std::filesystem::path root(CORVANE_SOURCE_DIR);
    for (const char* folder : {"examples", "fuzz/corpus"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            if (entry.path().extension() != ".tvn")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    return texts;
}

TEST(GrammarMemo, SameOutcomeWithAndWithoutRememberedAttempts) {
    for (const std::string& text : model_texts()) {
        expect_same(text);
        // Cuts and deletions make syntax errors all over the text.
        const std::size_t step = std::max<std::size_t>(1, text.size() / 150);
        for (std::size_t at = 0; at < text.size(); at += step) {
            expect_same(text.substr(0, at));
            expect_same(text.substr(0, at) + text.substr(at + 1));
        }
    }
}

TEST(GrammarMemo, SameOutcomeAroundTheDepthBound) {
    // Guards and names read again by later alternatives are not parsed again by the untracked
    // run, except where the depth bound would stop them: nested guarded members whose guards
    // hold nested groups, from well below the bound to beyond it.
    for (int levels = 420; levels <= 520; levels += 9) {
        for (const int groups : {0, 3, 30}) {
            std::string text = "component C { behavior { ";
            for (int i = 0; i < levels; ++i)
                text += "[" + std::string(static_cast<std::size_t>(groups), '(') + "a.b" +
                        std::string(static_cast<std::size_t>(groups), ')') + "] ";
            text += "x = 1; } }";
            expect_same(text);
        }
    }
}

TEST(GrammarMemo, UntrackedRunGivesUpOnRepeatedWork) {
    // Every level of blocks fails and is parsed again as the next alternative: without
    // remembered attempts the work doubles with each level, so the untracked run gives up and
    // the tracked one reports the failure (a hang here is the fault).
    std::string text = "component C { behavior { on e: ";
    for (int i = 0; i < 60; ++i)
        text += "blocking { ";
    text += "x";
    const syntax::detail::GrammarOutcome g =
        syntax::detail::run_grammar(text, syntax::detail::GrammarRun::untracked_first);
    EXPECT_FALSE(g.ok);
    EXPECT_EQ(describe(g),
              describe(syntax::detail::run_grammar(text, syntax::detail::GrammarRun::tracked)));
    EXPECT_FALSE(syntax::detail::run_grammar(text, syntax::detail::GrammarRun::untracked).ok);
}

} // namespace
} // namespace corvane::frontend
