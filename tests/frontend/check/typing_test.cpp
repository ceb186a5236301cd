// Expression typing, name checks and replies in process: the type each expression shape gets,
// the messages it appends, and the messages that are dropped for want of a place. The command
// line only shows the messages, never the types, and never what an unlocated rule drops.
#include "frontend/check/detail/model_check.h"
#include "frontend/check/detail/wfc_context.h"
#include "frontend/check/symres.h"
#include "frontend/syntax/parser.h"
#include "lib/golden.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>

namespace corvane::frontend {
namespace {

// Line 20 holds the invariant whose expression the tests type; its expression starts at column 15.
constexpr std::string_view kComponentModel = R"(enum Colour { Red, Green };
enum Shape { Round };
subint Small { 0..3 };
subint Big { 0..9 };
bool pred() = true;
void act() {}
namespace ns { enum Mode { Fast, Slow }; }
interface IPeer {
  in bool ask();
  in void tell();
  behavior { bool shared = false; on ask: reply(true); on tell: {} }
}
component C {
  provides IPeer api;
  requires external IPeer ext;
  behavior {
    Small s = 1; Big b = 2; Colour c = Colour.Red; Shape h = Shape.Round; bool flag = true;
    bool local_pred() = flag;
    Small twice(Small x) { return x; }
    invariant EXPR;
  }
}
)";

// Line 9 holds the invariant.
constexpr std::string_view kInterfaceModel = R"(enum Colour { Red, Green };
interface I {
  extern Data $int$;
  in bool ask();
  out void note();
  behavior {
    bool flag = false;
    Data d;
    invariant EXPR;
  }
}
)";

// A checked model with the record of one of its models, ready to type the invariant of that
// model's behaviour again.
struct Harness {
    // Owns the tree that expr points into. It is declared first and so destroyed last, after mcx
    // and ctx, which are built from it.
    syntax::File file;
    check::SymbolTable symbols;
    std::unique_ptr<check::detail::CheckContext> ctx;
    std::unique_ptr<check::detail::ModelCheckContext> mcx;
    // Stays null when the behaviour holds no invariant, which is why the tests assert on it before
    // they use it.
    const syntax::Expr* expr = nullptr;

    // Gives each diagnostic as line:column: severity: message, in the order they were appended.
    // The file name is left out, so messages from two files can look alike here.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const check::Diagnostic& d : ctx->diagnostics)
            out.push_back(fmt::format("{}:{}: {}: {}", d.line, d.col,
                                      check::severity_text(d.severity), d.message));
        return out;
    }
    // The list and the record of error places are emptied together, so that a test starts without
    // a trace of what was reported earlier.
    void forget_messages() {
        ctx->diagnostics.clear();
        ctx->error_places = {};
    }
};

std::unique_ptr<Harness> load(std::string_view model, std::string_view expr) {
    auto h = std::make_unique<Harness>();
    std::string text(model);
    // Only the first EXPR is replaced, so the word must not occur earlier in a model. A model
    // without it makes replace throw, since find then returns npos. The four spaces and the word
    // invariant with its space fill 14 columns, which puts the expression at column 15.
    text.replace(text.find("EXPR"), 4, expr);
    syntax::ParseResult r = syntax::parse_model(text, "m.tvn");
    EXPECT_TRUE(r.ok) << r.error;
    // EXPECT_TRUE records the failure but goes on, and the ASSERT macros cannot be used in a
    // function that returns a value, so the way out is written by hand.
    if (!r.ok)
        return nullptr;
    // The tree is moved to its final place before anything is built from it; members and expr
    // below point into this object and not into the parse result.
    h->file = std::move(r.file);
    h->symbols = check::build_symbol_table(h->file);
    check::resolve_declaration_rows(h->symbols, h->file.decls);
    check::resolve_behavior_names(h->symbols, h->file.decls);
    // Built with new because the empty braces cannot be forwarded through make_unique.
    h->ctx.reset(new check::detail::CheckContext{{}, {}, {}, h->symbols});
    check::detail::collect_declarations(*h->ctx, h->file.decls, "");

    const std::vector<syntax::BehaviorMember>* members = nullptr;
    bool is_interface = false;
    for (const syntax::Decl& d : h->file.decls) {
        // The name is compared as well as the kind, so that the helper interface IPeer of the
        // component model is passed over.
        if (const auto* c = std::get_if<syntax::ComponentDecl>(&d.kind); c && c->name == "C") {
            h->mcx = std::make_unique<check::detail::ModelCheckContext>(
                check::detail::new_component_check_context(*h->ctx, *c, ""));
            members = &std::get<syntax::Behavior>(c->body.kind).members;
        } else if (const auto* i = std::get_if<syntax::InterfaceDecl>(&d.kind);
                   i && i->name == "I") {
            h->mcx = std::make_unique<check::detail::ModelCheckContext>(
                check::detail::new_interface_check_context(*h->ctx, *i, ""));
            members = &i->behavior->members;
            is_interface = true;
        }
    }
    // Has to run before a test types the expression, as it checks the declarations of the
    // behaviour that the expression refers to. What it reports about them is thrown away below.
    check::detail::check_declarations(*h->mcx, *members, is_interface);
    // With several invariants the last would win; the models here have one each.
    for (const syntax::BehaviorMember& m : *members)
        if (const auto* inv = std::get_if<syntax::InvariantDecl>(&m.kind))
            h->expr = &inv->expr;
    h->forget_messages();
    return h;
}

// Gives the type as a word, followed by its name where it has one, for comparison with the tables.
// The last branch is a catch-all: a kind without a branch of its own also comes out as "unknown".
std::string describe(const check::detail::CheckType& t) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, check::detail::CheckType::Bool>)
                return "bool";
            else if constexpr (std::is_same_v<T, check::detail::CheckType::Void>)
                return "void";
            else if constexpr (std::is_same_v<T, check::detail::CheckType::Int>)
                return "int";
            else if constexpr (std::is_same_v<T, check::detail::CheckType::Enum>)
                return "enum " + x.name;
            else if constexpr (std::is_same_v<T, check::detail::CheckType::Subint>)
                return "subint " + x.name;
            else if constexpr (std::is_same_v<T, check::detail::CheckType::Extern>)
                return "extern " + x.name;
            else
                return "unknown";
        },
        t.kind);
}

// A case's name: its place in the table and its expression, so that a reader finds it there.
template <class Case> std::string expr_name(const ::testing::TestParamInfo<Case>& param) {
    // Test names have to be unique within a suite. The index sees to that even if two expressions,
    // such as s + b and s < b, should come out as the same name.
    return std::to_string(param.index) + "_" +
           corvane::test::test_name_of(std::string(param.param.expr));
}

// The messages are compared as a whole list, so an empty one demands that nothing is reported, and
// the order counts.
struct TypingCase {
    std::string_view expr;
    std::string_view type;
    std::vector<std::string> messages;
};

// GoogleTest finds this overload by the type of its argument and uses it to show the parameter;
// without it a failing case would be printed as raw bytes.
void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << c.expr;
}

class ComponentTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(ComponentTyping, TypeAndMessages) {
    const TypingCase& c = GetParam();
    auto h = load(kComponentModel, c.expr);
    ASSERT_TRUE(h && h->expr);
    // Typing appends the messages as it goes, so it has to come before the list is read on the
    // next line.
    EXPECT_EQ(describe(check::detail::type_of_expr(*h->mcx, *h->expr)), c.type);
    EXPECT_EQ(h->messages(), c.messages);
}

// Columns count from 15, where the expression starts. In s == $x$ the literal lies 5 further on,
// at 20; in reply(!s) the s lies 7 further on, at 22. The info messages point at declarations in
// the model, such as 1:1 for Colour, 7:16 for ns.Mode and 14:3 for the port api. The error for
// ext.shared is also placed at a declaration, 11:14 in IPeer, and not where the variable is read.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ComponentTyping,
    ::testing::Values(
        // Literals; a type's name is no value.
        TypingCase{"true", "bool", {}}, TypingCase{"5", "int", {}},
        TypingCase{"$x$", "extern <dollar>", {}}, TypingCase{"s", "subint Small", {}},
        TypingCase{"Small", "unknown", {"20:15: error: `Small' is a type, not a value"}},
        // Unary operators: the result never keeps a subint, and a literal operand has no place
        // for a message.
        TypingCase{"-s", "int", {}},
        TypingCase{"!s", "bool", {"20:16: error: <bool> expression expected"}},
        TypingCase{"!5", "bool", {}}, TypingCase{"-true", "int", {}},
        TypingCase{"-nowhere", "int", {}},
        // Arithmetic and order: any integer types; a non-integer operand makes the whole Unknown,
        // and a literal one takes the place of the operator's first operand.
        TypingCase{"s + b", "int", {}},
        TypingCase{"s + true", "unknown", {"20:15: error: <int> expression expected"}},
        TypingCase{"flag + 1", "unknown", {"20:15: error: <int> expression expected"}},
        TypingCase{"s < b", "bool", {}}, TypingCase{"nowhere < 1", "bool", {}},
        TypingCase{"flag && nowhere", "bool", {}},
        TypingCase{"s && flag", "bool", {"20:15: error: <bool> expression expected"}},
        // Equality: enums by name, integers whatever their names, no place means no message; a
        // void call equals no value.
        TypingCase{"c == h",
                   "bool",
                   {"20:15: error: type mismatch in binary operator: `Colour' versus `Shape'"}},
        TypingCase{"c == Colour.Green", "bool", {}}, TypingCase{"s == b", "bool", {}},
        TypingCase{"1 == true", "bool", {}},
        TypingCase{"api.tell() == s",
                   "bool",
                   {"20:15: error: type mismatch in binary operator: `void' versus `Small'"}},
        // Data literals in operators.
        TypingCase{
            "$x$ == s",
            "bool",
            {"20:15: error: extern data-type `<unknown type>' expression in binary operator"}},
        TypingCase{
            "s == $x$",
            "bool",
            {"20:20: error: extern data-type `<unknown type>' expression in binary operator"}},
        TypingCase{"$x$ < 3", "unknown", {"20:15: error: <int> expression expected"}},
        // Names: unknown names are left to the resolution pass outside initializers.
        TypingCase{"nowhere", "unknown", {}}, TypingCase{"c.Red", "bool", {}},
        TypingCase{"c.Blue",
                   "unknown",
                   {"20:15: error: no field `Blue' in enum `Colour'; expected: `Red', `Green'",
                    "1:1: info: enum defined here"}},
        TypingCase{
            "flag.Red", "unknown", {"20:15: error: type mismatch: expected enum, found: `bool'"}},
        TypingCase{"Colour.Red", "enum Colour", {}}, TypingCase{"ns.Mode.Fast", "enum ns.Mode", {}},
        TypingCase{"ns.Mode.Medium",
                   "unknown",
                   {"20:15: error: no field `Medium' in enum `Mode'; expected: `Fast', `Slow'",
                    "7:16: info: enum defined here"}},
        TypingCase{"ns.Nope.X", "unknown", {"20:15: error: undefined identifier `ns.Nope'"}},
        TypingCase{"a.b.c.d", "unknown", {}},
        // Port variables have the type their interface declares; through an external port they
        // may not be read at all.
        TypingCase{"api.shared", "bool", {}},
        TypingCase{"ext.shared",
                   "unknown",
                   {"11:14: error: using shared variable `ext.shared' with external port `ext'"}},
        TypingCase{"api.nothing", "unknown", {"20:15: error: undefined variable `nothing'"}},
        // Calls: events of ports, global and behaviour functions, and replies.
        TypingCase{"api.ask()", "bool", {}},
        TypingCase{"api.nope()",
                   "unknown",
                   {"20:15: error: event `nope' not defined for port `api'",
                    "14:3: info: port `api' defined here"}},
        TypingCase{
            "other.ask()", "unknown", {"20:15: error: undefined function call: \"other.ask\""}},
        TypingCase{"pred()", "bool", {}}, TypingCase{"act()", "void", {}},
        TypingCase{"local_pred()", "bool", {}}, TypingCase{"twice(s)", "subint Small", {}},
        TypingCase{"nowhere()", "unknown", {"20:15: error: undefined function call: \"nowhere\""}},
        TypingCase{"reply(true)", "void", {}},
        // The value of a reply call is typed as an argument and again by the reply rules.
        TypingCase{"reply(!s)",
                   "void",
                   {"20:22: error: <bool> expression expected",
                    "20:22: error: <bool> expression expected"}}),
    expr_name<TypingCase>);

TEST(InterfaceTyping, EventNamesAreTheirReturnTypesAndCountAsUsed) {
    auto h = load(kInterfaceModel, "ask");
    ASSERT_TRUE(h && h->expr);
    EXPECT_EQ(describe(check::detail::type_of_expr(*h->mcx, *h->expr)), "bool");
    EXPECT_TRUE(h->messages().empty());
    EXPECT_TRUE(h->mcx->used_names.contains("ask"));

    // The out event is void, and stays so with a field behind it: note.x gives the type of note
    // and no message about x.
    auto out = load(kInterfaceModel, "note.x");
    ASSERT_TRUE(out && out->expr);
    EXPECT_EQ(describe(check::detail::type_of_expr(*out->mcx, *out->expr)), "void");
    EXPECT_TRUE(out->mcx->used_names.contains("note"));
}

TEST(InterfaceTyping, AnInEventInsideAnOnClauseIsNoAction) {
    auto h = load(kInterfaceModel, "ask || note");
    ASSERT_TRUE(h && h->expr);
    // This flag is what makes the difference: the test above types the same event name without it
    // and gets no message.
    h->mcx->in_on = true;
    // None of the expected messages uses this place; they are placed at the names themselves. The
    // expression starts at 15 and note lies 7 further on, so its error is at 22. It is there
    // because note is void and the operator wants bool.
    h->mcx->on_loc = syntax::SrcLoc{"m.tvn", 30, 1};
    check::detail::type_of_expr(*h->mcx, *h->expr);
    EXPECT_EQ(h->messages(), (std::vector<std::string>{
                                 "9:15: error: cannot use in-event `ask' as action",
                                 "4:3: info: event `ask' defined here",
                                 "9:22: error: <bool> expression expected",
                             }));
}

TEST(InterfaceTyping, DataVariablesKeepTheirExternType) {
    auto h = load(kInterfaceModel, "flag == d");
    ASSERT_TRUE(h && h->expr);
    EXPECT_EQ(describe(check::detail::type_of_expr(*h->mcx, *h->expr)), "bool");
    // The message names the declared type Data, where a bare data literal gives `<unknown type>'.
    // The place is that of d, 8 columns after the start at 15. The comparison as a whole still
    // counts as bool.
    EXPECT_EQ(h->messages(),
              std::vector<std::string>{
                  "9:23: error: extern data-type `Data' expression in binary operator"});
}

struct InitializerCase {
    std::string_view expr;
    std::vector<std::string> messages;
};

void PrintTo(const InitializerCase& c, std::ostream* os) {
    *os << c.expr;
}

class MemberInitializer : public ::testing::TestWithParam<InitializerCase> {};

// While a member variable's initializer is typed, other member variables may be read only when
// they hold an enum, unknown names are reported by the typing itself, and an unplaced mismatch
// goes to the variable.
TEST_P(MemberInitializer, Messages) {
    const InitializerCase& c = GetParam();
    auto h = load(kComponentModel, c.expr);
    ASSERT_TRUE(h && h->expr);
    h->mcx->in_member_initializer = true;
    // The place of the first member variable in the component model. The mismatch in 1 == true has
    // no place of its own and is reported here, while the same expression outside an initializer
    // gives no message at all.
    h->mcx->current_loc = syntax::SrcLoc{"m.tvn", 17, 5};
    check::detail::type_of_expr(*h->mcx, *h->expr);
    // Run after the typing to show that the two do not report twice: nowhere is reported once
    // although both passes meet it.
    check::detail::resolve_expr_names(*h->mcx, *h->expr);
    EXPECT_EQ(h->messages(), c.messages);
}

// flag is refused because it holds a bool, while c may be read because it holds an enum.
INSTANTIATE_TEST_SUITE_P(
    Rules, MemberInitializer,
    ::testing::Values(
        InitializerCase{"flag",
                        {"20:15: error: variable reference in member variable initializer"}},
        InitializerCase{"c == Colour.Red", {}},
        InitializerCase{"nowhere", {"20:15: error: undefined identifier `nowhere'"}},
        InitializerCase{"1 == true",
                        {"17:5: error: type mismatch in binary operator: `<int>' versus `bool'"}}),
    expr_name<InitializerCase>);

struct ResolutionCase {
    std::string_view expr;
    std::vector<std::string> messages;
};

void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.expr;
}

class NameResolution : public ::testing::TestWithParam<ResolutionCase> {};

// Only the name pass runs here, so no message can come from the typing. That is why a field that
// does not exist, as in api.whatever or ns.X, goes unreported.
TEST_P(NameResolution, UndefinedNames) {
    const ResolutionCase& c = GetParam();
    auto h = load(kComponentModel, c.expr);
    ASSERT_TRUE(h && h->expr);
    check::detail::resolve_expr_names(*h->mcx, *h->expr);
    EXPECT_EQ(h->messages(), c.messages);
}

// Only the first segment of a name is looked up; the words of the language always pass.
INSTANTIATE_TEST_SUITE_P(
    Names, NameResolution,
    ::testing::Values(
        ResolutionCase{"nowhere && nowhere",
                       {"20:15: error: undefined identifier `nowhere'",
                        "20:26: error: undefined identifier `nowhere'"}},
        ResolutionCase{".s || .nothing", {"20:21: error: undefined identifier `nothing'"}},
        ResolutionCase{"Colour.Red || api.whatever || pred() || local_pred() || ns.X", {}},
        ResolutionCase{"nope.x", {"20:15: error: undefined identifier `nope'"}},
        ResolutionCase{"twice(missing)", {"20:21: error: undefined identifier `missing'"}}),
    expr_name<ResolutionCase>);

TEST(NameResolution, TheLanguagesWordsAlwaysPass) {
    auto h = load(kComponentModel, "true");
    ASSERT_TRUE(h);
    const syntax::SrcLoc at{"m.tvn", 30, 1};
    // The words are handed over directly as single segments, so the pass is tested without the
    // parser having to accept them as expressions.
    for (const char* word : {"true", "false", "reply", "optional", "otherwise", "inevitable"})
        check::detail::resolve_compound_name(*h->mcx, std::vector<std::string>{word}, at);
    // An empty segment alone is an anchor with no name behind it, so there is nothing to look up
    // and nothing to report.
    check::detail::resolve_compound_name(*h->mcx, std::vector<std::string>{""}, at);
    EXPECT_TRUE(h->messages().empty());
    // The empty anchor is skipped and gone becomes the segment that is looked up; x plays no part
    // in the message.
    check::detail::resolve_compound_name(*h->mcx, std::vector<std::string>{"", "gone", "x"}, at);
    EXPECT_EQ(h->messages(), std::vector<std::string>{"30:1: error: undefined identifier `gone'"});
}

TEST(NameResolution, OneReportPerPlaceOfTheSameFile) {
    auto h = load(kComponentModel, "nowhere");
    ASSERT_TRUE(h && h->expr);
    // The same line and column as nowhere but in another file, so it must not hold the report for
    // m.tvn back.
    check::push_error(h->ctx->diagnostics, syntax::SrcLoc{"other.tvn", 20, 15}, "elsewhere");
    check::detail::resolve_expr_names(*h->mcx, *h->expr);
    // Put between the two passes so that the earlier report is no longer the last one in the list.
    // The second pass must still recognise the place and add nothing.
    check::push_error(h->ctx->diagnostics, syntax::SrcLoc{"m.tvn", 20, 30}, "here");
    check::detail::resolve_expr_names(*h->mcx, *h->expr);
    EXPECT_EQ(h->messages(), (std::vector<std::string>{
                                 "20:15: error: elsewhere",
                                 "20:15: error: undefined identifier `nowhere'",
                                 "20:30: error: here",
                             }));
}

TEST(Replies, AnUnplacedReplyOnlyTypesItsValue) {
    auto h = load(kComponentModel, "!s");
    ASSERT_TRUE(h && h->expr);
    // A reply is checked against the event that triggered it. With api.ask that is a bool, and !s
    // has the type bool despite the error inside it, so the reply itself adds no mismatch.
    h->mcx->trigger_port = "api";
    h->mcx->triggers = {{"api", "ask"}};
    check::detail::check_reply(*h->mcx, h->expr, std::nullopt);
    EXPECT_EQ(h->messages(), std::vector<std::string>{"20:16: error: <bool> expression expected"});
    // Needed between the two calls, as both type the same expression and would report at the same
    // place, 20:16.
    h->forget_messages();
    check::detail::check_reply(*h->mcx, h->expr, syntax::SrcLoc{"m.tvn", 30, 1});
    EXPECT_EQ(h->messages(), (std::vector<std::string>{
                                 "20:16: error: <bool> expression expected",
                             }));
}

TEST(Replies, ValueAgainstTheTriggerEvent) {
    auto h = load(kComponentModel, "5");
    ASSERT_TRUE(h && h->expr);
    h->mcx->trigger_port = "api";
    h->mcx->triggers = {{"api", "ask"}};
    // The literal has no place of its own, so the mismatch is reported at the place of the reply.
    check::detail::check_reply(*h->mcx, h->expr, syntax::SrcLoc{"m.tvn", 30, 1});
    // A null value is a reply without one and counts as void. The line differs from the call
    // above, which keeps the two errors apart; the info about the event at 9:3 is given with each
    // of them.
    check::detail::check_reply(*h->mcx, nullptr, syntax::SrcLoc{"m.tvn", 31, 1});
    EXPECT_EQ(h->messages(), (std::vector<std::string>{
                                 "30:1: error: type mismatch: expected `bool', found: `<int>'",
                                 "9:3: info: event defined here",
                                 "31:1: error: type mismatch: expected `bool', found: `void'",
                                 "9:3: info: event defined here",
                             }));
}

TEST(Replies, AcceptedValuesByReplyType) {
    const check::detail::CheckType small{check::detail::CheckType::Subint{"Small"}};
    // The two enums differ in their names alone, so the refusal of one for the other below can
    // only come from the name.
    const check::detail::CheckType colour{
        check::detail::CheckType::Enum{std::nullopt, "Colour", {}}};
    const check::detail::CheckType shape{check::detail::CheckType::Enum{std::nullopt, "Shape", {}}};
    const check::detail::CheckType data{check::detail::CheckType::Extern{"Data"}};
    // The first argument is the type the reply has to have, the second the type of the value
    // given. A void reply takes a data literal but no bool, and a data reply takes a missing value
    // where a bool reply does not.
    EXPECT_TRUE(check::detail::reply_accepts(check::detail::CheckType::void_type(),
                                             check::detail::CheckType::dollar()));
    EXPECT_TRUE(check::detail::reply_accepts(data, check::detail::CheckType::void_type()));
    // Subints and plain integers are accepted for each other in both directions, without a look at
    // the range.
    EXPECT_TRUE(check::detail::reply_accepts(small, check::detail::CheckType::integer()));
    EXPECT_TRUE(check::detail::reply_accepts(check::detail::CheckType::integer(), small));
    // An unknown type on either side is let through, so an expression that could not be typed does
    // not cause a second error here.
    EXPECT_TRUE(check::detail::reply_accepts(check::detail::CheckType::unknown(), colour));
    EXPECT_TRUE(check::detail::reply_accepts(colour, check::detail::CheckType::unknown()));
    EXPECT_FALSE(check::detail::reply_accepts(colour, shape));
    EXPECT_FALSE(check::detail::reply_accepts(check::detail::CheckType::boolean(),
                                              check::detail::CheckType::void_type()));
    EXPECT_FALSE(check::detail::reply_accepts(check::detail::CheckType::void_type(),
                                              check::detail::CheckType::boolean()));
    EXPECT_FALSE(check::detail::reply_accepts(small, check::detail::CheckType::boolean()));
}

TEST(Replies, DiscardedCallValues) {
    auto h = load(kComponentModel, "true");
    ASSERT_TRUE(h);
    const syntax::SrcLoc at{"m.tvn", 30, 1};
    syntax::CompoundName pred{{"pred"}};
    syntax::CompoundName act{{"act"}};
    syntax::CompoundName var{{"s"}};
    // The result says whether the name is a function that can be called, not whether something was
    // reported. All three calls return true, but only this one adds a message: the next has no
    // place to report at, and act returns void, so no value is lost.
    EXPECT_TRUE(check::detail::check_call_value_discarded(*h->mcx, pred, at));
    EXPECT_TRUE(check::detail::check_call_value_discarded(*h->mcx, pred, std::nullopt));
    EXPECT_TRUE(check::detail::check_call_value_discarded(*h->mcx, act, at));
    // s is a variable, so the check does not apply and leaves it to the caller.
    EXPECT_FALSE(check::detail::check_call_value_discarded(*h->mcx, var, at));
    EXPECT_EQ(h->messages(), std::vector<std::string>{"30:1: error: call value discarded"});
}

TEST(DeclarationHelpers, PortsAndOuterTypesGiveTheirNamesUp) {
    auto h = load(kComponentModel, "true");
    ASSERT_TRUE(h);
    check::detail::ModelCheckContext& mcx = *h->mcx;
    // Opens a fresh scope at the end, so the names declared below are kept apart from those of the
    // model.
    mcx.scopes.emplace_back();
    const syntax::SrcLoc first{"m.tvn", 40, 1}, second{"m.tvn", 41, 1}, third{"m.tvn", 42, 1};
    check::detail::declare_name(mcx.scopes, "p", "port", first);
    check::detail::check_duplicate_definition(mcx, "p", "variable",
                                              second); // takes the port's name over
    check::detail::check_duplicate_definition(mcx, "p", "enum",
                                              third); // reported against the variable
    check::detail::declare_name(mcx.scopes, "T", "outer-extern", first);
    // Silent, as a type may take over the name of an outer type. No message about T is expected at
    // all.
    check::detail::check_duplicate_definition(mcx, "T", "subint",
                                              second); // takes the outer type's name over
    check::detail::declare_name(mcx.scopes, "U", "outer-enum", first);
    check::detail::check_duplicate_definition(mcx, "U", "variable", second);
    check::detail::check_duplicate_definition(mcx, "U", "variable",
                                              third); // again against the outer type
    EXPECT_EQ(h->messages(), (std::vector<std::string>{
                                 "42:1: error: identifier `p' defined before",
                                 "41:1: info: previous `p' definition here",
                                 "41:1: error: identifier `U' defined before",
                                 "40:1: info: previous `U' definition here",
                                 "42:1: error: identifier `U' defined before",
                                 "40:1: info: previous `U' definition here",
                             }));
}

TEST(DeclarationHelpers, ASecondOtherwiseWithoutAPlaceIsNotReported) {
    std::vector<check::Diagnostic> out;
    // Carries the place of the first otherwise from call to call; it is empty until the first call
    // records 1:1.
    std::optional<syntax::SrcLoc> first;
    check::detail::record_otherwise(first, syntax::SrcLoc{"m.tvn", 1, 1}, out);
    check::detail::record_otherwise(first, std::nullopt, out);
    check::detail::record_otherwise(first, syntax::SrcLoc{"m.tvn", 3, 1}, out);
    // Asserted and not just expected, because the lines below index both entries.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].line, 3u);
    EXPECT_EQ(out[1].line, 1u);
    EXPECT_EQ(out[1].message, "first otherwise here");
}

} // namespace
} // namespace corvane::frontend
