// Which texts the grammar accepts and which it refuses, with the word-boundary and skipping
// quirks the language is known for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/syntax/parser.h"

namespace corvane::frontend {
namespace {

// Checks which texts syntax::parse_model accepts, from whole files down to single expressions.
// Each test hands a table of GrammarCase rows to expect_cases, which puts the same text before and
// after every row, parses the result and compares only the ok flag. A row is therefore a fragment
// that has to be read together with the wrapper given at the end of its table. Error texts are
// printed when a row fails but are not compared, and the nodes that were built are not looked at.
struct GrammarCase {
    std::string text;
    bool accepted;
};

// The wrapper must be valid around an accepted row, or a refusal would say nothing about the row
// itself. With the wrapper for enum fields, the row inx is parsed as: enum E { inx };
void expect_cases(const std::vector<GrammarCase>& cases, const std::string& before,
                  const std::string& after) {
    for (const GrammarCase& c : cases) {
        const std::string text = before + c.text + after;
        const syntax::ParseResult r = syntax::parse_model(text, "m.tvn");
        // The parser's message is printed along with the full text, so a row refused against
        // expectation shows where the grammar stopped.
        EXPECT_EQ(r.ok, c.accepted) << "text: " << text << "\n" << r.error;
    }
}

// The wrapper is empty because these rows are whole files. Form feed, vertical tab and the
// no-break space are refused between tokens but pass inside comments and dollar literals. The
// first end mark closes a block comment, so a second one is left over as an error. A hash hides
// the rest of its line, even when indented or after code, which is why the open brackets behind it
// do no harm.
TEST(Grammar, FileLayoutAndLexicalRules) {
    expect_cases(
        {
            {"", true},
            {"  \t\r\n // comment\n /* block */ ", true},
            {"component C {} // last line without line end", true},
            {"\f", false},
            {"component C {}\v", false},
            {"component C {}\xC2\xA0", false},          // no-break space
            {"/* \f \xC2\xA0 */ component C {}", true}, // inside a comment
            {"$\f$;", true},                            // inside a dollar literal
            {"/* a /* b */ component C {}", true},      // comments do not nest
            {"/* a /* b */ */", false},
            {"/* unterminated", false},
            {"component C {} /* unterminated", false},
            {"importa/b-c_d.tvn;", true},
            {"import \"a.tvn\";", false},
            {"import a\\b.tvn;", false},
            {"import c:a.tvn;", false},
            {"$a$;", true},
            {"$a$ $b$;", true},
            {"$a$ $b$ $c$;", false},
            {"$spans\nlines$;", true},
            {"$no end;", false},
            {"  # indented hash line (\ncomponent C {}", true},
            {"component C {} # rest of the line ignored {", true},
            {"#file \"x.tvn\"\ncomponent C {}", true},
        },
        "", "");
}

TEST(Grammar, ReservedWordsAndIdentifiers) {
    const char* reserved[] = {
        "behavior", "behaviour", "blocking",  "component", "defer",   "else",      "enum",
        "external", "extern",    "false",     "if",        "illegal", "import",    "inevitable",
        "injected", "inout",     "interface", "invariant", "in",      "namespace", "on",
        "optional", "otherwise", "out",       "provides",  "reply",   "requires",  "return",
        "subint",   "system",    "true"};
    std::vector<GrammarCase> cases;
    // Each reserved word stands alone as an enum field, where an identifier is needed.
    for (const char* w : reserved)
        cases.push_back({w, false});
    // Only the whole word in its exact case is reserved: inx merely begins with one, Return
    // differs in case, and the type words bool and void are not reserved at all.
    for (const char* w : {"externals", "inx", "behaviours", "if_x", "true1", "_", "Return",
                          "internal", "bool", "void"})
        cases.push_back({w, true});
    expect_cases(cases, "enum E { ", " };");
}

// The final semicolon is part of enum, subint and extern, and is refused after the body of an
// interface or a namespace. An enum needs at least one field but may end its list with a comma.
// The minus of a subint bound must touch its digits, unlike the minus in an expression. An
// interface may hold two behavior blocks, which a component may not.
TEST(Grammar, Declarations) {
    expect_cases(
        {
            {"enum Colour { Red, Green, };", true},
            {"enum E {};", false},
            {"enum E { A }", false},
            {"subint Small {0..7};", true},
            {"subint Small /* c */ { 0 \n .. \n 7 } ;", true},
            {"subint S {-5..5};", true},
            {"subint S {- 5..5};", false},
            {"subint S {0..7}", false},
            {"interface I {}", true},
            {"namespace N {}", true},
            {"interface I { behavior {} }", true},
            {"interface I { behaviour {} }", true},
            {"interface I { Behavior {} }", false},
            {"interface I { in void e(); }", true},
            {"interface I { in void e; }", false},
            {"interface I {};", false},
            {"namespace N {};", false},
            {"enumE{A};", true},
            {"extern T $int$;", true},
            {"namespace N { extern T $int$; }", true},
            {"interface I { extern T $int$; }", true},
            {"interface I { behavior { extern T $int$; } }", false},
            {"namespace a.b { namespace c { enum E { X }; } component C {} void f(); }", true},
            {"interface I { behavior {} behavior {} }", true},
        },
        "", "");
}

// Ports come before the behavior or system block, and nothing may follow that block. No blank is
// needed after provides, yet externalApi is still accepted as a port's type. The binding sign is
// one token, so a blank inside it is refused, while blanks around the dot before a star are fine.
// Bare and blocking blocks are members of a component's behavior but not of an interface's.
TEST(Grammar, ComponentsAndSystems) {
    expect_cases(
        {
            {"component C { }", true},
            {"component C { provides I p; }", true},
            {"component S { system { } }", true},
            {"component C { behavior {} provides I p; }", false},
            {"component C { system {} provides I p; }", false},
            {"component C { behavior {} behavior {} }", false},
            {"component C { provides blocking external blocking I p; }", true},
            {"component C { providesexternal I p; }", true},
            {"component C { provides externalApi p; }", true},
            {"componentC { }", true},
            {"component C { behaviour { } }", true},
            {"component S { system { A a; a.b <=> a.*; a . * <=> *; p <=> q; } }", true},
            {"component S { system { a <= > b; } }", false},
            {"void f(int x);", true},
            {"void f(in_x y);", true},
            {"void f(inout bool x, out bool);", true},
            {"void f(bool);", true},
            {"void f();", true},
            {"void f(bool a,);", false},
            {"void f(,);", false},
            {"bool f() = true;", true},
            {"void h() { }", true},
            {"component C { behavior { invariant x; [c] invariant x; } }", true},
            {"component C { behavior { blocking { } [c] blocking on p.e: { } } }", true},
            {"component C { behavior { { x = 1; } } }", true},
            {"interface I { behavior { blocking { } } }", false},
            {"interface I { behavior { { } } }", false},
        },
        "", "");
}

// The wrapper is a function body, so guards, triggers and defer are accepted there by syntax
// alone. Rows such as returnX; or deferred = 1; pin only that the text is accepted, not whether a
// keyword or a longer name was read. Trailing commas are refused in the lists of triggers and of
// defer, although the parentheses of defer may be empty.
TEST(Grammar, Statements) {
    expect_cases(
        {
            {";", true},
            {"{}", true},
            {"{ ; }", true},
            {"return;", true},
            {"return x + 1;", true},
            {"reply(x);", true},
            {"reply();", true},
            {"p.reply(x);", true},
            {"x = 1;", true},
            {"x(1, 2);", true},
            {"x();", true},
            {"x;", true},
            {"x = 1", false},
            {"if (a) if (b) s; else t;", true},
            {"[g] on p.e: s;", true},
            {"[g] s;", true},
            {"[a] [b] s;", true},
            {"on p.e, q.f: s;", true},
            {"on p.e(a, b <- c): s;", true},
            {"on inevitable: s;", true},
            {"on optional: s;", true},
            {"on optionalPort.e: s;", false},
            {"on inevitableX: s;", false},
            {"blocking on p.e: s;", true},
            {"blocking { s; }", true},
            {"blocking x = 1;", true},
            {"blockingX();", true},
            {"returnX;", true},
            {"onX: s;", true},
            {"if (c) s; elsewhere = 1;", true},
            {"returned = 1;", true},
            {"defer s;", true},
            {"defer(a, b) s;", true},
            {"defer() { }", true},
            {"defer { }", true},
            {"deferred = 1;", true},
            {"on p.e,: s;", false},
            {"defer(a,) s;", false},
            {"x = otherwise;", true},
            {"x = otherwise_done;", false},
            {"illegal;", true},
            {"bool b;", true},
            {"boolean x;", true},
            {"voidx x;", true},
            {".ns.T x;", true},
            {"invariant x;", true},
        },
        "void f() { ", " }");
}

// Each row is the whole body of an expression function. The text a <-1 is refused because the two
// signs together read as an arrow, so the comparison needs a blank between them. Operators of two
// characters cannot be split by a blank, whereas x--y is a subtraction of a negated y. Comments
// may stand between tokens, even between a minus and its operand.
TEST(Grammar, Expressions) {
    expect_cases(
        {
            {"a < -1", true},      {"a <-1", false},
            {"a=>b", true},        {"a >= b", true},
            {"a==b", true},        {"a != b", true},
            {"a&&b", true},        {"a || b", true},
            {"a = = b", false},    {"a ! = b", false},
            {"a & & b", false},    {"x - -y", true},
            {"x--y", true},        {"!!x", true},
            {"- x", true},         {"f()", true},
            {"f ( a , b )", true}, {"f(a,)", false},
            {"f(,a)", false},      {"a.b.c", true},
            {"a . b", true},       {".a", true},
            {"p.reply", true},     {"a.", false},
            {"truex", true},       {"reply2", true},
            {"reply", true},       {"(((x)))", true},
            {"()", false},         {"$data$", true},
            {"007", true},         {"a /* c */ + // c\n b", true},
            {"- /* c */ 5", true},
        },
        "void f() = ", ";");
}

} // namespace
} // namespace corvane::frontend
