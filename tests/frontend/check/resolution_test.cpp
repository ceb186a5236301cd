/*
 * Checks what name resolution writes into a syntax tree: the outcome stored at a name, the
 * segments it may rewrite and the qualified names of declarations. A fixture builds a small tree
 * by hand and keeps the ids of interesting names under readable keys. The tests build a symbol
 * table from that tree and then run the resolution passes over the same declarations, which need
 * the table first. Results are read back by walking the tree. Resolution changes the tree it is
 * given, so each test builds a fixture of its own.
 */
#include "frontend/check/symres.h"

#include "frontend/support/tree_builders.h"
#include "frontend/support/tree_walk.h"

#include <gtest/gtest.h>
#include <map>

namespace corvane::frontend {
namespace {

using namespace corvane::frontend::testing;

// The parameter is taken by value and moved on, so one helper wraps variables and handler clauses
// alike.
syntax::BehaviorMember resolution_member(auto x) {
    return syntax::BehaviorMember{std::move(x)};
}

// Turns the outcome and its payload into one string, so that the table of cases can state both.
// The last branch takes whatever kind is left and reads fqn from it, so a new kind without that
// field stops the build here until it gets a branch.
std::string describe(const syntax::Resolution& r) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, syntax::Resolution::Unresolved>)
                return "Unresolved";
            else if constexpr (std::is_same_v<T, syntax::Resolution::EnumLiteral>)
                return "EnumLiteral(" + x.qualified_type + ", " + x.member + ")";
            else if constexpr (std::is_same_v<T, syntax::Resolution::PortVarRead>)
                return "PortVarRead";
            else if constexpr (std::is_same_v<T, syntax::Resolution::PortVarMember>)
                return "PortVarMember";
            else if constexpr (std::is_same_v<T, syntax::Resolution::CompVarRead>)
                return "CompVarRead";
            else
                return "GlobalFunction(" + x.fqn + ")";
        },
        r.kind);
}

// Names of interest are remembered by id while the fixture is built; after resolution the tree
// is walked to find them again.
struct Fixture {
    // The declarations lie in a fixed order that the tests index: 0 is the function f, 1 the
    // namespace n and 2 the component C.
    syntax::File f;
    // Ids are kept and not pointers, because the expressions are moved into the tree after they
    // are noted, and resolution gives the tree new statement lists where the old ones are shared.
    std::map<std::string, syntax::AstId> ids;

    // The id is noted before the expression is handed on. Keys have to differ, as a second use of
    // one would replace the id of the first.
    syntax::Expr named(const std::string& key, std::initializer_list<std::string> segs) {
        syntax::Expr e = name_e(segs);
        ids[key] = e.as<syntax::Expr::Name>().name.id;
        return e;
    }
    // Notes the id of the callee's name, which is where the outcome is stored, and not that of the
    // call expression around it.
    syntax::Expr called(const std::string& key, std::initializer_list<std::string> segs) {
        syntax::Expr e = call_e(segs);
        ids[key] = e.as<syntax::Expr::Call>().callee.id;
        return e;
    }

    Fixture() {
        // function bool f() { return x; }
        std::vector<syntax::Stmt> fbody;
        // This x stands outside the component, so the member x of C must not be found for it and
        // the outcome stays Unresolved.
        fbody.push_back(return_s(named("x in global function", {"x"})));
        f.decls.push_back(syntax::Decl{fn_d({"bool"}, "f", std::move(fbody))});

        // namespace n { enum Color {Red}; function bool g(); interface I { ... } }
        std::vector<syntax::TypeDecl> types;
        types.push_back(syntax::TypeDecl{enum_d("E", {"A"})});
        std::vector<syntax::BehaviorMember> ib;
        ib.push_back(resolution_member(var_d({"bool"}, "v", bool_e(false))));
        std::vector<syntax::Stmt> on_i;
        // Written relative to the namespace around I. Resolution anchors it, so the three segments
        // I, E, A become the four segments n, I, E, A.
        on_i.push_back(var_s({"E"}, "t", named("I.E.A in I", {"I", "E", "A"})));
        ib.push_back(resolution_member(on_c({"e"}, block_s(std::move(on_i)))));
        syntax::InterfaceDecl i = iface_d("I", {event_d(syntax::EventDirection::In, {"bool"}, "e")},
                                          std::move(types), std::move(ib));
        f.decls.push_back(
            syntax::Decl{ns_d({"n"}, {syntax::Decl{enum_d("Color", {"Red"})},
                                      syntax::Decl{fn_d({"bool"}, "g", {})}, syntax::Decl{i}})});

        // component C { provides n.I p; behaviour { bool x = false; on p.e: { ... } } }
        std::vector<syntax::Stmt> body;
        syntax::Stmt assign_x = assign_s({"x"}, bool_e(true));
        // The id has to be read before the next line moves the statement away.
        ids["x as target"] = assign_x.as<syntax::Stmt::Assign>().target.id;
        body.push_back(std::move(assign_x));
        body.push_back(var_s({"bool"}, "y", named("p.v", {"p", "v"})));
        body.push_back(assign_s({"y"}, named("p.v.m", {"p", "v", "m"})));
        body.push_back(assign_s({"y"}, named("p.w.m", {"p", "w", "m"})));
        body.push_back(assign_s({"y"}, named("n.Color.Red", {"n", "Color", "Red"})));
        // The empty first segment anchors the name at the root; it is kept after resolution, so
        // the joined text still starts with a dot.
        body.push_back(assign_s({"y"}, named(".n.Color.Red", {"", "n", "Color", "Red"})));
        body.push_back(assign_s({"y"}, called("f()", {"f"})));
        body.push_back(assign_s({"y"}, called("n.g()", {"n", "g"})));
        body.push_back(assign_s({"y"}, called("n.Color() as callee", {"n", "Color"})));
        // The same callee as in the expression f() above, but as a statement of its own it is left
        // Unresolved.
        syntax::Stmt call_f = call_s({"f"});
        ids["f(); statement"] = call_f.as<syntax::Stmt::Call>().callee.id;
        body.push_back(std::move(call_f));
        // Placed before the next read of x on purpose: the outcome there is still CompVarRead, so
        // a local of the same name does not change it.
        body.push_back(var_s({"bool"}, "x", bool_e(false))); // a local named like the member
        body.push_back(assign_s({"y"}, named("x after a local x", {"x"})));
        body.push_back(assign_s({"y"}, named("C.x", {"C", "x"})));
        body.push_back(assign_s({"y"}, named("n.Color", {"n", "Color"})));
        body.push_back(assign_s({"y"}, named("Color.Red", {"Color", "Red"})));
        body.push_back(assign_s({"y"}, named("undeclared", {"nothing"})));
        std::vector<syntax::BehaviorMember> cb;
        cb.push_back(resolution_member(var_d({"bool"}, "x", bool_e(false))));
        cb.push_back(resolution_member(on_c({"p", "e"}, block_s(std::move(body)))));
        f.decls.push_back(syntax::Decl{comp_d(
            "C", {port_d(syntax::PortDirection::Provides, {"n", "I"}, "p")}, std::move(cb))});
    }

    // The pointers lead into f, so the map has to be taken after resolution and dropped before the
    // tree changes again. If two names shared an id, the one visited last would win.
    std::map<syntax::AstId, const syntax::CompoundName*> names() const {
        std::map<syntax::AstId, const syntax::CompoundName*> out;
        TreeVisitor v;
        v.on_name = [&](const syntax::CompoundName& n) { out[n.id] = &n; };
        v.decls(f.decls);
        return out;
    }
};

TEST(Resolution, OutcomeOfEveryNameShape) {
    Fixture fx;
    check::SymbolTable t = check::build_symbol_table(fx.f);
    check::resolve_declaration_rows(t, fx.f.decls);
    check::resolve_behavior_names(t, fx.f.decls);
    auto names = fx.names();

    struct Case {
        const char* key;
        const char* resolution;
        const char* segments;
    };
    // The last column gives the segments after resolution. They equal the written ones in every
    // row but that of I.E.A, the only name that is rewritten.
    const Case cases[] = {
        {"x as target", "CompVarRead", "x"},
        {"p.v", "PortVarRead", "p.v"},
        {"p.v.m", "PortVarMember", "p.v.m"},
        {"p.w.m", "Unresolved", "p.w.m"},
        {"n.Color.Red", "EnumLiteral(n.Color, Red)", "n.Color.Red"},
        {".n.Color.Red", "EnumLiteral(n.Color, Red)", ".n.Color.Red"},
        {"I.E.A in I", "EnumLiteral(n.I.E, A)", "n.I.E.A"},
        {"f()", "GlobalFunction(f)", "f"},
        {"n.g()", "GlobalFunction(n.g)", "n.g"},
        {"n.Color() as callee", "Unresolved", "n.Color"},
        {"f(); statement", "Unresolved", "f"},
        {"x after a local x", "CompVarRead", "x"},
        {"C.x", "CompVarRead", "C.x"},
        {"n.Color", "Unresolved", "n.Color"},
        {"Color.Red", "Unresolved", "Color.Red"},
        {"undeclared", "Unresolved", "nothing"},
        {"x in global function", "Unresolved", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(fx.ids.contains(c.key));
        // The assertion on the key comes first because operator[] would otherwise enter a missing
        // key with id 0 and search for that.
        auto it = names.find(fx.ids[c.key]);
        ASSERT_NE(it, names.end());
        EXPECT_EQ(describe(it->second->resolved), c.resolution);
        std::string segs;
        // A dot goes before every segment but the first, so an empty first segment gives a leading
        // dot: "", n, Color, Red becomes .n.Color.Red.
        for (std::size_t k = 0; k < it->second->segments.size(); ++k)
            segs += (k ? "." : "") + it->second->segments[k];
        EXPECT_EQ(segs, c.segments);
    }
}

TEST(Resolution, DeclarationsGetQualifiedNamesButFunctionsKeepTheirs) {
    Fixture fx;
    check::SymbolTable t = check::build_symbol_table(fx.f);
    check::resolve_declaration_rows(t, fx.f.decls);
    const auto& ns = fx.f.decls[1].as<syntax::NamespaceDecl>();
    EXPECT_EQ(ns.decls[0].as<syntax::EnumDecl>().name, "n.Color");
    EXPECT_EQ(ns.decls[1].as<syntax::FunctionDecl>().name, "g");
    const auto& i = ns.decls[2].as<syntax::InterfaceDecl>();
    EXPECT_EQ(i.name, "n.I");
    EXPECT_EQ(std::get<syntax::EnumDecl>(i.types[0].kind).name,
              "E"); // inner types keep their names
    EXPECT_EQ(fx.f.decls[2].as<syntax::ComponentDecl>().name, "C");
}

TEST(Resolution, OtherHoldersOfSharedListsKeepThem) {
    Fixture fx;
    // The copy has to be taken before resolution, so that it holds the unresolved lists together
    // with the original.
    syntax::File copy = fx.f; // statement lists are shared with the copy
    check::SymbolTable t = check::build_symbol_table(fx.f);
    check::resolve_behavior_names(t, fx.f.decls);

    int resolved_in_original = 0;
    TreeVisitor v;
    v.on_name = [&](const syntax::CompoundName& n) {
        // Adds 1 for a resolved name and 0 otherwise.
        resolved_in_original +=
            !std::holds_alternative<syntax::Resolution::Unresolved>(n.resolved.kind);
    };
    v.decls(fx.f.decls);
    // Shows that resolution did run on the original; without this, the checks on the copy would
    // hold for a pass that does nothing.
    EXPECT_GT(resolved_in_original, 5);

    TreeVisitor w;
    w.on_name = [&](const syntax::CompoundName& n) {
        EXPECT_TRUE(std::holds_alternative<syntax::Resolution::Unresolved>(n.resolved.kind))
            << n.segments.back();
        // Four segments starting with n can only be the rewritten n.I.E.A. The other name of four
        // segments, .n.Color.Red, starts with an empty one.
        EXPECT_FALSE(!n.segments.empty() && n.segments.front() == "n" && n.segments.size() == 4)
            << "segments rewritten in a shared list";
    };
    w.decls(copy.decls);
}

TEST(Resolution, EveryNameAndDeclarationOfTheFixtureHasAnId) {
    // A name with id 0 is skipped by resolution without a trace, hiding later diagnostics.
    Fixture fx;
    TreeVisitor v;
    int names = 0, decls = 0;
    v.on_name = [&](const syntax::CompoundName& n) {
        ++names;
        EXPECT_NE(n.id, 0u) << "name " << n.segments.back();
    };
    v.on_decl = [&](syntax::AstId id, const std::string& what) {
        ++decls;
        EXPECT_NE(id, 0u) << what;
    };
    v.decls(fx.f.decls);
    // The lower bounds keep the test from passing when the walk visits nothing or misses whole
    // parts of the tree.
    EXPECT_GT(names, 20);
    EXPECT_GT(decls, 10);
}

} // namespace
} // namespace corvane::frontend
