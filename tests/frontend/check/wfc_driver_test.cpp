/*
 * Declaration checks are tested at two levels. The driver tests build a syntax tree by hand, pass
 * it through the loader with run_checks and compare the rendered diagnostics as text, so both
 * wording and order count. The other tests call the helpers in check::detail directly, on a
 * hand-made context or on bare type values. The at_line helpers give declarations distinct line
 * numbers, which lets an expected message be traced back to the declaration that caused it.
 */
#include "frontend/check/detail/checktypes.h"
#include "frontend/check/detail/wfc_context.h"
#include "frontend/check/symres.h"
#include "frontend/check/wfc.h"
#include "load/loader.h"

#include "frontend/support/tree_builders.h"

#include <gtest/gtest.h>

namespace corvane::frontend {
namespace {

using namespace corvane::frontend::testing;

// The diagnostics the real loader reports for the model, one per line.
std::vector<std::string> run_checks(const syntax::File& f) {
    // Diagnostics end up in one of two places: in the warnings of a loaded model, or in the error
    // message when loading fails. Reading both lets a test compare the text without caring which
    // outcome it got.
    lib::Result<load::LoadedModel> r = load::load_parsed(f, {});
    const std::string& block = r ? r->warnings : r.error().message;
    std::vector<std::string> out;
    // The clamp to block.size() turns a missing newline into the end of the text, so a last line
    // without one is kept. A trailing newline adds no empty entry: for "a\n" the first pass ends
    // at 1, start becomes 2 and the loop stops.
    for (std::size_t start = 0; start < block.size();) {
        std::size_t end = std::min(block.find('\n', start), block.size());
        out.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Takes and returns a copy, so a declaration can be placed inline while the file is being built.
// Enums go to the overload below, since a plain function wins over a template when both fit
// equally well.
template <class D> D at_line(D d, std::uint32_t line) {
    d.loc.line = line;
    return d;
}

syntax::EnumDecl at_line(syntax::EnumDecl d, std::uint32_t line) {
    d.loc.line = line;
    for (syntax::EnumMember& m : d.members)
        m.loc.line = ++line;
    return d;
}

// These declarations come close to an error without being one: bounds that are equal still leave a
// value, and the two functions called f differ in their keys because one is inside a namespace.
TEST(CheckDriver, ValidDeclarationsGiveNoDiagnostic) {
    syntax::File f;
    f.decls.push_back(syntax::Decl{enum_d("E", {"a", "b"})});
    f.decls.push_back(syntax::Decl{subint_d("S", 3, 3)}); // one-value range
    f.decls.push_back(syntax::Decl{extern_d("T")});
    f.decls.push_back(syntax::Decl{fn_d({"bool"}, "f", {})});
    f.decls.push_back(
        syntax::Decl{ns_d({"n"}, {syntax::Decl{fn_d({"bool"}, "f", {})}})}); // key n.f
    EXPECT_TRUE(run_checks(f).empty());
}

TEST(CheckDriver, DiagnosticsComeInDriverOrder) {
    // Immediate duplicates first (walk order), then the top-level enum and subint checks, then
    // the deferred extern duplicates; a namespace's enum is not checked.
    syntax::File f;
    // Line numbers rise in source order, so the expected list makes the reordering visible: the
    // errors at 41 and 70 come before those at 23 and 30.
    f.decls.push_back(syntax::Decl{at_line(extern_d("T"), 10)});
    f.decls.push_back(syntax::Decl{at_line(enum_d("E", {"a", "b", "a"}), 20)});
    f.decls.push_back(syntax::Decl{at_line(subint_d("S", 5, 1), 30)});
    // The location of a function is reached through ->, so at_line, which writes d.loc.line, does
    // not fit and the lines are set by hand.
    syntax::FunctionDecl f1 = fn_d({"bool"}, "f", {});
    f1.loc->line = 40;
    syntax::FunctionDecl f2 = fn_d({"bool"}, "f", {});
    f2.loc->line = 41;
    f.decls.push_back(syntax::Decl{f1});
    f.decls.push_back(syntax::Decl{f2});
    f.decls.push_back(syntax::Decl{at_line(extern_d("T"), 50)});
    f.decls.push_back(
        syntax::Decl{ns_d({"n"}, {syntax::Decl{at_line(enum_d("N", {"x", "x"}), 60)}})});
    // A subint clashes with an enum of the same name, so the duplicate check works across kinds.
    // Its range 0 to 1 is not empty, which keeps this declaration to one error.
    f.decls.push_back(syntax::Decl{at_line(subint_d("E", 0, 1), 70)}); // enum E defined before
    f.decls.push_back(syntax::Decl{at_line(extern_d("T"), 80)}); // a third T: again vs the first

    const std::vector<std::string> expected = {
        "models/test.tvn:41:1: error: identifier `f' defined before",
        "models/test.tvn:40:1: info: previous `f' definition here",
        "models/test.tvn:70:1: error: identifier `E' defined before",
        "models/test.tvn:20:1: info: previous `E' definition here",
        "models/test.tvn:23:1: error: duplicate enum field `a' in enum `E'",
        "models/test.tvn:30:1: error: subint `S' has empty range",
        "models/test.tvn:50:1: error: identifier `T' defined before",
        "models/test.tvn:10:1: info: previous `T' definition here",
        "models/test.tvn:80:1: error: identifier `T' defined before",
        "models/test.tvn:10:1: info: previous `T' definition here",
    };
    EXPECT_EQ(run_checks(f), expected);
}

TEST(CheckDriver, EveryRepeatedEnumFieldIsReported) {
    syntax::File f;
    f.decls.push_back(syntax::Decl{at_line(enum_d("E", {"a", "a", "a", "b"}), 1)});
    f.decls.push_back(syntax::Decl{ns_d({"n"}, {syntax::Decl{at_line(enum_d("Q", {"z"}), 10)}})});
    const std::vector<std::string> expected = {
        "models/test.tvn:3:1: error: duplicate enum field `a' in enum `E'",
        "models/test.tvn:4:1: error: duplicate enum field `a' in enum `E'",
    };
    EXPECT_EQ(run_checks(f), expected);
}

TEST(CheckDriver, EnumFieldMessageNamesTheQualifiedEnum) {
    // Only top-level enums are checked, but a top-level enum keeps its (plain) qualified name;
    // the check itself reports whatever name the declaration carries.
    const check::SymbolTable empty;
    check::detail::CheckContext ctx{{}, {}, {}, empty};
    syntax::EnumDecl e = at_line(enum_d("a.b.E", {"x", "x"}), 5);
    check::detail::check_enum_fields(ctx, e);
    ASSERT_EQ(ctx.diagnostics.size(), 1u);
    EXPECT_EQ(check::diagnostic_text(ctx.diagnostics[0]),
              "models/test.tvn:7:1: error: duplicate enum field `x' in enum `a.b.E'");
}

TEST(DeclarationTable, KeysAndNamesOfDeclaredTypes) {
    syntax::File f;
    std::vector<syntax::TypeDecl> types;
    types.push_back(syntax::TypeDecl{enum_d("E", {"on", "off"})});
    types.push_back(syntax::TypeDecl{subint_d("Speed", 0, 9)});
    types.push_back(syntax::TypeDecl{extern_d("Data")});
    f.decls.push_back(syntax::Decl{
        ns_d({"a", "b"}, {syntax::Decl{extern_d("Raw")}, syntax::Decl{subint_d("Level", 0, 3)},
                          syntax::Decl{iface_d("Car", {}, std::move(types))}})});
    // This Car is stored under the key Car and the nested one under a.b.Car, so they do not
    // collide and the test can end by expecting no diagnostics.
    f.decls.push_back(syntax::Decl{iface_d("Car", {})}); // a second Car at the top level
    // The steps depend on each other: the table is built from the declarations, its rows are
    // resolved against the same declarations, and the context that collects them is then made with
    // that table.
    check::SymbolTable t = check::build_symbol_table(f);
    check::resolve_declaration_rows(t, f.decls);
    check::detail::CheckContext ctx{{}, {}, {}, t};
    check::detail::collect_declarations(ctx, f.decls, "");

    // A missing key gives a visible placeholder, so a failed lookup appears as a plain text
    // mismatch instead of reading past the end of the map.
    auto type = [&](const char* key) {
        auto it = ctx.decls.types.find(key);
        return it == ctx.decls.types.end() ? std::string("(none)")
                                           : check::detail::type_display_name(it->second);
    };
    // Keys carry the whole namespace path, display names leave it out. Enums and subints declared
    // in an interface keep the interface name, as in Car.E, while an extern shows its bare name
    // even there.
    EXPECT_EQ(type("a.b.Raw"), "Raw");
    EXPECT_EQ(type("a.b.Level"), "Level");
    EXPECT_EQ(type("a.b.Car.E"), "Car.E");
    EXPECT_EQ(type("a.b.Car.Speed"), "Car.Speed");
    EXPECT_EQ(type("a.b.Car.Data"), "Data");
    const auto& e = ctx.decls.types.at("a.b.Car.E").as<check::detail::CheckType::Enum>();
    EXPECT_EQ(e.literals, (std::vector<std::string>{"on", "off"}));
    EXPECT_TRUE(ctx.decls.interfaces.contains("a.b.Car"));
    EXPECT_TRUE(ctx.decls.interfaces.contains("Car"));
    EXPECT_EQ(ctx.decls.definitions.at("a.b.Car").kind, "interface");
    EXPECT_TRUE(ctx.diagnostics.empty());
}

TEST(CheckDriver, FileStem) {
    struct Case {
        const char* path;
        const char* stem;
    };
    // Only the last extension is cut, and a leading dot does not start one. A trailing slash or a
    // final "." component is dropped first, so both "a/b/" and "a/b/." give "b".
    const Case cases[] = {
        {"folder/models/lamp.tvn", "lamp"},
        {"lamp.tar.tvn", "lamp.tar"},
        {".tvn", ".tvn"},
        {"dir/.hidden", ".hidden"},
        {"noext", "noext"},
        {"a/b/", "b"},
        {"a/b/.", "b"},
        {"a/..", ""},
        {"/", ""},
        {"", ""},
        {"odd\\name.tvn", "odd\\name"}, // a backslash belongs to the file name
    };
    for (const Case& c : cases)
        EXPECT_EQ(check::detail::file_stem_of(c.path), c.stem) << c.path;
}

TEST(CheckTypes, DisplayNames) {
    EXPECT_EQ(check::detail::type_display_name(check::detail::CheckType::boolean()), "bool");
    EXPECT_EQ(check::detail::type_display_name(check::detail::CheckType::void_type()), "void");
    EXPECT_EQ(check::detail::type_display_name(check::detail::CheckType::integer()), "<int>");
    EXPECT_EQ(check::detail::type_display_name(check::detail::CheckType::unknown()),
              "<unknown type>");
    // The dollar type has no text of its own and prints like the unknown type, so the two can't be
    // told apart in a message.
    EXPECT_EQ(check::detail::type_display_name(check::detail::CheckType::dollar()),
              "<unknown type>");
    EXPECT_EQ(check::detail::type_display_name(
                  check::detail::CheckType{check::detail::CheckType::Extern{"Data"}}),
              "Data");
    EXPECT_EQ(check::detail::type_display_name(check::detail::CheckType{
                  check::detail::CheckType::Enum{std::nullopt, "n.I.E", {}}}),
              "n.I.E");
    EXPECT_EQ(check::detail::type_display_name(
                  check::detail::CheckType{check::detail::CheckType::Subint{"Speed"}}),
              "Speed");
}

TEST(CheckTypes, Matching) {
    const check::detail::CheckType sub_a{check::detail::CheckType::Subint{"A"}},
        sub_b{check::detail::CheckType::Subint{"B"}};
    const check::detail::CheckType en_a{check::detail::CheckType::Enum{std::nullopt, "A", {}}};
    const check::detail::CheckType en_b{check::detail::CheckType::Enum{std::nullopt, "B", {}}};
    // Same name as en_a but with a location and a literal, which proves that enums are matched by
    // name alone.
    const check::detail::CheckType en_a2{
        check::detail::CheckType::Enum{syntax::SrcLoc{"x", 1, 1, std::nullopt}, "A", {"l"}}};
    // The left side is a reference. A temporary bound to it inside these braces lives as long as
    // the array, so the loop can still read it.
    struct Case {
        const check::detail::CheckType& a;
        const check::detail::CheckType b;
        bool match;
    };
    // Subints match each other and plain integers whatever their names. Enums need equal names,
    // and the unknown type matches whatever it is paired with here, which keeps one unresolved
    // type from causing further errors.
    const Case cases[] = {
        {sub_a, sub_b, true},
        {sub_a, check::detail::CheckType::integer(), true},
        {en_a, en_b, false},
        {en_a, en_a2, true},
        {en_a, check::detail::CheckType::unknown(), true},
        {check::detail::CheckType::unknown(), check::detail::CheckType::void_type(), true},
        {check::detail::CheckType::boolean(), check::detail::CheckType::boolean(), true},
        {check::detail::CheckType::boolean(), check::detail::CheckType::integer(), false},
        {en_a, sub_a, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check::detail::types_match(c.a, c.b), c.match)
            << check::detail::type_display_name(c.a) << " vs "
            << check::detail::type_display_name(c.b);
        // The swapped call checks that matching is symmetric, so the table needs each pair only
        // once.
        EXPECT_EQ(check::detail::types_match(c.b, c.a), c.match);
    }
    // The lookup goes by the full key: n.S is found, while the bare S falls back to the unknown
    // type. The names bool and void resolve without an entry in the map.
    lib::TextMap<check::detail::CheckType> types;
    types["n.S"] = sub_a;
    EXPECT_TRUE(
        check::detail::type_of_type_name(types, "bool").is<check::detail::CheckType::Bool>());
    EXPECT_TRUE(
        check::detail::type_of_type_name(types, "void").is<check::detail::CheckType::Void>());
    EXPECT_EQ(check::detail::type_of_type_name(types, "n.S"), sub_a);
    EXPECT_TRUE(
        check::detail::type_of_type_name(types, "S").is<check::detail::CheckType::Unknown>());
}

TEST(CheckTypes, LocationHelpers) {
    // The literal on the left supplies no location, so the search moves on to the right operand
    // and returns that of the name x. For the negated literal below there is nothing to find and
    // the result is empty.
    syntax::Expr left_literal = bin(int_e(1), syntax::BinaryOp::Add, name_e({"x"}));
    auto l = check::detail::expr_loc(left_literal);
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, *left_literal.as<syntax::Expr::Binary>().right->as<syntax::Expr::Name>().loc);
    EXPECT_FALSE(check::detail::expr_loc(not_e(bool_e(true))));

    std::vector<check::Diagnostic> out;
    // A missing location becomes a printable one, with <unknown> as the file and zeros for line
    // and column. In the note below, the fourth field of the location, 7, does not appear in the
    // text.
    check::push_error(out, check::detail::loc_or_unknown(std::nullopt), "m");
    check::push_note(out, syntax::SrcLoc{"f.tvn", 3, 4, 7}, "n");
    EXPECT_EQ(check::diagnostic_text(out[0]), "<unknown>:0:0: error: m");
    EXPECT_EQ(check::diagnostic_text(out[1]), "f.tvn:3:4: info: n");
}

} // namespace
} // namespace corvane::frontend
