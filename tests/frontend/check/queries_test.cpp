// The syntax-tree queries: blocking test, location searches, exit tests and name sets.
#include "frontend/check/queries.h"
#include "frontend/support/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::frontend {
namespace {

// Each text gets the same file name, so the tests below need to look only at the line of a
// location.
syntax::File parse(const std::string& text) {
    return testing::parse_ok(text, "q.tvn");
}

// The body of the first global function, as one Compound statement.
syntax::Stmt function_body(const std::string& body) {
    // The body opens on the first line of the text, so line n of the body is line n of the file.
    // The parameter x is what the guards and conditions in the bodies read.
    syntax::File f = parse("void f(bool x) " + body + "\n");
    // Both at and std::get throw when the text does not start with a function or its body is no
    // statement list, so a wrong test text fails at once.
    const auto& fn = std::get<syntax::FunctionDecl>(f.decls.at(0).kind);
    syntax::Stmt s;
    s.kind = syntax::Stmt::Compound{std::get<syntax::FunctionBody::Statements>(fn.body.kind).stmts};
    return s;
}

std::uint64_t line_of(const std::optional<syntax::SrcLoc>& l) {
    return l ? l->line : 0;
}

TEST(Queries, LocationSearches) {
    // The first illegal, also behind a guard and inside a handler clause.
    syntax::Stmt calls = function_body("{\n a.e();\n if (x) a.e(); else b.f();\n a.e();\n}");
    syntax::Stmt nested = function_body("{\n defer {\n  reply(x);\n }\n [x] on p.e(): illegal;\n}");
    EXPECT_EQ(line_of(check::find_illegal_loc(nested)), 5u);
    EXPECT_EQ(check::find_illegal_loc(calls), std::nullopt);
}

TEST(Queries, ExitTests) {
    struct Case {
        const char* body;
        bool exits;
        bool exits_by_return;
    };
    // An if without else and a guard may both be passed over, so neither counts as an exit. An
    // illegal does exit, but not by return: with return in one branch and illegal in the other,
    // the first test holds and the second does not.
    const Case cases[] = {
        {"{ if (x) return; }", false, false},
        {"{ x = true; illegal; x = false; }", true, false},
        {"{ }", false, false},
        {"{ illegal; }", true, false},
        {"{ if (x) return; else return; }", true, true},
        {"{ if (x) return; else illegal; }", true, false},
        {"{ [x] return; }", false, false},
    };
    for (const Case& c : cases) {
        syntax::Stmt s = function_body(c.body);
        EXPECT_EQ(check::stmt_always_exits(s), c.exits) << c.body;
        EXPECT_EQ(check::stmt_always_exits_2(s), c.exits_by_return) << c.body;
    }
}

TEST(Queries, NameSets) {
    check::NameSet single{"a", "X"}, dotted{"a.b"}, local{"X"};
    std::vector<std::string> a{"a"}, x{"X"}, ab{"a", "b"}, ba{"b", "a"};
    EXPECT_TRUE(check::names_contain(a, single, dotted, local));
    EXPECT_FALSE(check::names_contain(x, single, dotted, local)); // a local name shields it
    // The same two segments are accepted as a.b and refused as b.a, so their order counts.
    EXPECT_TRUE(check::names_contain(ab, single, dotted, local));
    EXPECT_FALSE(check::names_contain(ba, single, dotted, local));
    // The extern form: a local extern wins over a local type of the same name.
    check::NameSet local_types{"X"}, local_externs{"X"};
    EXPECT_TRUE(check::names_contain(x, single, dotted, local_externs, local_types));
    EXPECT_FALSE(check::names_contain(x, single, dotted, check::NameSet{}, local_types));
}

TEST(Queries, BlockingUse) {
    struct Case {
        const char* text;
        bool uses;
    };
    const Case cases[] = {
        {"interface I { in void e(); behaviour { on e: blocking {} } }", false},
        {"component C { provides blocking I p; }", true},
        {"component C { provides I p; behaviour { blocking on p.e(): {} } }", true},
        {"component C { provides I p; behaviour { on p.e(): { blocking f(); } } }", true},
        {"component C { provides I p; behaviour { on p.e(): f(); } }", false},
        {"namespace N { component C { provides I p; behaviour { [true] { blocking f(); } } } }",
         true},
        {"component S { provides I p; system { } }", false},
    };
    for (const Case& c : cases) {
        syntax::File f = parse(c.text);
        // The query answers through this argument, so it has to start as false for each text; a
        // text without a use must leave it that way.
        bool flag = false;
        for (const syntax::Decl& d : f.decls)
            check::model_uses_blocking(d, flag);
        EXPECT_EQ(flag, c.uses) << c.text;
    }
}

} // namespace
} // namespace corvane::frontend
