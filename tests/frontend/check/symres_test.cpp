#include "frontend/check/symres.h"

#include "frontend/support/tree_builders.h"

#include <gtest/gtest.h>

namespace corvane::frontend {
namespace {

using namespace corvane::frontend::testing;

syntax::BehaviorMember member(auto x) {
    return syntax::BehaviorMember{std::move(x)};
}

std::optional<std::string> qname_of(const check::SymbolTable& t,
                                    std::optional<check::SymbolId> id) {
    if (!id)
        return std::nullopt;
    return t.qualified_name(*id);
}

// A simple name searched from the scope of `path` outward.
std::optional<check::SymbolId> lookup_symbol(const check::SymbolTable& t, std::string_view path,
                                             std::string_view name) {
    std::optional<check::ScopeId> s = t.scope_of_path(path);
    if (!s || name.empty())
        return std::nullopt;
    for (; s; s = t.scope(*s).parent)
        if (auto found = t.find_name(*s, name))
            return found;
    return std::nullopt;
}

// A compound name searched from the scope of `path` (relative or anchored at the root).
std::optional<check::SymbolId> resolve_in_symbols(const check::SymbolTable& t,
                                                  std::string_view path,
                                                  const syntax::CompoundName& name) {
    const std::optional<check::ScopeId> s = t.scope_of_path(path);
    return s ? t.search(*s, name.segments) : std::nullopt;
}

// Both maps of symbols by node id (the array over the range and the table of the sparse ids)
// answer alike.
template <class Map> class IdSymbolMaps : public ::testing::Test {};
using IdSymbolMapKinds = ::testing::Types<check::IdSymbolMap, check::SparseIdSymbolMap>;
TYPED_TEST_SUITE(IdSymbolMaps, IdSymbolMapKinds);

// Ids on both sides of the first one entered; the first entry of an id stays, an assignment
// replaces it.
TYPED_TEST(IdSymbolMaps, EntersIdsOnBothSidesOfTheFirst) {
    TypeParam m;
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.find(40), std::nullopt);
    EXPECT_TRUE(m.try_emplace(100, 1));
    EXPECT_TRUE(m.try_emplace(40, 2));
    EXPECT_TRUE(m.try_emplace(1000, 3));
    EXPECT_FALSE(m.try_emplace(40, 9));
    m.assign(100, 4);
    m.assign(7, 5);
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m.find(40), std::optional<check::SymbolId>(2));
    EXPECT_EQ(m.find(100), std::optional<check::SymbolId>(4));
    EXPECT_EQ(m.find(1000), std::optional<check::SymbolId>(3));
    EXPECT_EQ(m.find(7), std::optional<check::SymbolId>(5));
    for (syntax::AstId absent : {0u, 6u, 41u, 999u, 1001u, 4000000000u})
        EXPECT_EQ(m.find(absent), std::nullopt) << absent;
}

// Ids entered in falling order, and ids spread thinly (one in thirteen, as declarations lie among
// the names): every one is found through all the growth, and no neighbour is.
TYPED_TEST(IdSymbolMaps, EveryIdSurvivesGrowth) {
    TypeParam falling;
    for (syntax::AstId id = 5000; id >= 1; --id)
        EXPECT_TRUE(falling.try_emplace(id, id + 7));
    EXPECT_EQ(falling.size(), 5000u);
    for (syntax::AstId id = 1; id <= 5000; ++id)
        ASSERT_EQ(falling.find(id), std::optional<check::SymbolId>(id + 7)) << id;
    EXPECT_EQ(falling.find(0), std::nullopt);
    EXPECT_EQ(falling.find(5001), std::nullopt);

    TypeParam spread;
    for (syntax::AstId i = 0; i < 20000; ++i)
        spread.assign(1 + 13 * i, i);
    for (syntax::AstId i = 0; i < 20000; i += 2)
        EXPECT_FALSE(spread.try_emplace(1 + 13 * i, 99));
    EXPECT_EQ(spread.size(), 20000u);
    for (syntax::AstId i = 0; i < 20000; ++i) {
        ASSERT_EQ(spread.find(1 + 13 * i), std::optional<check::SymbolId>(i)) << i;
        ASSERT_EQ(spread.find(2 + 13 * i), std::nullopt) << i;
    }
}

// One index holds the names of every scope: the same name in many scopes stays apart through
// the index's growth, the first declaration in a scope keeps the name, and a rebinding replaces
// it in that scope only.
TEST(SymbolTable, NameIndexKeepsScopesApartThroughGrowth) {
    check::SymbolTable t;
    std::vector<check::ScopeId> scopes;
    std::vector<check::SymbolId> firsts;
    for (int i = 0; i < 300; ++i) {
        check::SymbolId owner =
            t.declare_symbol("N" + std::to_string(i), check::SymbolKind::Namespace, t.root, 0);
        scopes.push_back(t.open_scope(owner));
    }
    for (check::ScopeId s : scopes) {
        firsts.push_back(t.declare_symbol("x", check::SymbolKind::Variable, s, 0));
        t.declare_symbol("x", check::SymbolKind::Variable, s, 0); // a second `x` keeps no name
        t.declare_symbol("y" + std::to_string(s), check::SymbolKind::Variable, s, 0);
    }
    const check::SymbolId later = t.declare_symbol("x", check::SymbolKind::Variable, scopes[7], 0);
    t.rebind_name(scopes[7], later);

    EXPECT_EQ(t.scope(t.root).name_count, 300u);
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        const check::ScopeId s = scopes[i];
        EXPECT_EQ(t.scope(s).name_count, 2u) << i;
        EXPECT_EQ(t.find_name(s, "x"), i == 7 ? later : firsts[i]) << i;
        EXPECT_TRUE(t.find_name(s, "y" + std::to_string(s))) << i;
        EXPECT_FALSE(t.find_name(s, "y" + std::to_string(s + 1))) << i;
        EXPECT_EQ(qname_of(t, t.lookup_path(
                                  t.root, std::vector<std::string>{"N" + std::to_string(i), "x"})),
                  "N" + std::to_string(i) + ".x");
    }
    EXPECT_FALSE(t.find_name(t.root, "x"));
}

TEST(SymbolTable, FirstDeclarationKeepsTheName) {
    syntax::File f;
    syntax::ExternDecl first = extern_d("T");
    syntax::ExternDecl second = extern_d("T");
    syntax::AstId first_id = first.id, second_id = second.id;
    f.decls.push_back(syntax::Decl{first});
    f.decls.push_back(syntax::Decl{second});
    check::SymbolTable t = check::build_symbol_table(f);

    ASSERT_EQ(t.symbols.size(), 2u);
    auto found = lookup_symbol(t, "", "T");
    ASSERT_TRUE(found);
    EXPECT_EQ(t.symbol(*found).decl_id, first_id);
    EXPECT_EQ(t.decl_symbol(second_id), check::SymbolId{1}); // both declarations have symbols
    EXPECT_FALSE(lookup_symbol(t, "", ""));
}

TEST(SymbolTable, NamespaceWrittenTwiceSharesOneScope) {
    syntax::File f;
    f.decls.push_back(syntax::Decl{ns_d({"a", "b"}, {syntax::Decl{extern_d("X")}})});
    f.decls.push_back(syntax::Decl{ns_d({"a", "b"}, {syntax::Decl{extern_d("Y")}})});
    check::SymbolTable t = check::build_symbol_table(f);

    int namespaces = 0;
    for (const check::Symbol& s : t.symbols)
        namespaces += s.kind == check::SymbolKind::Namespace;
    EXPECT_EQ(namespaces, 2);
    auto ab = t.scope_of_path("a.b");
    ASSERT_TRUE(ab);
    EXPECT_EQ(t.scope(*ab).name_count, 2u);
    EXPECT_EQ(t.scope_of_path("a..b"), ab);
    EXPECT_EQ(t.scope_of_path(""), check::ScopeId{0});
    EXPECT_EQ(t.scope_of_path(".."), check::ScopeId{0});
    EXPECT_FALSE(t.scope_of_path("a.b.X")); // an extern opens no scope
    EXPECT_EQ(qname_of(t, lookup_symbol(t, "a.b", "Y")), "a.b.Y");
    EXPECT_EQ(qname_of(t, t.lookup_path(0, std::vector<std::string>{"a", "b"})), "a.b");
}

TEST(SymbolTable, NamespaceSegmentNamedLikeAnotherSymbolIsUnreachable) {
    syntax::File f;
    f.decls.push_back(syntax::Decl{extern_d("a")});
    f.decls.push_back(syntax::Decl{ns_d({"a"}, {syntax::Decl{extern_d("X")}})});
    check::SymbolTable t = check::build_symbol_table(f);
    EXPECT_EQ(t.symbols.size(), 3u);
    EXPECT_FALSE(t.scope_of_path("a"));
}

// A fixture with the shapes of qualified names: an interface with body and behaviour enums in a
// namespace, a component with two ports of it and a port of an interface without behaviour.
struct QualifiedFixture {
    syntax::File f;
    QualifiedFixture() {
        std::vector<syntax::BehaviorMember> beh;
        beh.push_back(member(enum_d("E", {"L", "M"}))); // takes the name over from the body enum
        beh.push_back(member(var_d({"bool"}, "v", bool_e(false))));
        std::vector<syntax::TypeDecl> types;
        types.push_back(syntax::TypeDecl{enum_d("E", {"L"})});
        syntax::InterfaceDecl i = iface_d("I", {event_d(syntax::EventDirection::In, {"void"}, "e")},
                                          std::move(types), std::move(beh));
        syntax::InterfaceDecl plain =
            iface_d("J", {event_d(syntax::EventDirection::In, {"void"}, "e")});
        f.decls.push_back(syntax::Decl{ns_d({"a", "b"}, {syntax::Decl{i}, syntax::Decl{plain}})});
        f.decls.push_back(syntax::Decl{enum_d("Color", {"Red"})});
        syntax::ComponentDecl c =
            comp_d("C",
                   {port_d(syntax::PortDirection::Provides, {"a", "b", "I"}, "p"),
                    port_d(syntax::PortDirection::Requires, {"a", "b", "I"}, "q"),
                    port_d(syntax::PortDirection::Requires, {"a", "b", "J"}, "r"),
                    port_d(syntax::PortDirection::Requires, {"Color"}, "s")},
                   {});
        f.decls.push_back(syntax::Decl{c});
    }
};

TEST(SymbolTable, QualifiedNames) {
    QualifiedFixture fx;
    check::SymbolTable t = check::build_symbol_table(fx.f);

    auto i_scope = t.scope_of_path("a.b.I");
    ASSERT_TRUE(i_scope);
    // The behaviour enum holds the name; both enums exist.
    auto e = lookup_symbol(t, "a.b.I", "E");
    ASSERT_TRUE(e);
    EXPECT_EQ(t.scope(*t.symbol(*e).inner_scope).name_count, 2u);
    int enums = 0;
    for (const check::Symbol& s : t.symbols)
        enums += s.kind == check::SymbolKind::Enum;
    EXPECT_EQ(enums, 3);

    syntax::CompoundName lit;
    lit.segments = {"E", "M"};
    EXPECT_EQ(qname_of(t, resolve_in_symbols(t, "a.b.I", lit)), "a.b.I.E.M");
    EXPECT_EQ(qname_of(t, lookup_symbol(t, "a", "b")), "a.b");
    EXPECT_EQ(qname_of(t, lookup_symbol(t, "C", "Color")), "Color");

    // Port variables: each port of I gets its own copy; J has no behaviour, s is no interface.
    syntax::CompoundName pv;
    pv.segments = {"p", "v"};
    auto p_v = resolve_in_symbols(t, "C", pv);
    ASSERT_TRUE(p_v);
    EXPECT_EQ(t.symbol(*p_v).kind, check::SymbolKind::PortVariable);
    EXPECT_EQ(t.qualified_name(*p_v), "C.p.v");
    pv.segments = {"q", "v"};
    auto q_v = resolve_in_symbols(t, "C", pv);
    ASSERT_TRUE(q_v);
    EXPECT_NE(*q_v, *p_v);
    pv.segments = {"r", "v"};
    EXPECT_FALSE(resolve_in_symbols(t, "C", pv));
    pv.segments = {"s", "v"};
    EXPECT_FALSE(resolve_in_symbols(t, "C", pv));
    // decl_symbols keeps the interface's own Variable for the shared declaration id.
    EXPECT_EQ(t.symbol(*t.decl_symbol(t.symbol(*p_v).decl_id)).kind, check::SymbolKind::Variable);
}

TEST(SymbolTable, OutwardRelativeSearch) {
    // namespace n { enum E {L}; component C { behaviour { subint E {0..1}; } } }
    syntax::File f;
    syntax::ComponentDecl c = comp_d("C", {}, {});
    std::get<syntax::Behavior>(c.body.kind).members.push_back(member(subint_d("E", 0, 1)));
    f.decls.push_back(
        syntax::Decl{ns_d({"n"}, {syntax::Decl{enum_d("E", {"L"})}, syntax::Decl{c}})});
    check::SymbolTable t = check::build_symbol_table(f);

    syntax::CompoundName el;
    el.segments = {"E", "L"};
    // C's own E (a subint, no scope) does not stop the search; the namespace's enum does.
    EXPECT_EQ(qname_of(t, resolve_in_symbols(t, "n.C", el)), "n.E.L");
    EXPECT_EQ(qname_of(t, lookup_symbol(t, "n.C", "E")), "n.C.E");
    EXPECT_EQ(qname_of(t, t.lookup_symbol_outside("n.C", "E")), "n.E");
    EXPECT_FALSE(t.lookup_symbol_outside("", "E"));
    el.segments = {"", "n", "E", "L"};
    EXPECT_EQ(qname_of(t, resolve_in_symbols(t, "n.C", el)), "n.E.L");
    el.segments = {""};
    EXPECT_FALSE(resolve_in_symbols(t, "n.C", el));
    EXPECT_FALSE(resolve_in_symbols(t, "nowhere", el));
}

TEST(SymbolTable, ComponentTypeHidingItsPortInterface) {
    // A component-level type named like the port's interface: no port variables, but the
    // occurrence record (searched from around the component) still finds the interface.
    syntax::File f;
    std::vector<syntax::BehaviorMember> ib;
    ib.push_back(member(var_d({"bool"}, "v", bool_e(false))));
    f.decls.push_back(
        syntax::Decl{iface_d("I", {event_d(syntax::EventDirection::In, {"void"}, "e")}, {}, ib)});
    syntax::Port p = port_d(syntax::PortDirection::Provides, {"I"}, "p");
    syntax::AstId iface_name_id = p.interface.id;
    syntax::ComponentDecl c = comp_d("C", {p}, {});
    std::get<syntax::Behavior>(c.body.kind).members.push_back(member(subint_d("I", 0, 1)));
    f.decls.push_back(syntax::Decl{c});
    check::SymbolTable t = check::build_symbol_table(f);

    for (const check::Symbol& s : t.symbols)
        EXPECT_NE(s.kind, check::SymbolKind::PortVariable);
    auto rec = t.name_symbol(iface_name_id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(t.symbol(*rec).kind, check::SymbolKind::Interface);
}

} // namespace
} // namespace corvane::frontend
