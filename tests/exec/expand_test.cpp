// The executor: exploration goldens of fixture models (every transition of every expanded state
// with its exact label, source and target), and the edge cases that a golden does not show well:
// the stale test, the prune switch, bails, the roll-back of the sink, the initial pending entries
// and the dead end of an undecided spontaneous completion.
#include "exec/detail/tries.h"
#include "exec/expand.h"
#include "exec/program.h"
#include "exec/support/explore_harness.h"
#include "exec/support/harness.h"
#include "lib/golden.h"
#include "lib/result.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace corvane::exec::testing {
namespace {

using corvane::test::expect_golden;
using corvane::test::read_text;

namespace fs = std::filesystem;

// The developer's switch, read once from the process's environment.
using corvane::test::update_goldens;
using known = lts::known_label;

std::string step_cases_dir() {
    return corvane::test::source_path("tests/exec/explore_cases");
}

std::string case_path(const std::string& name) {
    if (name.starts_with("fixture:"))
        return corvane::test::source_path("tests/exec/executor_fixtures/" + name.substr(8) +
                                          ".tvn");
    return step_cases_dir() + "/" + name + ".tvn";
}

class Exploration : public ::testing::TestWithParam<std::string> {};

TEST_P(Exploration, MatchesGolden) {
    const fs::path model = case_path(GetParam());
    const fs::path golden = fs::path(model).replace_extension(".txt");
    ExploreHarness h(model.string());
    ::testing::internal::CaptureStderr();
    std::string dump = h.run();
    std::string err = ::testing::internal::GetCapturedStderr();
    // Profile lines carry times.
    err = std::regex_replace(err, std::regex("STEP_FRONTIER [0-9.]+ms"), "STEP_FRONTIER #ms");
    if (!err.empty())
        dump += "-- stderr\n" + err;
    expect_golden(golden, dump, update_goldens);
}

INSTANTIATE_TEST_SUITE_P(Cases, Exploration,
                         ::testing::ValuesIn(corvane::test::model_fixtures(step_cases_dir())),
                         [](const auto& p) {
                             std::string n = p.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// ---- fixtures built by hand ----

struct Fixture {
    explicit Fixture(const std::string& name, ExecOptions options = {})
        : harness(case_path(name), std::move(options)), ctx(harness.context()) {
        if (!ctx.core)
            throw std::runtime_error(harness.run());
        model::reset_queues(ctx);
    }
    Session& session() { return harness.session(); }
    const ExecProgram& program() { return session().program(); }
    TextId id(std::string_view text) const { return ctx.core->intern(text); }
    std::vector<std::uint32_t> capture() const {
        std::vector<std::uint32_t> r;
        model::capture_model_state(ctx, r);
        return r;
    }
    ModelValue& var(std::string_view name) {
        const auto k = ctx.core->slot_var_index(0, id(name));
        return ctx.slot_vars(0)[*k];
    }
    ExploreHarness harness;
    ModelContext& ctx;
};

std::vector<std::string> texts(const Successors& s) {
    std::vector<std::string> out;
    for (const lts::Transition& t : s.transitions)
        out.push_back(fmt::format("{} -{}-> {}", t.source, lts::label_text(t.label), t.target));
    return out;
}

// A try under way holds a level of the session's scratch; an expansion run from inside it (as a
// replay inside a walk would) takes the next level, gives the bytes it gives alone, and leaves
// the try's buffers as they were.
TEST(Sessions, AnExpansionInsideATryTakesALevelOfItsOwn) {
    Fixture f("replies");
    const std::vector<std::uint32_t> start = f.capture();
    Session alone(compile_exec_program(f.ctx.core));
    ModelContext alone_ctx = f.ctx;
    const Successors want = explore_state(alone, alone_ctx, start);
    ASSERT_GT(want.transitions.size(), 3u);

    Session& s = f.session();
    auto outer = s.scratch().tries.lease();
    ASSERT_EQ(s.scratch().tries.depth(), 1u);
    Successors out;
    out.add(0, start);
    out.next_id = 1;
    const model::SavedSlotLists slots = model::save_slot_lists(f.ctx);
    const EnumerateRequest rq{.start_state = start,
                              .start_slot_lists = &slots,
                              .body = f.program().arm_bodies[0][3],
                              .state_id = out.next_id++,
                              .expanded_id = 0,
                              .trigger_port = f.id("p")};
    ModelContext nested_ctx = f.ctx;
    int completed = 0;
    const bool ok = detail::for_each_arm_outcome(
        s, f.ctx, rq, "p.both", out, outer->outcomes, [&](std::size_t i) {
            const std::vector<std::uint32_t> outcome(outer->outcomes.state(i).begin(),
                                                     outer->outcomes.state(i).end());
            outer->after = {7, 7, 7};
            outer->chain = {lts::known_label::tau};
            const Successors nested = explore_state(s, nested_ctx, start);
            EXPECT_EQ(s.scratch().tries.depth(), 1u);
            EXPECT_EQ(texts(nested), texts(want));
            ASSERT_EQ(nested.size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k)
                EXPECT_TRUE(std::ranges::equal(nested.record(k), want.record(k))) << k;
            EXPECT_EQ(outer->after, (std::vector<std::uint32_t>{7, 7, 7}));
            EXPECT_EQ(outer->chain, std::vector<lts::LabelId>{lts::known_label::tau});
            EXPECT_TRUE(std::ranges::equal(outer->outcomes.state(i), outcome));
            ++completed;
        });
    EXPECT_TRUE(ok);
    EXPECT_EQ(completed, 1);
}

// The interface transition a run took, by its reply and out events.
TEST(ProvidesMove, MatchTransition) {
    model::TextPool pool;
    auto id = [&](const char* s) { return pool.intern(s); };
    auto in = [&](const char* event, std::uint32_t target, std::vector<TextId> out = {},
                  ModelValue reply = {}) {
        model::IfaceTransition t;
        t.event = id(event);
        t.target = target;
        t.out_events = std::move(out);
        t.reply = reply;
        return t;
    };
    const TextId colour = id("Colour"), ns_colour = id("ns.Colour"), red = id("Red");
    model::IfaceState st;
    st.transitions = {in("e", 0), in("e", 1, {id("b")}),
                      in("f", 0, {}, ModelValue::enumeration(colour, red)),
                      in("f", 1, {}, ModelValue::boolean(true))};
    auto target = [&](const char* event, std::vector<TextId> out,
                      std::optional<ModelValue> reply) -> std::int64_t {
        std::vector<std::uint32_t> on;
        for (std::uint32_t k = 0; k < st.transitions.size(); ++k)
            if (st.transitions[k].event == id(event))
                on.push_back(k);
        const model::IfaceTransition* t = detail::match_transition(st, on, out, reply);
        return t ? std::int64_t(t->target) : -1;
    };
    // Out events [a]: no exact match, so the first transition that has out events.
    EXPECT_EQ(target("e", {id("a")}, std::nullopt), 1);
    EXPECT_EQ(target("e", {}, std::nullopt), 0);
    EXPECT_EQ(target("e", {id("b")}, std::nullopt), 1);
    // An enumeration reply matches by literal, whatever its type name.
    EXPECT_EQ(target("f", {}, ModelValue::enumeration(ns_colour, red)), 0);
    EXPECT_EQ(target("f", {}, ModelValue::boolean(true)), 1);
    EXPECT_EQ(target("f", {}, ModelValue::boolean(false)), 0);
    EXPECT_EQ(target("g", {}, std::nullopt), -1);
}

TEST(StaleEntry, ComparesRecordedValuesOfTheInstanceOnly) {
    Fixture f("defer");
    f.var("x") = ModelValue::integer(2);
    const TextId x = f.id("x"), done = f.id("done"), gone = f.id("gone");
    auto entry = [&](std::vector<Binding> captured, std::vector<TextId> own = {},
                     std::uint64_t comp = 0) {
        model::DeferredBlock d;
        d.captured = std::move(captured);
        d.own_names = std::move(own);
        d.comp_idx = comp;
        return d;
    };
    const ModelValue one = ModelValue::integer(1), two = ModelValue::integer(2);
    const ModelValue no = ModelValue::boolean(false);
    struct Case {
        const char* what;
        model::DeferredBlock d;
        bool stale;
    } cases[] = {
        {"recorded 1, now 2", entry({{x, one}}), true},
        {"the block binds x itself", entry({{x, one}}, {x}), false},
        {"all recorded values current", entry({{x, two}, {done, no}}), false},
        {"nothing recorded", entry({}), false},
        {"a name the instance lacks", entry({{gone, one}}), false},
        {"only the first record counts", entry({{x, two}, {x, one}}), false},
        {"instance out of range", entry({{x, one}}, {}, 5), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.stale, is_stale_pending_entry(c.d, f.ctx)) << c.what;
}

// A state of the defer fixture holding three deferred blocks; the first and the third recorded
// x = 5 (stale, x is 0), the second is current.
std::vector<std::uint32_t> state_with_blocks(Fixture& f) {
    const TextId x = f.id("x");
    for (int v : {5, 0, 5}) {
        model::DeferredBlock d;
        d.captured = {{x, ModelValue::integer(v)}};
        f.ctx.defer_queue.push_back(d);
    }
    auto r = f.capture();
    f.ctx.defer_queue.clear();
    return r;
}

TEST(LazyPrune, StaleBlocksGoWithOneTauAndNothingElse) {
    Fixture f("defer");
    const auto state = state_with_blocks(f);
    Successors s = explore_state(f.session(), f.ctx, state);
    ASSERT_EQ(texts(s), std::vector<std::string>{"0 -tau-> 1"});
    ASSERT_EQ(s.size(), 2u);
    const model::DecodedState pruned = model::decode_state(*f.ctx.core, s.record(1));
    ASSERT_EQ(pruned.defer_queue.size(), 1u);
    EXPECT_EQ(pruned.defer_queue[0].captured[0].value, ModelValue::integer(0));
}

TEST(LazyPrune, SwitchedOffStaleBlocksStay) {
    Fixture f("defer", exec_option("no-lazy-prune"));
    const auto state = state_with_blocks(f);
    Successors s = explore_state(f.session(), f.ctx, state);
    ASSERT_FALSE(s.transitions.empty());
    // The first block runs; it restores x = 5.
    EXPECT_EQ(s.transitions[0].label, known::defer);
    ASSERT_GE(s.size(), 2u);
    const model::DecodedState after = model::decode_state(*f.ctx.core, s.record(1));
    EXPECT_EQ(after.defer_queue.size(), 2u);
}

TEST(Bails, ADeferredBlockOfAnotherInstanceEndsTheProcess) {
    Fixture f("defer");
    model::DeferredBlock d;
    d.comp_idx = 1;
    f.ctx.defer_queue.push_back(d);
    const auto state = f.capture();
    EXPECT_EXIT(explore_state(f.session(), f.ctx, state), ::testing::ExitedWithCode(101),
                "exec::try_deferred_block bailed at state 0 .comp_idx=1, is_system=false. .* a "
                "bail is a gap to fix");
}

// A bail in a try's second handler takes back what the first added, leaves the context in the
// source state, and makes the expansion end with the try's message.
TEST(Bails, ASecondHandlerThatBailsTakesBackTheFirst) {
    Fixture f("fixture:bail", exec_option("bail-reasons"));
    const auto state = f.capture();
    Successors s;
    s.add(0, state);
    s.next_id = 1;
    s.transitions.push_back({0, 0, known::tau});
    const Successors::Mark before = s.mark();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(
        detail::try_provides_event(f.session(), f.ctx, f.id("p"), f.id("go"), 0, state, s));
    const TextId tick[] = {f.id("tick")};
    EXPECT_FALSE(detail::try_spontaneous_requires_event(f.session(), f.ctx, f.id("dev"),
                                                        {lts::Modality::Optional, tick}, 0, s));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("BAIL_PROVIDES enumerate_unsupported"), std::string::npos) << err;
    EXPECT_NE(err.find("BAIL_SPONT enumerate_unsupported"), std::string::npos) << err;
    EXPECT_EQ(s.transitions.size(), before.transitions);
    EXPECT_EQ(s.next_id, before.next_id);
    EXPECT_EQ(s.size(), before.states);
    EXPECT_EQ(f.capture(), state);
}

// A bail the model is to blame for (the second handler's condition is a data value) ends the
// run at the model's location with the checks' words, exit code 1.
TEST(Bails, TheExpansionEndsWithTheModelsFault) {
    Fixture f("fixture:bail");
    const auto state = f.capture();
    std::optional<lib::Error> stopped;
    try {
        (void)explore_state(f.session(), f.ctx, state);
    } catch (lib::RunStopped& e) {
        stopped = std::move(e.error);
    }
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->message,
              case_path("fixture:bail") + ":28:20: error: <bool> expression expected");
    EXPECT_EQ(stopped->exit_code, 1);
    EXPECT_TRUE(stopped->ends_run);
}

// `otherwise` as an assigned value (which the checks accept as a truth value) is true, as in a
// guard: the handler runs instead of bailing, and the state it ends in holds b = true.
TEST(Bails, OtherwiseAsAValueIsTrue) {
    Fixture f("fixture:otherwise-value");
    const Successors s = explore_state(f.session(), f.ctx, f.capture());
    ASSERT_EQ(texts(s), (std::vector<std::string>{"0 -p.go-> 1", "1 -p.return-> 2"}));
    bool assigned = false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s.id(i) == 2)
            for (const auto& slot : model::decode_state(*f.ctx.core, s.record(i)).slot_values)
                for (const model::Binding& b : slot)
                    assigned |= b.name == f.id("b") && b.value == ModelValue::boolean(true);
    EXPECT_TRUE(assigned);
}

TEST(NativeCompliance, RefusalAndInevitableOnlyWithTheSwitch) {
    struct Case {
        const char* fixture;
        const char* edge;
    } cases[] = {
        {"fixture:native-refusal", "0 -<non-compliance-refusal>-> 0"},
        {"fixture:native-refusal-choice", "0 -<non-compliance-refusal>-> 0"},
        {"fixture:native-inevitable", "0 -<non-compliance-inevitable>-> 0"},
    };
    for (const Case& c : cases) {
        const std::string path = case_path(c.fixture);
        EXPECT_NE(ExploreHarness(path, exec_option("native-compliance")).run().find(c.edge),
                  std::string::npos)
            << c.fixture;
        EXPECT_EQ(ExploreHarness(path).run().find(c.edge), std::string::npos) << c.fixture;
    }
}

// A try the outcome cache replays reaches the tags its recorded run reached: every expansion
// reports the same tags as when every try runs, those of replayed tries included.
TEST(ProvidesCache, AReplayedTryReportsTheTagsOfItsRun) {
    const std::string path = case_path("fixture:reach-markers");
    const std::string cached = ExploreHarness(path).run();
    EXPECT_EQ(cached, ExploreHarness(path, exec_option("no-provides-cache")).run());
    // Six states, each expanded with both handlers run or replayed.
    std::size_t with_tags = 0;
    for (std::size_t at = cached.find("reached tags:"); at != std::string::npos;
         at = cached.find("reached tags:", at + 1))
        ++with_tags;
    EXPECT_EQ(with_tags, 6u) << cached;
}

TEST(DispatchProfile, CountsProvidesCallsUnderTheSwitchAndPrintsItsLines) {
    {
        Fixture f("replies", exec_option("dispatch-profile"));
        const auto state = f.capture();
        explore_state(f.session(), f.ctx, state);
        // none, branch, wrong and both (two arms, one call).
        EXPECT_EQ(f.session().dispatch_profile().calls, 4u);
        EXPECT_EQ(f.session().dispatch_profile().leaves, 5u);
    }
    {
        Fixture f("replies");
        const auto state = f.capture();
        explore_state(f.session(), f.ctx, state);
        EXPECT_EQ(f.session().dispatch_profile().calls, 0u);
    }
    // The sessions of a run hand their profiles to its report, which sums them.
    auto report = std::make_shared<ExecReport>();
    DispatchProfile p;
    p.calls = 2;
    p.leaves = 3;
    p.total = std::chrono::milliseconds(6);
    p.setup = std::chrono::milliseconds(1);
    p.enumerate = std::chrono::milliseconds(3);
    p.complete_leaf = std::chrono::milliseconds(1);
    {
        Fixture f("replies");
        Session one(compile_exec_program(f.ctx.core), {}, report);
        Session two = one.fork();
        one.dispatch_profile() = p;
        two.dispatch_profile().calls = 1;
        two.dispatch_profile().leaves = 4;
        two.dispatch_profile().total = std::chrono::milliseconds(4);
        two.dispatch_profile().enumerate = std::chrono::milliseconds(2);
        two.dispatch_profile().complete_leaf = std::chrono::milliseconds(1);
    }
    ::testing::internal::CaptureStderr();
    report->print_dispatch_profile();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[prof-dispatch] calls=3 leaves=7 total=10.0ms\n"
              "[prof-dispatch]   setup                1.0ms  ( 10.0%)\n"
              "[prof-dispatch]   enumerate            5.0ms  ( 50.0%)\n"
              "[prof-dispatch]   complete_leaf        2.0ms  ( 20.0%)\n"
              "[prof-dispatch]   other                2.0ms  ( 20.0%)\n");
}

// The example models expand without a bail (a bail ends the process) and the whole state space
// is reached within the limit.
TEST(ExampleModels, ExpandCompletely) {
    const std::string root = corvane::test::source_path("examples/alarm/");
    for (const char* file : {"controller.tvn", "interfaces/alarm.tvn", "interfaces/sensor.tvn",
                             "interfaces/siren.tvn"}) {
        const std::string dump = ExploreHarness(root + file).run();
        EXPECT_TRUE(dump.starts_with("== S0:")) << file << "\n" << dump;
        EXPECT_EQ(dump.find("-- limit"), std::string::npos) << file;
    }
}

TEST(Sink, RollbackTakesBackStatesTransitionsAndIds) {
    Successors s;
    const std::vector<std::uint32_t> a{1, 2}, b{3}, c{4, 5, 6};
    s.add(0, a);
    s.next_id = 1;
    s.transitions.push_back({0, 0, known::tau});
    const Successors::Mark m = s.mark();
    EXPECT_EQ(s.intern(b), 1u);
    s.add(7, c);
    s.transitions.push_back({0, 1, known::tau});
    s.rollback(m);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.next_id, 1u);
    EXPECT_EQ(s.transitions.size(), 1u);
    EXPECT_EQ(s.find(a), std::optional<std::uint64_t>(0));
    EXPECT_FALSE(s.find(b));
    EXPECT_FALSE(s.find(c));
    EXPECT_EQ(s.intern(c), 1u);
}

TEST(InitialPending, WorkedOffByTheFirstExpansionOfTheInitialStateOnly) {
    Fixture f("spontaneous");
    f.session().initial_pending.push_back({f.id("dev"), f.id("tick"), std::nullopt});
    const auto state = f.capture();
    Successors first = explore_state(f.session(), f.ctx, state);
    Successors second = explore_state(f.session(), f.ctx, state);
    EXPECT_TRUE(f.session().initial_pending.empty());
    // The drain dispatches the queued tick ("tau") before the triggers of the state.
    ASSERT_FALSE(first.transitions.empty());
    EXPECT_EQ(first.transitions[0].label, known::tau);
    EXPECT_EQ(first.transitions.size(), second.transitions.size() + 2);
}

TEST(RecordedExploration, NotesTheChainStatesOfASpontaneousStep) {
    // dev.optional from state 0: the handler's entry id 2 is taken first, then the chain's
    // states 3, 4, 5; all of them hold the state after the port moved.
    Fixture f("spontaneous");
    const auto state = f.capture();
    RecordedExploration r = explore_state_recorded(f.session(), f.ctx, state);
    EXPECT_EQ(r.exploration.recorder, nullptr);
    for (std::uint64_t id : {2, 3, 4, 5}) {
        auto it = r.recorded.recorded_states.find(id);
        ASSERT_NE(it, r.recorded.recorded_states.end()) << id;
        EXPECT_EQ(it->second.words, state) << id;
    }
}

// The handler of a group's later event ends in a verdict: so does the step. Worked by hand: the
// interface's `optional` sends `x` and `y`; the chain (modal step, the two events, the port's
// flush, "tau") leads to the handler's entry state, numbered first (2), its own states after it
// (3 to 6). `y` waits in the queue while the handler of `x` runs (it does nothing); the drain
// then takes `y` ("tau" to 7), whose handler puts 3 into `k` (range 0..2): the run ends with
// "<range-error>" into a dead end (8), and no state is interned for the step.
TEST(SpontaneousCompletion, ALaterHandlersVerdictEndsTheStep) {
    Fixture f("fixture:later-verdict");
    const auto state = f.capture();
    const Successors s = explore_state(f.session(), f.ctx, state);
    EXPECT_EQ(texts(s),
              (std::vector<std::string>{"0 -p.a-> 1", "1 -p.return-> 0", "0 -env.optional-> 3",
                                        "3 -env.x-> 4", "4 -env.y-> 5", "5 -env.<flush>-> 6",
                                        "6 -tau-> 2", "2 -tau-> 7", "7 -<range-error>-> 8"}));
}

} // namespace
} // namespace corvane::exec::testing
