// The syntax-tree builders: operator grouping, id order, entry markers, defer captures, reply
// forms and the two kinds of locations.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "frontend/support/tree_text.h"
#include "frontend/syntax/parser.h"
#include "frontend/syntax/source_text.h"
#include "frontend/syntax/traverse.h"

namespace corvane::frontend {
namespace {

using testing::expr_text;
using testing::list_text;
using testing::name_text;
using testing::stmt_text;

syntax::File parse_ok(const std::string& text, const std::string& file = "m.tvn") {
    syntax::ParseResult r = syntax::parse_model(text, file);
    EXPECT_TRUE(r.ok) << r.error;
    return std::move(r.file);
}

// The fragment becomes the body of an expression function, so std::get throws if the builder
// stored statements instead, and at(0) throws if the parse gave no declaration.
syntax::Expr parse_expr(const std::string& e) {
    syntax::File f = parse_ok("bool f() = " + e + ";");
    return std::get<syntax::Expr>(f.decls.at(0).as<syntax::FunctionDecl>().body.kind);
}

// The statements of a function body, entry marker included.
syntax::StmtList parse_body(const std::string& body) {
    // The marker sits at index 0 and the fragment's first statement at index 1, which is why the
    // tests below read parse_body(...)[1].
    syntax::File f = parse_ok("void f() { " + body + " }");
    return std::get<syntax::FunctionBody::Statements>(
               f.decls.at(0).as<syntax::FunctionDecl>().body.kind)
        .stmts;
}

TEST(ExprBuilder, PrecedenceAndLeftGrouping) {
    // The expected text puts parentheses around each binary operation, so it shows the grouping
    // and not the source's own parentheses: "((a))" prints as "a". Equal operators group left, =>
    // included. Binding gets tighter from => through ||, && and == to < and then + and -. "x--y"
    // is a subtraction of a negated y, as there is no decrement operator here, and "007" is the
    // number 7.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a - b - c", "((a - b) - c)"},
        {"a + b - c", "((a + b) - c)"},
        {"a => b => c", "((a => b) => c)"},
        {"p && q => r", "((p && q) => r)"},
        {"p => q && r", "(p => (q && r))"},
        {"a && b || c", "((a && b) || c)"},
        {"a || b && c", "(a || (b && c))"},
        {"a == b < c", "(a == (b < c))"},
        {"a < b < c", "((a < b) < c)"},
        {"a + 1 < b - 1", "((a + 1) < (b - 1))"},
        {"!a && b", "(!a && b)"},
        {"-a + b", "(-a + b)"},
        {"x - -y", "(x - -y)"},
        {"x--y", "(x - -y)"},
        {"(a || b) && c", "((a || b) && c)"},
        {"((a))", "a"},
        {"f()", "f()"},
        {"p.e(1, x)", "p.e(1, x)"},
        {".a.b", ".a.b"},
        {"p.reply", "p.reply"},
        {"007", "7"},
        {"-9223372036854775807", "-9223372036854775807"},
        {"$abc$", "$abc$"},
        {"otherwise", "otherwise"},
        {"true || false", "(true || false)"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(expr_text(parse_expr(text)), want) << text;
    }
    // Comparison chains group left at their own level under equality.
    EXPECT_EQ(expr_text(parse_expr("a != b == c >= d <= e")), "((a != b) == ((c >= d) <= e))");
}

TEST(ExprBuilder, NamesCallsAndLiterals) {
    const syntax::Expr call = parse_expr("p.e(1, x)");
    const auto& c = call.as<syntax::Expr::Call>();
    EXPECT_EQ(c.callee.segments, (std::vector<std::string>{"p", "e"}));
    ASSERT_EQ(c.args.size(), 2u);
    EXPECT_EQ(c.args[0].as<syntax::Expr::IntLiteral>().value, 1);

    // A leading dot is kept as an empty first segment, which tells .a.b apart from a.b.
    const syntax::Expr lead = parse_expr(".a.b");
    EXPECT_EQ(lead.as<syntax::Expr::Name>().name.segments,
              (std::vector<std::string>{"", "a", "b"}));

    // Every occurrence of a name shares one block of parts; other names, a leading dot and a
    // wildcard added to a shared name keep theirs.
    syntax::File shared = parse_ok("bool f() = a.b == a.b || .a.b == a;\n"
                                   "component S { system { a.b <=> a.b; a.b <=> a.*; } }");
    std::vector<const syntax::CompoundName*> names;
    // An explicit stack replaces recursion. The right operand is pushed before the left, so the
    // left is popped first and names fills in source order: a.b, a.b, .a.b, a.
    std::vector<const syntax::Expr*> pending{
        &std::get<syntax::Expr>(shared.decls[0].as<syntax::FunctionDecl>().body.kind)};
    while (!pending.empty()) {
        const syntax::Expr* e = pending.back();
        pending.pop_back();
        if (const auto* bin = e->kind.get_if<syntax::Expr::Binary>()) {
            pending.push_back(&*bin->right);
            pending.push_back(&*bin->left);
        } else {
            names.push_back(&e->as<syntax::Expr::Name>().name);
        }
    }
    ASSERT_EQ(names.size(), 4u);
    EXPECT_TRUE(names[0]->segments.shares_with(names[1]->segments));
    EXPECT_FALSE(names[0]->segments.shares_with(names[2]->segments));
    EXPECT_EQ(names[2]->segments, (std::vector<std::string>{"", "a", "b"}));
    EXPECT_EQ(names[3]->segments, (std::vector<std::string>{"a"}));
    const auto& bindings =
        std::get<syntax::SystemBody>(shared.decls[1].as<syntax::ComponentDecl>().body.kind)
            .bindings;
    ASSERT_EQ(bindings.size(), 2u);
    // Sharing reaches across declarations: this binding in component S uses the same block as the
    // name in function f.
    EXPECT_TRUE(bindings[0].left.segments.shares_with(names[0]->segments));
    EXPECT_TRUE(bindings[1].left.segments.shares_with(bindings[0].right.segments));
    // The wildcard is stored as a last segment "*". It is added to the name a, which also occurs
    // in f, and names[3] above still reads just "a".
    EXPECT_EQ(bindings[1].right.segments, (std::vector<std::string>{"a", "*"}));

    const syntax::Expr dollar = parse_expr("$abc$");
    EXPECT_EQ(dollar.as<syntax::Expr::DollarLiteral>().text, "$abc$");
    // Eleven characters of "bool f() = " come before the literal, hence column 12. The file is
    // empty because this is a raw position in the parsed text.
    EXPECT_EQ(dollar.as<syntax::Expr::DollarLiteral>().loc,
              (syntax::SrcLoc{"", 1, 12, std::nullopt}));
}

TEST(DeclBuilder, IdsRiseInsideOut) {
    // The trailing comma adds no member and uses up no id: if A gets n, B gets n + 1 and E gets n
    // + 2.
    syntax::File f = parse_ok("enum E { A, B, };");
    const auto& e = f.decls[0].as<syntax::EnumDecl>();
    ASSERT_EQ(e.members.size(), 2u);
    EXPECT_EQ(e.members[1].id, e.members[0].id + 1);
    EXPECT_EQ(e.id, e.members[0].id + 2);

    // The second parameter has a type but no name. It still takes two ids, one for the type and
    // one for the parameter.
    syntax::File g = parse_ok("interface I { out bool e(in bool a, T); }");
    const auto& ev = g.decls[0].as<syntax::InterfaceDecl>().events[0];
    // Return type, then each parameter's type and the parameter, then the event.
    EXPECT_EQ(ev.params[0].type.id, ev.return_type.id + 1);
    EXPECT_EQ(ev.params[0].id, ev.return_type.id + 2);
    EXPECT_EQ(ev.params[1].type.id, ev.return_type.id + 3);
    EXPECT_EQ(ev.params[1].id, ev.return_type.id + 4);
    EXPECT_EQ(ev.id, ev.return_type.id + 5);
    // The interface is numbered after its events, directly after the only one here.
    EXPECT_EQ(g.decls[0].as<syntax::InterfaceDecl>().id, ev.id + 1);
}

TEST(StmtBuilder, StatementIdsRiseInsideOut) {
    const syntax::StmtList body = parse_body("{ a; b; }");
    ASSERT_EQ(body.size(), 2u); // entry marker, compound
    const syntax::Stmt& compound = body[1];
    const syntax::StmtList& inner = compound.as<syntax::Stmt::Compound>().stmts;
    // Siblings are numbered in source order and the compound that holds them afterwards.
    EXPECT_LT(inner[0].id, inner[1].id);
    EXPECT_LT(inner[1].id, compound.id);
    // The marker of the function body is drawn after the statements it leads.
    EXPECT_GT(body[0].id, compound.id);
}

TEST(StmtBuilder, EntryMarkers) {
    // A function body gets an Empty in front unless it already starts with one, as "; x;" does. A
    // braced block under an if or a guard is marked the same way, but a free-standing block is
    // marked only when it is empty. A bare branch is wrapped in a marked compound when the if has
    // an else, though illegal and ";" stay as they are; without an else it is left bare. An
    // invariant among statements turns into an empty compound, and a variable without a value gets
    // $0$.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "[Empty, Compound[Empty]]"},
        {"{ x = 1; }", "[Empty, Compound[Assign(x, 1)]]"},
        {"if (c) x = 1;", "[Empty, If(c, Assign(x, 1))]"},
        {"if (c) { x = 1; }", "[Empty, If(c, Compound[Empty, Assign(x, 1)])]"},
        {"if (c) x = 1; else y = 2;",
         "[Empty, If(c, Compound[Empty, Assign(x, 1)], Compound[Empty, Assign(y, 2)])]"},
        {"if (c) illegal; else ;", "[Empty, If(c, Illegal, Empty)]"},
        {"if (c) { ; x = 1; }", "[Empty, If(c, Compound[Empty, Assign(x, 1)])]"},
        {"[g] { a; }", "[Empty, Guard([g] Compound[Empty, Name(a)])]"},
        {"[g] a;", "[Empty, Guard([g] Name(a))]"},
        {"; x;", "[Empty, Name(x)]"},
        {"invariant x;", "[Empty, Compound[]]"},
        {"bool b;", "[Empty, VarDecl(bool b = $0$)]"},
        {"bool b = true;", "[Empty, VarDecl(bool b = true)]"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(list_text(parse_body(text)), want) << text;

    // A function that is only declared and one with empty braces give the same list, so the tree's
    // statements do not tell them apart. An expression body is held as an Expr instead of a list.
    syntax::File f = parse_ok("void a(); void b() {} void c() { x; } bool d() = e;");
    const auto body = [&](std::size_t i) {
        return list_text(std::get<syntax::FunctionBody::Statements>(
                             f.decls[i].as<syntax::FunctionDecl>().body.kind)
                             .stmts);
    };
    EXPECT_EQ(body(0), "[Empty]");
    EXPECT_EQ(body(1), "[Empty]");
    EXPECT_EQ(body(2), "[Empty, Name(x)]");
    EXPECT_TRUE(
        std::holds_alternative<syntax::Expr>(f.decls[3].as<syntax::FunctionDecl>().body.kind));
}

TEST(StmtBuilder, BranchMarkersTakeTheBranchLocationAndFreshIds) {
    const syntax::StmtList body = parse_body("if (c)\n  x = 1; else y = 2;");
    const auto& ifs = body[1].as<syntax::Stmt::If>();
    const syntax::Stmt& then_branch = *ifs.then_branch;
    const syntax::Stmt& marker = then_branch.as<syntax::Stmt::Compound>().stmts[0];
    const syntax::Stmt& assign = then_branch.as<syntax::Stmt::Compound>().stmts[1];
    EXPECT_EQ(then_branch.loc, assign.loc);
    EXPECT_EQ(marker.loc, assign.loc);
    EXPECT_EQ(assign.loc.line, 2u);
    EXPECT_EQ(assign.loc.col, 3u);
    // The branch statement is built first, then its marker, then the compound around both, so the
    // ids rise in that order although the marker stands first in the list.
    EXPECT_GT(marker.id, assign.id);
    EXPECT_GT(then_branch.id, marker.id);
}

TEST(StmtBuilder, DeferCaptures) {
    // "-" stands for no capture list and "()" for an empty one. A space matters only for empty
    // parentheses: "defer() s;" has an empty list while "defer () s;" has none. With names inside,
    // both spellings capture x and y.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"defer s;", "Defer(- Name(s))"},
        {"defer() s;", "Defer(() Name(s))"},
        {"defer () s;", "Defer(- Name(s))"},
        {"defer(x, y) s;", "Defer((x,y) Name(s))"},
        {"defer (x, y) s;", "Defer((x,y) Name(s))"},
        {"defer { a; }", "Defer(- Compound[Empty, Name(a)])"},
        {"defer {}", "Defer(- Compound[Empty])"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(stmt_text(parse_body(text)[1]), want) << text;

    const syntax::StmtList body = parse_body("defer(x,\n y) s;");
    const auto& caps = *body[1].as<syntax::Stmt::Defer>().captures;
    // Captures carry mapped locations with the file name. The y stands after one space on the
    // second line, hence column 2.
    EXPECT_EQ(caps[1].loc, (syntax::SrcLoc{"m.tvn", 2, 2, std::nullopt}));
}

TEST(StmtBuilder, ReplyAndCallForms) {
    // reply keeps just its first argument, and "reply();" equals "reply;". It is a keyword form
    // only at the start: p.reply(e) is an ordinary call and "reply = x;" an assignment.
    // Parentheses tell the call f() from the name f, and those inside comments do not count.
    // Keywords need no space after them where the rest still parses, so "returnX;" returns X and
    // "elsewhere = 1;" after an if is an else that assigns to where, yet "returned = 1;" stays an
    // assignment.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"reply;", "Reply"},
        {"reply();", "Reply"},
        {"reply(a, b);", "Reply(a)"},
        {"reply(e);", "Reply(e)"},
        {"p.reply(e);", "Call(p.reply, e)"},
        {"reply = x;", "Assign(reply, x)"},
        {"f;", "Name(f)"},
        {"f();", "Call(f)"},
        // A comment is no part of the statement.
        {"f /* (x) */ ;", "Name(f)"},
        {"f /* x */ ( /* ) */ );", "Call(f)"},
        {"a.b = f(1);", "Assign(a.b, f(1))"},
        {"returnX;", "Return(X)"},
        {"blockingX();", "Blocking(Call(X))"},
        {"returned = 1;", "Assign(returned, 1)"},
        {"deferred = 1;", "Assign(deferred, 1)"},
        {"if (c) s; elsewhere = 1;",
         "If(c, Compound[Empty, Name(s)], Compound[Empty, Assign(where, 1)])"},
        {"if (a) if (b) s; else t;",
         "If(a, If(b, Compound[Empty, Name(s)], Compound[Empty, Name(t)]))"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(stmt_text(parse_body(text)[1]), want) << text;
}

// The ids of a statement tree, in walk order.
void tree_ids(const syntax::Stmt& s, std::vector<syntax::AstId>& out) {
    // The statement comes before its children, so its own id is the first one added.
    out.push_back(s.id);
    syntax::for_each_child_stmt(s, [&](const syntax::Stmt& c) { tree_ids(c, out); });
}

// Ids rise from the inside out: a statement's id exceeds every id under it.
bool ids_rise_inside_out(const syntax::Stmt& s) {
    // below gathers the ids at any depth under s, not just those of direct children. The recursion
    // then repeats the check for each child, and a leaf passes because all_of is true for an empty
    // range.
    std::vector<syntax::AstId> below;
    syntax::for_each_child_stmt(s, [&](const syntax::Stmt& c) { tree_ids(c, below); });
    bool children_ok = true;
    syntax::for_each_child_stmt(
        s, [&](const syntax::Stmt& c) { children_ok = children_ok && ids_rise_inside_out(c); });
    return children_ok &&
           std::all_of(below.begin(), below.end(), [&](syntax::AstId id) { return id < s.id; });
}

TEST(StmtBuilder, ElseIfChainIsTheNestedIfs) {
    // Each arm's else branch is the next arm behind the branch's entry marker, as when written
    // with braces; an else belongs to the nearest if without one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"if (a) x = 1; else if (b) y = 2; else if (c) z = 3; else w = 4;",
         "if (a) x = 1; else { if (b) y = 2; else { if (c) z = 3; else w = 4; } }"},
        {"if (a) x = 1; else if (b) y = 2;", "if (a) x = 1; else { if (b) y = 2; }"},
        {"if (a) x = 1; else if (b) if (c) y = 2; else z = 3;",
         "if (a) x = 1; else { if (b) if (c) y = 2; else z = 3; }"},
        {"if (a) { x = 1; } else if (b) { y = 2; } else { z = 3; }",
         "if (a) { x = 1; } else { if (b) { y = 2; } else { z = 3; } }"},
        {"if (a) x = 1; else iffy = 2;", "if (a) x = 1; else { iffy = 2; }"},
    };
    for (const auto& [chain, nested] : cases)
        EXPECT_EQ(stmt_text(parse_body(chain)[1]), stmt_text(parse_body(nested)[1])) << chain;
    // Comparing two parses would not notice a mistake made in both, so the first two chains are
    // also checked against written-out text. In the second, if (b) has no else, so its assignment
    // is not wrapped.
    EXPECT_EQ(stmt_text(parse_body(cases[0].first)[1]),
              "If(a, Compound[Empty, Assign(x, 1)], Compound[Empty, If(b, Compound[Empty, "
              "Assign(y, 2)], Compound[Empty, If(c, Compound[Empty, Assign(z, 3)], "
              "Compound[Empty, Assign(w, 4)])])])");
    EXPECT_EQ(stmt_text(parse_body(cases[1].first)[1]),
              "If(a, Compound[Empty, Assign(x, 1)], Compound[Empty, If(b, Assign(y, 2))])");
}

TEST(StmtBuilder, ElseIfArmsAtTheirIfWithIdsDrawnInsideOut) {
    const syntax::StmtList body =
        parse_body("if (a) x = 1;\n  else /* if ( */\n   if (b) y = 2; else\n if (c) z = 3;");
    const syntax::Stmt& outer = body[1];
    const syntax::Stmt& branch = **outer.as<syntax::Stmt::If>().else_branch;
    const syntax::StmtList& held = branch.as<syntax::Stmt::Compound>().stmts;
    ASSERT_EQ(held.size(), 2u);
    const syntax::SrcLoc at{"m.tvn", 3, 4, std::nullopt};
    EXPECT_EQ(branch.loc, at);
    EXPECT_EQ(held[0].loc, at);
    EXPECT_EQ(held[1].loc, at);
    const syntax::Stmt& last_branch = **held[1].as<syntax::Stmt::If>().else_branch;
    EXPECT_EQ(last_branch.as<syntax::Stmt::Compound>().stmts[1].loc,
              (syntax::SrcLoc{"m.tvn", 4, 2, std::nullopt}));
    // No id is drawn and dropped: the body's ids are one run, each statement's above those under
    // it, the function's marker last.
    syntax::Stmt whole;
    // Putting the whole body under a temporary compound lets one child walk reach the function's
    // marker and the outer if. The compound's own id is not collected, as it was not drawn by the
    // parser.
    whole.kind = syntax::Stmt::Compound{body};
    std::vector<syntax::AstId> ids;
    syntax::for_each_child_stmt(whole, [&](const syntax::Stmt& c) { tree_ids(c, ids); });
    std::sort(ids.begin(), ids.end());
    // For distinct ids this holds exactly when there are no gaps: ids 4 to 9 give 9 - 4 + 1 = 6,
    // the number of statements.
    EXPECT_EQ(ids.back() - ids.front() + 1, ids.size());
    EXPECT_TRUE(ids_rise_inside_out(outer));
    EXPECT_EQ(body[0].id, ids.back());
}

TEST(StmtBuilder, LongElseIfChainsNeedNoDepth) {
    // A generated decoder: one if_stmt node, each arm as deep in the grammar as the first.
    constexpr int kArms = 20000;
    std::string text;
    // The first arm has no else in front. Each arm ends its own line, so arm k + 1 stands on line
    // k + 1.
    for (int k = 0; k < kArms; ++k)
        text += fmt::format("{}if (c == {}) x = {};\n", k == 0 ? "" : "else ", k, k);
    text += "else x = 0;";
    const syntax::StmtList body = parse_body(text);
    int arms = 0;
    // The walk is a loop, so the test itself needs no depth either. Each arm has an else branch,
    // since the text ends in a plain else, and may be dereferenced without a check.
    for (const syntax::Stmt* at = &body[1]; at != nullptr;) {
        ++arms;
        EXPECT_EQ(at->loc.line, static_cast<std::uint32_t>(arms));
        const auto& i = at->as<syntax::Stmt::If>();
        // chained_if looks through the marked compound and gives the next if, or null when the
        // branch is no further arm; that happens once, at "else x = 0;".
        at = syntax::chained_if(**i.else_branch);
        if (at == nullptr) {
            EXPECT_EQ(stmt_text(**i.else_branch), "Compound[Empty, Assign(x, 0)]");
        }
    }
    EXPECT_EQ(arms, kArms);
}

TEST(StmtBuilder, Triggers) {
    syntax::File f = parse_ok("component C { behavior {\n"
                              "  on p.e: s;\n"
                              "  on p.e(): s;\n"
                              "  on p.e(a, b <- c): s;\n"
                              "  on inevitable, optional: s;\n"
                              "  on p.e /* ( */ : s;\n"
                              "  [g] on onX: s;\n"
                              "} }");
    const auto& members =
        std::get<syntax::Behavior>(f.decls[0].as<syntax::ComponentDecl>().body.kind).members;
    const auto on = [&](std::size_t i) -> const syntax::OnClause& {
        return std::get<syntax::OnClause>(members[i].kind);
    };
    // The tree keeps the difference between p.e and p.e(), although both have no parameters.
    EXPECT_FALSE(on(0).triggers[0].has_parens);
    EXPECT_TRUE(on(1).triggers[0].has_parens);
    EXPECT_TRUE(on(1).triggers[0].params.empty());
    // For "b <- c" the parameter list keeps the name b and leaves out c.
    EXPECT_EQ(on(2).triggers[0].params, (std::vector<std::string>{"a", "b"}));
    // One clause may list several triggers. These two words are stored as names, and for optional
    // the test also checks that no location is set.
    EXPECT_EQ(name_text(on(3).triggers[0].name), "inevitable");
    EXPECT_EQ(name_text(on(3).triggers[1].name), "optional");
    EXPECT_FALSE(on(3).triggers[1].name.loc.has_value());
    EXPECT_FALSE(on(4).triggers[0].has_parens); // the "(" stands in a comment
    // Only the separate word on is the keyword; onX after it is the trigger's name.
    EXPECT_EQ(name_text(on(5).triggers[0].name), "onX");
    EXPECT_EQ(expr_text(*on(5).guard), "g");
    // The location is that of the keyword on, at column 7, and not that of the guard, which starts
    // at column 3.
    EXPECT_EQ(on(5).on_loc, (syntax::SrcLoc{"m.tvn", 7, 7, std::nullopt}));
}

TEST(StmtBuilder, BehaviourMembers) {
    syntax::File f = parse_ok("component C { behavior {\n"
                              "  { x = 1; }\n"
                              "  [g] blocking { a; }\n"
                              "  blocking on p.e: s;\n"
                              "  [g] blocking [h] on p.e: s;\n"
                              "  invariant x;\n"
                              "  [g] invariant x;\n"
                              "  [g]\n  invariant x;\n"
                              "  [invariant_ok] invariant x;\n"
                              "  [g /* \xC3\xA9\xC3\xA9 */] invariant x;\n"
                              "} }");
    const auto& members =
        std::get<syntax::Behavior>(f.decls[0].as<syntax::ComponentDecl>().body.kind).members;
    ASSERT_EQ(members.size(), 9u);
    const auto& compound = std::get<syntax::OnClause>(members[0].kind);
    // A bare block among the members becomes an OnClause without a real place: both the clause and
    // its body keep the default SrcLoc. Its block also gets no entry marker, unlike a branch of an
    // if.
    EXPECT_EQ(compound.loc, syntax::SrcLoc{});
    EXPECT_EQ(stmt_text(*compound.body), "Compound[Assign(x, 1)]");
    EXPECT_EQ(compound.body->loc, syntax::SrcLoc{});

    const auto& blocking = std::get<syntax::OnClause>(members[1].kind);
    EXPECT_TRUE(blocking.blocking);
    // Without an on there are no triggers, but blocking is still recorded. Clause and body are
    // both placed at the guard's opening bracket.
    EXPECT_TRUE(blocking.triggers.empty());
    EXPECT_EQ(stmt_text(*blocking.body), "Compound[Name(a)]");
    EXPECT_EQ(blocking.loc, (syntax::SrcLoc{"m.tvn", 3, 3, std::nullopt}));
    EXPECT_EQ(blocking.body->loc, blocking.loc);

    EXPECT_TRUE(std::get<syntax::OnClause>(members[2].kind).blocking);
    // This member has two guards, g before blocking and h after it, and the clause holds the later
    // one.
    EXPECT_EQ(expr_text(*std::get<syntax::OnClause>(members[3].kind).guard), "h");

    const auto inv_loc = [&](std::size_t i) {
        return *std::get<syntax::InvariantDecl>(members[i].kind).loc;
    };
    EXPECT_EQ(inv_loc(4), (syntax::SrcLoc{"m.tvn", 6, 3, std::nullopt}));
    EXPECT_EQ(inv_loc(5), (syntax::SrcLoc{"m.tvn", 7, 7, std::nullopt}));
    EXPECT_EQ(inv_loc(6), (syntax::SrcLoc{"m.tvn", 8, 3, std::nullopt}));
    // The keyword itself, not a word inside the guard; columns count characters.
    EXPECT_EQ(inv_loc(7), (syntax::SrcLoc{"m.tvn", 10, 18, std::nullopt}));
    // Each of the two accented letters takes two bytes, so counting bytes would give column 18
    // instead of 16.
    EXPECT_EQ(inv_loc(8), (syntax::SrcLoc{"m.tvn", 11, 16, std::nullopt}));
}

TEST(DeclBuilder, ComponentsPortsAndSystems) {
    syntax::File f =
        parse_ok("component C { }\n"
                 "component D { provides blocking external I p; requires J q; behavior { } }\n"
                 "component S { system { A a; a.p <=> b.q; * <=> a . *; } }\n");
    const auto& c = f.decls[0].as<syntax::ComponentDecl>();
    // A component with nothing in its braces is foreign. Its body still holds a Behavior, so code
    // that reads the variant must look at foreign or at the missing location to tell the two cases
    // apart. D has a written, empty behavior and is not foreign.
    EXPECT_TRUE(c.foreign);
    EXPECT_FALSE(std::get<syntax::Behavior>(c.body.kind).loc.has_value());

    const auto& d = f.decls[1].as<syntax::ComponentDecl>();
    EXPECT_FALSE(d.foreign);
    EXPECT_TRUE(d.ports[0].external && d.ports[0].blocking && !d.ports[0].injected);
    EXPECT_EQ(d.ports[1].direction, syntax::PortDirection::Requires);
    // Qualifiers are words, not text: one in a comment does not count, repeats change nothing.
    syntax::File q = parse_ok("component Q { requires injected /* external */ injected\n"
                              "blockinginjected J r; }");
    const syntax::Port& r = q.decls[0].as<syntax::ComponentDecl>().ports[0];
    EXPECT_TRUE(r.injected && r.blocking && !r.external);
    const syntax::Behavior& b = std::get<syntax::Behavior>(d.body.kind);
    // The text before behavior on that line is 60 characters long; the brace follows nine columns
    // later, after the word and a space.
    EXPECT_EQ(b.loc->col, 61u);
    EXPECT_EQ(b.lbrace_loc->col, 70u);

    const auto& s = std::get<syntax::SystemBody>(f.decls[2].as<syntax::ComponentDecl>().body.kind);
    ASSERT_EQ(s.instances.size(), 1u);
    ASSERT_EQ(s.bindings.size(), 2u);
    EXPECT_EQ(name_text(s.bindings[0].left), "a.p");
    EXPECT_EQ(name_text(s.bindings[1].left), "*");
    // The lone wildcard has no location as a name, but the binding does: its column 42 is where
    // the "*" stands. Spaces around the dot in "a . *" do not reach the name.
    EXPECT_FALSE(s.bindings[1].left.loc.has_value());
    EXPECT_EQ(name_text(s.bindings[1].right), "a.*");
    EXPECT_EQ(s.bindings[1].loc.col, 42u);
}

TEST(Locations, MappedThroughTheLineMapOfAFlattenedText) {
    // Text lines: 1 directive, 2-3 lib/a.tvn, 4 directive, 5.. m.tvn.
    const std::string text = "#imported \"a.tvn\"\n"
                             "enum A { X };\n"
                             "\n"
                             "#file \"/abs/m.tvn\"\n"
                             "void f() {\n"
                             "    x = y;\n"
                             "}\n";
    // The directory of this file name matters: the relative "a.tvn" becomes lib/a.tvn, while the
    // absolute path is kept as written.
    syntax::File f = parse_ok(text, "lib/flat.tvn");
    EXPECT_EQ(f.decls[0].as<syntax::EnumDecl>().loc,
              (syntax::SrcLoc{"lib/a.tvn", 1, 1, std::nullopt}));
    const auto& fn = f.decls[1].as<syntax::FunctionDecl>();
    EXPECT_EQ(fn.loc, (syntax::SrcLoc{"/abs/m.tvn", 1, 1, std::nullopt}));
    const syntax::StmtList& body = std::get<syntax::FunctionBody::Statements>(fn.body.kind).stmts;
    const syntax::Stmt& assign = body[1];
    EXPECT_EQ(assign.loc, (syntax::SrcLoc{"/abs/m.tvn", 2, 5, std::nullopt}));
    // Names keep the raw position in the parsed text.
    EXPECT_EQ(assign.as<syntax::Stmt::Assign>().target.loc,
              (syntax::SrcLoc{"", 6, 5, std::nullopt}));
    const auto& value = assign.as<syntax::Stmt::Assign>().value.as<syntax::Expr::Name>();
    // One name expression carries both kinds of place: the expression's is mapped, the name's
    // inside it is raw with an empty file.
    EXPECT_EQ(value.loc, (syntax::SrcLoc{"/abs/m.tvn", 2, 9, std::nullopt}));
    EXPECT_EQ(value.name.loc, (syntax::SrcLoc{"", 6, 9, std::nullopt}));
}

TEST(Locations, ColumnsCountCharactersNotBytes) {
    // Multi-byte characters in a comment before the statement on the same line.
    const std::string text = "void f() {\n"
                             "    /* \xc3\xa9\xe2\x86\x92 */ x = y;\n"
                             "}\n"
                             "void g() { z = w; }\n";
    syntax::File f = parse_ok(text);
    const auto& fn = f.decls[0].as<syntax::FunctionDecl>();
    const syntax::StmtList& body = std::get<syntax::FunctionBody::Statements>(fn.body.kind).stmts;
    // Two characters in the comment take five bytes, so a byte count would give column 17 for x
    // instead of 14.
    EXPECT_EQ(body[1].loc, (syntax::SrcLoc{"m.tvn", 2, 14, std::nullopt}));
    EXPECT_EQ(body[1].as<syntax::Stmt::Assign>().value.as<syntax::Expr::Name>().loc,
              (syntax::SrcLoc{"m.tvn", 2, 18, std::nullopt}));
    // The function after that line checks that the extra bytes do not carry over into later lines.
    const auto& g = f.decls[1].as<syntax::FunctionDecl>();
    EXPECT_EQ(g.loc, (syntax::SrcLoc{"m.tvn", 4, 1, std::nullopt}));
    const syntax::StmtList& gbody = std::get<syntax::FunctionBody::Statements>(g.body.kind).stmts;
    EXPECT_EQ(gbody[1].loc, (syntax::SrcLoc{"m.tvn", 4, 12, std::nullopt}));
}

TEST(Locations, LineMapEntries) {
    // Six lines with different kinds of directive: Windows line ends, extra spaces and trailing
    // words, a tab, a lone "#" and an unclosed quote.
    const syntax::PreparedText p =
        syntax::prepare_text("#file \"a.tvn\"\r\nx\r\n#imported   \"b.tvn\" tail\n"
                             "#file\t\"c.tvn\"\n#\n#file \"open\n",
                             "dir/m.tvn");
    // Directive lines are emptied and not removed, so the line numbers of the text stay the same.
    // Carriage returns and the last line end are dropped.
    EXPECT_EQ(p.text, "\nx\n\n\n\n");
    // Only the first two directives make an entry. The ones with a tab, no name or an open quote
    // are blanked without changing the map.
    ASSERT_EQ(p.line_map.size(), 2u);
    EXPECT_EQ(p.line_map[0], (syntax::LineMapEntry{"dir/a.tvn", 2, 1}));
    EXPECT_EQ(p.line_map[1], (syntax::LineMapEntry{"dir/b.tvn", 4, 1}));

    EXPECT_EQ(syntax::prepare_text("x", "m.tvn").line_map, (syntax::LineMap{{"m.tvn", 1, 1}}));
    EXPECT_EQ(syntax::prepare_text("\n", "m.tvn").text, "");
    EXPECT_EQ(syntax::prepare_text("#file \"a.tvn\"", "m.tvn").line_map[0].file, "a.tvn");
}

// The copy-free path gives exactly the prepared text wherever it applies, and refuses every text
// that preparing would change in more than its final line end.
TEST(Locations, UnpreparedTextMatchesPreparing) {
    // A "#" counts as a directive only in the first column, so the last text here, with one inside
    // a line and one after spaces, needs no preparing.
    const char* const plain[] = {"", "\n", "x", "x\n", "a\n\n", "a\n\nb", "a # b\n  #c\n"};
    for (const char* t : plain) {
        const auto view = syntax::unprepared_text(t);
        ASSERT_TRUE(view.has_value()) << t;
        EXPECT_EQ(*view, syntax::prepare_text(t, "m.tvn").text) << t;
    }
    // A "#" at the start of a line or a carriage return anywhere is enough to refuse the text.
    for (const char* t : {"#x", "a\n#x", "a\r\nb", "a\r", "a\rb", "a\n\n#file \"b.tvn\"\n"})
        EXPECT_FALSE(syntax::unprepared_text(t).has_value()) << t;
}

// Questions in any order give the same answers as one question each (the index keeps the last
// line it found); offsets past the end count as the end.
TEST(Locations, LineIndexAnswersInAnyOrder) {
    const std::string text = "ab\n\xc3\xa9x\n\nlast";
    const syntax::LineIndex index(text);
    struct Case {
        std::size_t offset;
        std::uint64_t line, col;
    };
    const Case cases[] = {{9, 4, 2}, {0, 1, 1}, {2, 1, 3}, {3, 2, 1},  {5, 2, 2},
                          {7, 3, 1}, {6, 2, 3}, {8, 4, 1}, {12, 4, 5}, {99, 4, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(index.line_col(c.offset), std::make_pair(c.line, c.col)) << c.offset;
        // A new index has no earlier question to build on, so a difference from the check above
        // points at the remembered line.
        EXPECT_EQ(syntax::LineIndex(text).line_col(c.offset), std::make_pair(c.line, c.col))
            << c.offset;
    }
    EXPECT_EQ(index.line_text(2), "\xc3\xa9x");
    EXPECT_EQ(index.line_text(3), "");
    EXPECT_EQ(index.line_text(4), "last");
    EXPECT_EQ(index.line_text(5), "");
}

// Columns count characters on long lines too: every offset against a count from the line start.
TEST(Locations, LineIndexColumnsOnLongNonAsciiLines) {
    std::string text;
    // Newlines fall at i = 5, 316 and 627, which gives four lines, with hundreds of characters in
    // the middle ones. Every seventh piece is a two-byte letter, so byte and character counts
    // drift apart along a line.
    for (int i = 0; i < 700; ++i)
        text += i % 7 == 0 ? "\xc3\xa9" : (i % 311 == 5 ? "\n" : "ab");
    const syntax::LineIndex index(text);
    // These two are the expected answer, moved forward one byte at a time along with offset.
    std::uint64_t line = 1, col = 1;
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
        // Offsets on a continuation byte (bits 10xxxxxx) lie inside a character and are not asked
        // about. The end of the text is included as a valid offset.
        if (offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80) {
            ASSERT_EQ(index.line_col(offset), std::make_pair(line, col)) << offset;
        }
        // The line changes after the check, so the newline itself is expected at the column after
        // the line's last character.
        if (offset < text.size() && text[offset] == '\n') {
            ++line;
            col = 1;
        } else if (offset < text.size() &&
                   (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80) {
            // Only a byte that starts a character moves the column, so a two-byte letter counts
            // once.
            ++col;
        }
    }
}

TEST(ParseModel, ImportsAndDollarLines) {
    // An import may follow a dollar line, and several items may share a line. The dollar line ends
    // up in neither imports nor decls, which leaves C as the one declaration.
    syntax::File f = parse_ok("import a/b.tvn;\n$x$;\nimport c.tvn; component C {}");
    EXPECT_EQ(f.imports, (std::vector<std::string>{"a/b.tvn", "c.tvn"}));
    EXPECT_EQ(f.decls.size(), 1u);
}

} // namespace
} // namespace corvane::frontend
