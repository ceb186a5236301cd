// The services other subsystems call on a built context: port variables following events, the
// failing invariant's location, event names of rendered traces, live names of handler bodies and
// the selection steps.
#include "frontend/syntax/parser.h"
#include "model/checks.h"
#include "model/event_names.h"
#include "model/iface_determinism.h"
#include "model/iteration.h"
#include "model/detail/node_refs.h"
#include "model/port_update.h"
#include "model/state.h"
#include "model_fixture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace corvane::model::testing {
namespace {

// Looks the name up as an interned id. A missing port is recorded as a failure but does not stop
// the test, which then carries on with port 0, so read a later mismatch together with this one.
PortIndex port_of(const ModelContext& ctx, const std::string& name) {
    auto p = ctx.core->find_port(ctx.core->intern(name));
    EXPECT_TRUE(p) << name;
    return p.value_or(0);
}

// Each row sets the only variable of port u, applies one event with the given reply and out
// events, and reads the variable back. The value left behind tells which arm of the fixture's
// interface was taken.
TEST(PortUpdate, CandidatesNarrowingAndTheReplyTieBreak) {
    ModelContext ctx = build_file(fixture("services.tvn"), "Upd");
    const PortIndex u = port_of(ctx, "u");
    ASSERT_EQ(ctx.port_vars(u).size(), 1u);
    struct Row {
        const char* what;
        std::int64_t start;
        const char* event;
        std::optional<std::int64_t> reply;
        std::vector<std::string> out;
        std::int64_t want;
    };
    // The four ask rows differ in the reply alone: 2 gives 5, 1 gives 3, 7 gives 4 and no reply
    // gives 3. So 3 is the first and 4 the last silent arm left after narrowing, while 5 comes
    // from an arm that narrowing had removed.
    const Row rows[] = {
        {"no arm for the event", 0, "nothing", {}, {}, 0},
        {"a disabled guard makes no candidate", 3, "sel", {}, {}, 3},
        {"an enabled guard", 0, "sel", {}, {}, 6},
        {"without out events the silent arm", 0, "go", {}, {}, 1},
        {"the out event picks the emitting arm", 0, "go", {}, {"ping"}, 2},
        {"no arm produces it: all stay, the first wins", 0, "go", {}, {"pong"}, 2},
        {"an arm reaching more calls than out events is dropped", 0, "pair", {}, {"ping"}, 8},
        {"both out events: only the first arm produces pong", 0, "pair", {}, {"ping", "pong"}, 7},
        {"the first arm replying the value, though narrowed away", 0, "ask", 2, {}, 5},
        {"the reply picks among the silent arms", 0, "ask", 1, {}, 3},
        {"no arm replies it: the last remaining candidate", 0, "ask", 7, {}, 4},
        {"a Void reply takes the first remaining candidate", 0, "ask", {}, {}, 3},
    };
    for (const Row& r : rows) {
        // Overwrites what the row before left in the variable, so the rows do not depend on their
        // order.
        ctx.port_vars(u)[0] = ModelValue::integer(r.start);
        // A row without a reply passes a default-constructed value, which stands for the Void
        // reply of the last row.
        const ModelValue reply = r.reply ? ModelValue::integer(*r.reply) : ModelValue();
        update_port_variables(ctx, u, r.event, reply, r.out);
        EXPECT_EQ(ctx.port_vars(u)[0], ModelValue::integer(r.want)) << r.what;
    }
    // Nothing but the port's values moves.
    const auto states = ctx.port_states;
    // The states were copied after the loop, so this single call is the one the comparison covers.
    update_port_variables(ctx, u, "go", ModelValue(), {});
    EXPECT_EQ(ctx.port_states, states);
}

// The fixture's invariants are told apart by their source lines, 44 to 46. Values are changed step
// by step on one context, so each expectation builds on the values set before it.
TEST(FirstFailingInvariant, HitNoHitAndNoLocation) {
    ModelContext ctx = build_file(fixture("services.tvn"), "Upd");
    const ModelCore& core = *ctx.core;
    // The ASSERT inside returns from this lambda and not from the test: after an unknown name the
    // variable stays unwritten, and the expectations below run on the old value.
    auto set = [&](const char* name, ModelValue v) {
        auto i = core.slot_var_index(0, core.intern(name));
        ASSERT_TRUE(i) << name;
        ctx.slot_vars(0)[*i] = v;
    };
    EXPECT_FALSE(first_failing_invariant(ctx, 0)) << "all hold";

    set("k", ModelValue::integer(1));
    auto loc = first_failing_invariant(ctx, 0);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->line, 45u);
    // The check answers true when some invariant fails, not when all of them hold.
    EXPECT_TRUE(check_invariant(ctx));

    set("k", ModelValue::integer(2)); // the precondition now holds
    ASSERT_TRUE(first_failing_invariant(ctx, 0));
    EXPECT_EQ(first_failing_invariant(ctx, 0)->line, 46u);

    set("ok", ModelValue::integer(4)); // not a Bool: fails, and comes first
    EXPECT_EQ(first_failing_invariant(ctx, 0)->line, 44u);

    set("ok", ModelValue::boolean(true));
    set("k", ModelValue::integer(3));
    EXPECT_FALSE(first_failing_invariant(ctx, 0));

    // A failing invariant without a location: absent, though the check fails.
    auto bare = std::make_shared<ModelCore>(core);
    // Works on a copy of the core, because the original is still used by ctx and its locations
    // must stay.
    for (InvariantCode& inv : bare->model_invariants)
        inv.loc.reset();
    ModelContext no_loc(bare);
    // Takes over the values that just passed, then sets k back to 1, which failed above. An index
    // found in the original core fits here too, since the copy differs in the locations alone.
    no_loc.slot_values = ctx.slot_values;
    no_loc.slot_values[*core.slot_var_index(0, core.intern("k"))] = ModelValue::integer(1);
    EXPECT_TRUE(check_invariant(no_loc));
    EXPECT_FALSE(first_failing_invariant(no_loc, 0));

    EXPECT_FALSE(first_failing_invariant(build_file(fixture("services.tvn"), "Outer"), 0));
}

// For a component the port keeps its own name. For a system the port is replaced by the endpoint
// it is bound to: top is bound to a.p, so event e on it reads sut.a.p.e. A port without a binding,
// such as gone, falls back to its own name.
TEST(EventNames, SutNamesFollowTheBindings) {
    ModelContext component = build_file(fixture("services.tvn"), "Upd");
    EXPECT_EQ(sut_event_name(component, "p", "e"), "sut.p.e");
    ModelContext system = build_file(fixture("services.tvn"), "Outer");
    EXPECT_EQ(sut_event_name(system, "top", "e"), "sut.a.p.e");
    EXPECT_EQ(sut_event_name(system, "low", "go"), "sut.a.u.go");
    EXPECT_EQ(sut_event_name(system, "gone", "e"), "sut.gone.e");

    // The first binding naming the port on either side decides, the left side tested first.
    auto core = std::make_shared<ModelCore>(*system.core);
    // Builds a path from the empty one in the edited core's own table, since the bindings set
    // below are resolved against that core.
    auto path = [&](std::initializer_list<std::string> segments) {
        return core->paths.extend(PathTable::empty, std::vector<std::string>(segments),
                                  *core->pool);
    };
    // All three bindings name q. The first has it on the right, so its left side x.y is the
    // answer. Testing every left side before any right side would find the second binding and give
    // inner.p instead.
    core->bindings = {{path({"x", "y"}), path({"q"})},
                      {path({"q"}), path({"inner", "p"})},
                      {path({"q"}), path({"late"})}};
    ModelContext edited(core);
    EXPECT_EQ(bound_endpoint_of(edited, "q"), "x.y");
    EXPECT_EQ(sut_event_name(edited, "q", "e"), "sut.x.y.e");
    EXPECT_EQ(bound_endpoint_of(edited, "none"), std::nullopt);
}

// Each row pairs a line builder with the number expected in the first field of its result; the
// text is the same for all three builders.
TEST(EventNames, ExternalLines) {
    struct Row {
        HalfArrowLine (*make)(std::string_view, std::string_view);
        std::uint32_t kind;
    };
    for (const Row& r : {Row{external_left_send_line, 0}, Row{external_right_send_line, 2},
                         Row{external_left_receive_line, 3}}) {
        EXPECT_EQ(r.make("p", "e"), (HalfArrowLine{r.kind, "<external>.p.e"}));
        // Without a port name the segment goes together with its dot, so the text is not left with
        // two dots in a row.
        EXPECT_EQ(r.make("", "e"), (HalfArrowLine{r.kind, "<external>.e"}));
    }
}

} // namespace
} // namespace corvane::model::testing

namespace corvane::model::testing {
namespace {

// The body list of the first handler of `body` written as a component behaviour.
struct ParsedBody {
    // Owns the syntax tree that root points into, so it has to live as long as root is used.
    frontend::syntax::File file;
    const frontend::syntax::StmtList* root = nullptr;
};

ParsedBody parse_service_body(const std::string& stmts) {
    ParsedBody out;
    auto parsed = frontend::syntax::parse_model(
        "component C { provides I p; behaviour { on p.e(): { " + stmts + " } } }", "t.tvn");
    // An ASSERT cannot be used in a function that returns a value. After a failed parse the code
    // goes on, and the at calls below throw if a declaration or member is missing.
    EXPECT_TRUE(parsed.ok) << parsed.error;
    // The file is moved before root is taken, so that root refers to the tree held by the result
    // and not to the parser's local one.
    out.file = std::move(parsed.file);
    const auto& c = out.file.decls.at(0).as<frontend::syntax::ComponentDecl>();
    const auto& b = std::get<frontend::syntax::Behavior>(c.body.kind);
    const auto& on = std::get<frontend::syntax::OnClause>(b.members.at(0).kind);
    out.root = &on.body->as<frontend::syntax::Stmt::Compound>().stmts;
    return out;
}

// Keeps two answers apart: "none" means that nothing was recorded for the key, "{}" that a set was
// recorded and is empty. The names are joined in the set's own order, which the expected texts
// follow.
std::string names(const std::optional<detail::LiveNames>& set) {
    if (!set)
        return "none";
    std::string out;
    for (const std::string& n : *set)
        out += (out.empty() ? "" : ",") + n;
    return "{" + out + "}";
}

// The sets are worked out from the end backwards: a statement adds the names it reads to those
// live after it, and a certain assignment removes its target. For "x = 1; reply(x);" x is live
// before the reply, and nothing is live before the assignment.
TEST(NodeRefs, LiveNamesBeforeEachStatement) {
    struct Row {
        const char* body;
        std::vector<std::string> before; // before statement 0, 1, ... of the root list
    };
    // An assignment that may not run removes nothing: in the if with an else, x stays live because
    // the else path leaves it unset, and behind the guard [k] a stays live too. After return or
    // illegal the following statements count for nothing. A defer contributes its capture list but
    // not its body, and writing the field p.v does not end the life of v.
    const Row rows[] = {
        {"x = 1; reply(x);", {"{}", "{x}"}},
        {"return a + b; y = c;", {"{a,b}", "{c}"}},
        {"if (c) x = d; reply(z);", {"{c,d,z}", "{z}"}},
        {"if (c) x = d; else y = e; reply(x);", {"{c,d,e,x}", "{x}"}},
        {"f(a.b, c);", {"{a,c,f}"}},
        {"p.e(x);", {"{x}"}},
        {"y = p.e(x);", {"{p,x}"}},
        {"g;", {"{g}"}},
        {"defer { z = w; } reply(v);", {"{v}", "{v}"}},
        {"defer (a, b) { z = w; } reply(v);", {"{a,b,v}", "{v}"}},
        {"int t = u; reply(t);", {"{u}", "{t}"}},
        {"p.v = q; reply(v);", {"{q,v}", "{v}"}},
        {"illegal; reply(v);", {"{}", "{v}"}},
        {"[k] { a = 1; } reply(a);", {"{a,k}", "{a}"}},
        {"{ a = b; } reply(a);", {"{b}", "{a}"}},
    };
    for (const Row& r : rows) {
        ParsedBody body = parse_service_body(r.body);
        ASSERT_TRUE(body.root);
        detail::NodeRefs refs = detail::node_refs_build(*body.root);
        // The loop below uses the row's length as the number of statements, so a row that does not
        // match its body must stop here.
        ASSERT_EQ(body.root->size(), r.before.size()) << r.body;
        for (std::size_t k = 0; k < r.before.size(); ++k)
            EXPECT_EQ(names(detail::node_refs_get_keyed(refs, *body.root, k)), r.before[k])
                << r.body << " before " << k;
        // The lookup without an index gives the names live after the whole list. Nothing follows
        // the handler's root list, so its set is recorded but empty.
        EXPECT_EQ(names(detail::node_refs_get(refs, *body.root)), "{}") << r.body;
        // The index one past the last statement has no entry of its own; the state after the list
        // is reached through the lookup without an index.
        EXPECT_EQ(names(detail::node_refs_get_keyed(refs, *body.root, r.before.size())), "none");
    }
}

// A nested list's sets include what the statements after it in the enclosing list still read, so d
// appears in each set of both lists.
TEST(NodeRefs, NestedListsAreRecordedByIdentity) {
    ParsedBody body = parse_service_body("{ a = b; c = a; } if (x) { reply(c); } reply(d);");
    detail::NodeRefs refs = detail::node_refs_build(*body.root);
    const auto& inner = (*body.root)[0].as<frontend::syntax::Stmt::Compound>().stmts;
    const auto& then_list = (*body.root)[1]
                                .as<frontend::syntax::Stmt::If>()
                                .then_branch->as<frontend::syntax::Stmt::Compound>()
                                .stmts;
    // What follows the inner list reads x, c and d. Going backwards, c = a replaces c by a, giving
    // {a,d,x}, and a = b then replaces a by b, giving {b,d,x}.
    EXPECT_EQ(names(detail::node_refs_get(refs, inner)), "{c,d,x}");
    EXPECT_EQ(names(detail::node_refs_get_keyed(refs, inner, 1)), "{a,d,x}");
    EXPECT_EQ(names(detail::node_refs_get_keyed(refs, inner, 0)), "{b,d,x}");
    // Only reply(d) runs after the then branch; the reply(c) inside it adds c to the set before
    // it.
    EXPECT_EQ(names(detail::node_refs_get(refs, then_list)), "{d}");
    EXPECT_EQ(names(detail::node_refs_get_keyed(refs, then_list, 0)), "{c,d}");
    // A list of equal contents elsewhere is another list.
    ParsedBody other = parse_service_body("{ a = b; c = a; } if (x) { reply(c); } reply(d);");
    // Both bodies are alive at this point, so their lists cannot share an address by chance.
    EXPECT_EQ(names(detail::node_refs_get(refs, *other.root)), "none");
}

} // namespace
} // namespace corvane::model::testing

namespace corvane::model::testing {
namespace {

// Renders the domains in a fixed order, names through the sorted map and values by their text, so
// the result does not hang on how the core stores them. "absent" means that the analysis did not
// run, an empty text that it ran and found no domain. Each entry ends in a space, as the expected
// texts do.
std::string domains_text(const ModelContext& ctx) {
    const ModelCore& core = *ctx.core;
    if (!core.predicate_domains)
        return "absent";
    std::map<std::string, std::vector<std::string>> sorted;
    for (const auto& [name, set] : *core.predicate_domains) {
        auto& texts = sorted[name];
        for (const ModelValue& v : set)
            texts.push_back(value_debug_text(*core.pool, v));
        std::sort(texts.begin(), texts.end());
    }
    std::string out;
    for (const auto& [name, texts] : sorted)
        out += name + "=" + fmt::format("{}", fmt::join(texts, "|")) + " ";
    return out;
}

BuildOptions with_predicates() {
    BuildOptions o;
    o.predicate_abstraction = true;
    return o;
}

// Covers three outcomes: domains found for P, none found for Deferring although the option is on,
// and no domains object at all for P when the option is left off.
TEST(PredicateAbstraction, DomainsOfConstantComparisonsAndCopies) {
    ModelContext ctx = build_file(fixture("predicate.tvn"), "P", with_predicates());
    // s: two literals; t and x: a copy carries t's constant back to x; w: one constant. b is
    // negated, y and z compared with each other, v read by an assignment's comparison, r and top
    // of types that are not enumerable, never never compared: none of them has a domain.
    EXPECT_EQ(domains_text(ctx), "s=Enum(\"P.State\", \"Busy\")|Enum(\"P.State\", \"Idle\") "
                                 "t=Bool(true) w=Bool(false) x=Bool(true) ");
    EXPECT_EQ(domains_text(build_file(fixture("predicate.tvn"), "Deferring", with_predicates())),
              "");
    EXPECT_EQ(domains_text(build_file(fixture("predicate.tvn"), "P")), "absent");
}

TEST(PredicateAbstraction, CapturesCollapseValuesOutsideTheDomain) {
    // Changes one variable of slot 0 in a copy of the base context and returns the words of its
    // canonical capture. The base stays as built, so captures can be compared in pairs that differ
    // in that one value.
    auto capture_with = [](const ModelContext& base, const char* var, ModelValue v) {
        ModelContext ctx = base;
        const ModelCore& core = *ctx.core;
        ctx.slot_vars(0)[*core.slot_var_index(0, core.intern(var))] = v;
        std::vector<std::uint32_t> out;
        capture_model_state(ctx, out);
        return out;
    };
    // The same checks run with and without the abstraction. Only the merging of Done and Gone
    // depends on it, so the flag itself is the expected result there; the other expectations hold
    // both ways.
    for (bool on : {true, false}) {
        ModelContext ctx =
            build_file(fixture("predicate.tvn"), "P", on ? with_predicates() : BuildOptions{});
        const ModelCore& core = *ctx.core;
        auto state = [&](const char* type, const char* literal) {
            return ModelValue::enumeration(core.intern(type), core.intern(literal));
        };
        auto s = [&](const char* type, const char* literal) {
            return capture_with(ctx, "s", state(type, literal));
        };
        // Done and Gone are both outside {Idle, Busy}: one value (Done, the smallest) with the
        // abstraction, two without.
        EXPECT_EQ(s("P.State", "Done") == s("P.State", "Gone"), on);
        // A control: the same value captured twice gives the same words, so the differences found
        // below come from the values.
        EXPECT_EQ(s("P.State", "Done"), capture_with(ctx, "s", state("P.State", "Done")));
        EXPECT_NE(s("P.State", "Idle"), s("P.State", "Busy"));
        EXPECT_NE(s("P.State", "Idle"), s("P.State", "Done"));
        // Another spelling of the same type is in the domain as well: Idle stays Idle.
        EXPECT_NE(s("State", "Idle"), s("State", "Done"));
        // The collapsed value stays distinct from those in the domain, even when the two sides
        // spell the type differently.
        EXPECT_NE(s("State", "Idle"), s("P.State", "Done"));
    }
}

} // namespace
} // namespace corvane::model::testing

namespace corvane::model::testing {
namespace {

// A hand-made automaton with one variable v, whose transitions each test fills in. Ids come from
// the pool held here, so events can be compared only within one Routes object.
struct Routes {
    TextPool pool;
    InterfaceLts lts;
    TextId id(const char* s) { return pool.intern(s); }
    // Sets only what the route search is tested on: the emitted events, and a target that serves
    // as a label to recognise the chosen transition by.
    SpontaneousTransition sp(std::initializer_list<const char*> emitted, std::uint32_t target) {
        SpontaneousTransition s;
        for (const char* e : emitted)
            s.emitted.push_back(id(e));
        s.transition.target = target;
        return s;
    }
    Routes() {
        lts.var_names = {id("v")};
        for (std::int64_t v : {0, 1, 2, 1})
            lts.add_state(std::vector{ModelValue::integer(v)}, true);
    }
};

TEST(Iteration, RoutesPreferTheLongestAndOfEqualOnesTheLater) {
    Routes r;
    const std::vector<SpontaneousTransition> list = {r.sp({"a"}, 1),      r.sp({"b", "c", "d"}, 2),
                                                     r.sp({"a", "x"}, 3), r.sp({}, 4),
                                                     r.sp({"a", "y"}, 5), r.sp({"a"}, 6)};
    // For event a the fold takes target 1 with one event, then 3 with two, then 5, which ties and
    // comes later; 6 is shorter and changes nothing. The three events of target 2 do not count, as
    // they do not start with a.
    RouteChoice best = route_fold(list, r.id("a"));
    ASSERT_TRUE(best.best);
    EXPECT_EQ(best.best->transition.target, 5u);
    EXPECT_EQ(best.count, 2u);
    // A starting best that is longer survives.
    SpontaneousTransition longer = r.sp({"a", "b", "c"}, 9);
    // The choice holds a pointer to the winning transition, so the starting one and the list must
    // outlive it. Comparing addresses shows that the starting transition itself came back.
    EXPECT_EQ(route_fold(list, r.id("a"), {&longer, 3}).best, &longer);
    EXPECT_FALSE(route_fold(list, r.id("z")).best);

    r.lts.states[0].spontaneous = {r.sp({"b"}, 1)};
    r.lts.states[1].spontaneous = {r.sp({"a", "b", "c"}, 7), r.sp({"a"}, 8)};
    r.lts.states[2].spontaneous = {r.sp({"a", "q", "r"}, 9)};
    // The search covers the states from start up to but not including end; -1 stands for no route.
    auto route = [&](std::uint32_t start, std::uint32_t end, const char* event) {
        auto t = queue_display_route(r.lts, start, end, r.id(event));
        return t ? std::int64_t(t->transition.target) : -1;
    };
    EXPECT_EQ(route(0, 3, "a"), 9); // the later of two equally long
    EXPECT_EQ(route(0, 2, "a"), 7); // the first starts the fold, a shorter one does not win
    // State 1 has the longer route a, b, c, which contains b but does not begin with it, so the
    // single b of state 0 is chosen.
    EXPECT_EQ(route(0, 2, "b"), 1);
    EXPECT_EQ(route(2, 3, "b"), -1);
    EXPECT_EQ(route(3, 3, "a"), -1); // an empty range
}

// A location already found is kept as it is. Otherwise the flag must be set and an event given,
// and the handlers must contain a call of that event; if one of these is lacking the result is
// absent.
TEST(Iteration, FirstArmCallLocation) {
    ModelContext ctx = build_file(fixture("services.tvn"), "Upd");
    const frontend::syntax::SrcLoc previous{"x.tvn", 1, 2};
    EXPECT_EQ(first_arm_call_loc(previous, true, "go", ctx), previous);
    EXPECT_FALSE(first_arm_call_loc(std::nullopt, false, "go", ctx));
    EXPECT_FALSE(first_arm_call_loc(std::nullopt, true, std::nullopt, ctx));
    EXPECT_FALSE(first_arm_call_loc(std::nullopt, true, "nothing", ctx));
    // `u.go()` in the handler of p.e.
    auto loc = first_arm_call_loc(std::nullopt, true, "go", ctx);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->line, 47u);
    auto o = first_arm_call_loc(std::nullopt, true, "o", ctx);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->line, 47u);
    EXPECT_GT(o->col, loc->col);
}

} // namespace
} // namespace corvane::model::testing

namespace corvane::model::testing {
namespace {

// The model Harness has one port for each interface under test, and the check runs on the
// automaton of that port.
TEST(IfaceDeterminism, InterfacesOfAFixture) {
    ModelContext ctx = build_file(fixture("determinism.tvn"), "Harness");
    const ModelCore& core = *ctx.core;
    struct Row {
        const char* port;
        std::optional<std::string> witness;
        std::vector<std::string> locations; // "line:col"
    };
    // A row without a witness is a deterministic interface. Otherwise the witness is the trace
    // that leads to the conflict, and the two locations are the conflicting places. Their order is
    // part of the expectation and does not follow the source: 28:8 comes before 27:8, but 35:3
    // before 40:19.
    const Row rows[] = {
        {"toggle", std::nullopt, {}},
        {"alike", std::nullopt, {}},
        {"input", "trace:e", {"28:8", "27:8"}},
        {"silent", "trace:start,return", {"35:3", "40:19"}},
        {"moves", "trace:o", {"51:10", "50:10"}},
        {"values", "trace:o,p", {"63:10", "62:10"}},
    };
    for (const Row& r : rows) {
        const InterfaceLts* lts = core.ports.at(port_of(ctx, r.port)).automaton.get();
        ASSERT_TRUE(lts) << r.port;
        EXPECT_EQ(find_interface_nondeterminism(*lts, *core.pool), r.witness) << r.port;
        std::vector<std::string> locations;
        // Absent locations leave the list empty, so they compare equal to the empty lists of the
        // deterministic rows.
        if (auto locs = interface_nondeterminism_locations(*lts, *core.pool))
            for (const frontend::syntax::SrcLoc& l : *locs)
                locations.push_back(fmt::format("{}:{}", l.line, l.col));
        EXPECT_EQ(locations, r.locations) << r.port;
    }
}

} // namespace
} // namespace corvane::model::testing
