// The composer on loaded models: the entry's routing, the refusals, and generated systems whose
// LTS must not depend on the worker count, the leaf compression or the minimisation's soundness.
#include "compose/compose.h"
#include "compose/generate.h"
#include "compose_fixture.h"
#include "random_systems.h"

#include "lts/aut.h"
#include "ltskit/refine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

namespace corvane::compose {
namespace {

using testing::bisimilar;
using testing::load_file;
using testing::load_text;
using testing::Loaded;

lib::Result<search::SearchLts> compose_model(const Loaded& l, std::uint64_t workers, bool compress,
                                             ComposerSwitches switches = {}) {
    ComposeOptions options;
    options.workers = workers;
    options.compress_leaves = compress;
    options.switches = switches;
    return compose_system(*l.selection, l.model.file, options);
}

TEST(GenerationEntry, SystemsGoToTheComposerWhateverTheVectorChoice) {
    const auto house = load_file(
        (std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/alarm/house.tvn").string(), "House");
    search::GenerateOptions options;
    options.vector_generator = true;
    lib::Result<search::SearchLts> lts =
        generate_model_lts(house->model, *house->selection, options, {});
    ASSERT_TRUE(lts.ok()) << lts.error().message;
    EXPECT_EQ(lts->num_states, 33u);
    // The switches reach the composer, whose ltskit fold composes the house.
    ComposerSwitches ltskit;
    ltskit.ltskit = true;
    lib::Result<search::SearchLts> folded =
        generate_model_lts(house->model, *house->selection, {}, ltskit);
    ASSERT_TRUE(folded.ok()) << folded.error().message;
    EXPECT_GT(folded->num_states, 0u);
}

TEST(Composer, ALeafTooLargeCannotBeComposed) {
    corvane::test::TempDir dir;
    const auto over = load_text(dir, testing::counter_system("Over", {{"c", 20001}}), "Over");
    lib::Result<search::SearchLts> lts = compose_model(*over, 1, true);
    ASSERT_FALSE(lts.ok());
    EXPECT_EQ(lts.error().message, cannot_compose_message);
}

// An outer port bound to a nested system's port that leads to none of its leaves is left out:
// the system's LTS is that of its other port alone. No command composes such a system (the
// selection stops at the nested port bound to nothing), so it is built below the selection.
TEST(Composer, AnOuterPortThatReachesNoLeafIsLeftOut) {
    load::LoadOptions options;
    options.model_path =
        (std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/compose/flatten/unreached.tvn")
            .string();
    options.skip_checks = true;
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    model::BuildResult attic = model::build_model_context(loaded->file, "Attic", {});
    ASSERT_TRUE(attic.ok()) << attic.error().message;
    // The Tap behind `api` takes `pulse` and returns; `lost` adds nothing.
    const std::string expected = "des (0,2,2)\n(0,\"api.pulse\",1)\n(1,\"api.return\",0)\n";
    for (std::uint64_t workers : {1, 4}) {
        ComposeOptions compose;
        compose.workers = workers;
        lib::Result<search::SearchLts> lts = compose_system(*attic, loaded->file, compose);
        ASSERT_TRUE(lts.ok()) << lts.error().message;
        EXPECT_EQ(lts::aut_text(*lts, lts::AutLabels::as_generated), expected) << workers;
    }
}

// A leaf's handler that stops the run (its first level of runs is over a budget of none) stops the
// composition: the composer hands the stop back as its error, at every worker count. The prefix
// is where the leaf handler's body starts, which its trigger `p.go' marks (line 12, column 8).
TEST(Composer, ALeafThatStopsTheRunStopsTheComposition) {
    corvane::test::TempDir dir;
    const auto top = load_text(dir, R"(interface IUser {
  in void go();
  behaviour {
    on go: {}
  }
}
component Leaf {
  provides IUser p;
  behaviour {
    subint Few {0..3};
    Few k = 0;
    on p.go(): k = 3 - k;
  }
}
component Top {
  provides IUser outer;
  system {
    Leaf leaf;
    outer <=> leaf.p;
  }
}
)",
                               "Top");
    for (std::uint64_t workers : {1, 4}) {
        ComposeOptions options;
        options.workers = workers;
        options.exec.step_budget = 0;
        lib::Result<search::SearchLts> lts =
            compose_system(*top->selection, top->model.file, options);
        ASSERT_FALSE(lts.ok()) << workers;
        EXPECT_EQ(lts.error(),
                  (lib::Error{dir.file("Top.tvn") + ":12:8: error: state explosion in handler "
                                                    "(exploration exceeded 0 states)",
                              1, true}))
            << workers;
    }
}

// Components that make up generated systems: each provides IP on `api`; all but the last of a
// chain require IP on `next`, which leads to the next one.
const char* const ip_interface = R"(interface IP {
  in void call();
  in bool ask();
  out void note();
  behaviour {
    bool noted = false;
    on call: {}
    on ask: { [true] reply(true); [true] reply(false); }
    [!noted] on optional: { note; noted = true; }
    [noted] on inevitable: { noted = false; }
  }
}
)";

std::string component(unsigned kind, unsigned index, bool last) {
    const std::string name = fmt::format("C{}", index);
    const std::string requires_next = last ? "" : "  requires IP next;\n";
    std::string body;
    switch (last ? kind % 2 + 3 : kind % 3) {
    case 0: // forwards every call
        body = "    on api.call(): next.call();\n"
               "    on api.ask(): { bool r = next.ask(); reply(r); }\n"
               "    on next.note(): {}\n";
        break;
    case 1: // forwards every other call and passes notes on
        body = "    bool odd = false;\n"
               "    on api.call(): { if (odd) next.call(); odd = !odd; }\n"
               "    on api.ask(): reply(odd);\n"
               "    on next.note(): api.note();\n";
        break;
    case 2: // asks before calling
        body = "    on api.call(): { bool r = next.ask(); if (r) next.call(); }\n"
               "    on api.ask(): reply(true);\n"
               "    on next.note(): {}\n";
        break;
    case 3: // the end of a chain that replies
        body = "    bool up = false;\n"
               "    on api.call(): up = !up;\n"
               "    on api.ask(): reply(up);\n";
        break;
    default: // the end of a chain that notes
        body = "    on api.call(): api.note();\n"
               "    on api.ask(): reply(false);\n";
        break;
    }
    return fmt::format("component {} {{\n  provides IP api;\n{}  behaviour {{\n{}  }}\n}}\n", name,
                       requires_next, body);
}

// A chain of `kinds.size()` leaves behind the outer port `api`.
std::string chain_system(const std::vector<unsigned>& kinds) {
    std::string text = ip_interface;
    std::string instances, bindings;
    for (unsigned i = 0; i < kinds.size(); ++i) {
        const bool last = i + 1 == kinds.size();
        text += component(kinds[i], i, last);
        instances += fmt::format("    C{0} c{0};\n", i);
        if (!last)
            bindings += fmt::format("    c{}.next <=> c{}.api;\n", i, i + 1);
    }
    text += fmt::format("component Chain {{\n  provides IP api;\n  system {{\n{}    api <=> "
                        "c0.api;\n{}  }}\n}}\n",
                        instances, bindings);
    return text;
}

TEST(Composer, GeneratedSystemsAtEveryWorkerCount) {
    std::mt19937 random(29);
    corvane::test::TempDir dir;
    for (int round = 0; round < 12; ++round) {
        std::vector<unsigned> kinds(2 + random() % 4);
        for (unsigned& k : kinds)
            k = static_cast<unsigned>(random() % 6);
        const std::string text = chain_system(kinds);
        SCOPED_TRACE(text);
        const auto chain = load_text(dir, text, "Chain");
        ASSERT_TRUE(chain->selection.has_value());
        lib::Result<search::SearchLts> one = compose_model(*chain, 1, true);
        ASSERT_TRUE(one.ok()) << one.error().message;
        EXPECT_GT(one->num_states, 1u);
        const std::string bytes = lts::aut_text(*one, lts::AutLabels::as_generated);
        // The same chain one level down composes to the same bytes.
        const auto nested = load_text(dir,
                                      text + "component Top {\n  provides IP api;\n  system {\n"
                                             "    Chain chain;\n    api <=> chain.api;\n  }\n}\n",
                                      "Top");
        ASSERT_TRUE(nested->selection.has_value());
        lib::Result<search::SearchLts> down = compose_model(*nested, 2, true);
        ASSERT_TRUE(down.ok()) << down.error().message;
        EXPECT_EQ(lts::aut_text(*down, lts::AutLabels::as_generated), bytes);
        for (std::uint64_t workers : {2, 8}) {
            lib::Result<search::SearchLts> more = compose_model(*chain, workers, true);
            ASSERT_TRUE(more.ok());
            EXPECT_EQ(lts::aut_text(*more, lts::AutLabels::as_generated), bytes) << workers;
        }
        // Compressed leaves compose to a strongly bisimilar system.
        lib::Result<search::SearchLts> plain = compose_model(*chain, 2, false);
        ASSERT_TRUE(plain.ok());
        EXPECT_TRUE(bisimilar(*one, *plain, ltskit::Equivalence::strong));
        // The minimised LTS is branching bisimilar to the one it minimises, and no larger.
        ComposerSwitches minimise;
        minimise.branch_min = true;
        lib::Result<search::SearchLts> min = compose_model(*chain, 2, true, minimise);
        ASSERT_TRUE(min.ok());
        EXPECT_LE(min->num_states, one->num_states);
        EXPECT_TRUE(bisimilar(*one, *min, ltskit::Equivalence::branching));
    }
}

// Small systems whose steps ping-pong between two leaves, never complete, meet a provider that
// breaks its interface, return to the state they left, branch and join again, or bring a leaf to
// a state whose own checks fail (a variable out of its range, an invariant broken, after a step
// or from the start): every road gives the hand-derived result of the e2e case (its `stdout`), up
// to branching bisimulation, in well under the case timeout; the worker count never changes the
// bytes.
TEST(Composer, HandDerivedStepsOnEveryRoad) {
    struct Case {
        const char* model_file;
        const char* model;
        const char* expected_case;
    };
    const Case cases[] = {
        {"kick_twice.tvn", "Top", "compose_emission_to_waiting_caller"},
        {"silent_peer.tvn", "Top", "compose_out_event_only_when_sent"},
        {"kick_forever.tvn", "Top", "compose_run_that_never_completes"},
        {"toggle_listener.tvn", "Top4", "compose_visible_trigger_into_same_state"},
        {"ask_calls_2.tvn", "Top", "compose_branches_join_2"},
        {"leaf_verdicts.tvn", "Top", "compose_leaf_range_error_after_step"},
        {"leaf_verdicts.tvn", "OverTop", "compose_leaf_range_error_at_start"},
        {"leaf_verdicts.tvn", "GaugeTop", "compose_leaf_invariant_at_start"},
    };
    const std::filesystem::path lts_cases =
        std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/e2e/cases/lts";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model_file);
        const auto loaded = load_file((lts_cases / "_models" / c.model_file).string(), c.model);
        ASSERT_TRUE(loaded->selection.has_value());
        std::ifstream in(lts_cases / c.expected_case / "stdout");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::optional<lts::Lts> expected = lts::read_aut(text);
        ASSERT_TRUE(expected.has_value()) << text;

        lib::Result<search::SearchLts> one = compose_model(*loaded, 1, true);
        ASSERT_TRUE(one.ok()) << one.error().message;
        const std::string bytes = lts::aut_text(*one, lts::AutLabels::as_generated);
        for (std::uint64_t workers : {2, 8}) {
            lib::Result<search::SearchLts> more = compose_model(*loaded, workers, true);
            ASSERT_TRUE(more.ok());
            EXPECT_EQ(lts::aut_text(*more, lts::AutLabels::as_generated), bytes) << workers;
        }
        ComposerSwitches minimise;
        minimise.branch_min = true;
        const struct {
            const char* name;
            bool compress;
            ComposerSwitches switches;
        } roads[] = {
            {"default", true, {}}, {"--no-compress", false, {}}, {"minimised", true, minimise}};
        for (const auto& road : roads) {
            SCOPED_TRACE(road.name);
            lib::Result<search::SearchLts> got =
                compose_model(*loaded, 2, road.compress, road.switches);
            ASSERT_TRUE(got.ok()) << got.error().message;
            EXPECT_TRUE(bisimilar(*got, *expected, ltskit::Equivalence::branching))
                << lts::aut_text(*got, lts::AutLabels::as_generated) << "expected:\n"
                << text;
        }
    }
}

// A callee sends two out events during one call, which its interface allows together only after
// an arm that sends the first alone: the caller's view of the call has a branch for each, and the
// events must follow the branch that shows them both. The same model is one of the tree's model
// files, whose paths the replay test walks.
//
// Derived by hand. A's one state: 0 -api.a-> 1 -r.kick-> 2; 2 -r.x-> 3 -r.return-> 4 (x alone),
// 2 -r.x-> 5 -r.y-> 6 -r.return-> 7 (x then y); at 4 the queued x is drained (tau) and the call
// answered (api.return, arm `on a: {}`); at 7 x and y are drained (tau, tau), y's handler sends
// api.done, then api.return (arm `on a: done`): the run ends only with its queue empty, so the
// reply follows the drained handlers. B: p.kick p.x p.y p.return. The step of o.a: the call into
// b (tau); p.x taken at a's resume 2, on both r.x edges (tau); on the branch at 3, p.y finds no
// r.y, so b's reply there is not a's; at 5 it is taken (tau), the reply at 6 (tau); a drains
// (tau, tau), o.done, o.return, back to the start. Taking only the first r.x edge leaves o.a
// without any step.
TEST(Composer, OutEventsDuringACallFollowTheBranchThatShowsThemAll) {
    const char* text = R"(
interface IApi { in void a(); out void done(); behaviour { on a: {} on a: done; } }
interface IE {
  in void kick();
  out void x();
  out void y();
  behaviour {
    on kick: x;
    on kick: { x; y; }
  }
}
component A {
  provides IApi api;
  requires IE r;
  behaviour {
    on api.a(): r.kick();
    on r.x(): {}
    on r.y(): api.done();
  }
}
component B {
  provides IE p;
  behaviour {
    on p.kick(): { p.x(); p.y(); }
  }
}
component Top {
  provides IApi o;
  system { A a; B b; o <=> a.api; a.r <=> b.p; }
}
)";
    const std::string expected = "des (0,9,9)\n"
                                 "(0,\"o.a\",1)\n"
                                 "(1,\"tau\",2)\n"
                                 "(2,\"tau\",3)\n"
                                 "(3,\"tau\",4)\n"
                                 "(4,\"tau\",5)\n"
                                 "(5,\"tau\",6)\n"
                                 "(6,\"tau\",7)\n"
                                 "(7,\"o.done\",8)\n"
                                 "(8,\"o.return\",0)\n";
    test::TempDir dir;
    const auto loaded = load_text(dir, text, "Top");
    ASSERT_TRUE(loaded->selection.has_value());
    for (std::uint64_t workers : {1, 2, 8}) {
        lib::Result<search::SearchLts> got = compose_model(*loaded, workers, true);
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_EQ(lts::aut_text(*got, lts::AutLabels::as_generated), expected) << workers;
    }
    const std::optional<lts::Lts> want = lts::read_aut(expected);
    ASSERT_TRUE(want.has_value());
    ComposerSwitches minimise;
    minimise.branch_min = true;
    for (const auto& [compress, switches] :
         {std::pair{false, ComposerSwitches{}}, std::pair{true, minimise}}) {
        lib::Result<search::SearchLts> got = compose_model(*loaded, 2, compress, switches);
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_TRUE(bisimilar(*got, *want, ltskit::Equivalence::branching))
            << lts::aut_text(*got, lts::AutLabels::as_generated);
    }
}

// Generated trees of two to six leaves, nested systems, components without behaviour and
// environment ports: the same bytes at every worker count, compression sound (no generated model
// has deferred blocks), the minimisation branching bisimilar. Systems the composer refuses (a
// leaf bail, a verdict it cannot compose) must be refused alike at every worker count.
TEST(Composer, GeneratedTreesAtEveryWorkerCount) {
    corvane::test::TempDir dir;
    std::size_t composed = 0;
    for (std::uint64_t seed = 0; seed < 48; ++seed) {
        const testing::RandomSystem r = testing::random_system(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + r.text);
        const auto tree = load_text(dir, r.text, r.model);
        ASSERT_TRUE(tree->selection.has_value());
        lib::Result<search::SearchLts> one = compose_model(*tree, 1, true);
        for (std::uint64_t workers : {2, 8}) {
            lib::Result<search::SearchLts> more = compose_model(*tree, workers, true);
            ASSERT_EQ(more.ok(), one.ok()) << workers;
            if (one.ok())
                EXPECT_EQ(lts::aut_text(*more, lts::AutLabels::as_generated),
                          lts::aut_text(*one, lts::AutLabels::as_generated))
                    << workers;
            else
                EXPECT_EQ(more.error().message, one.error().message);
        }
        lib::Result<search::SearchLts> plain = compose_model(*tree, 2, false);
        ASSERT_EQ(plain.ok(), one.ok());
        if (!one.ok())
            continue;
        ++composed;
        EXPECT_TRUE(bisimilar(*one, *plain, ltskit::Equivalence::strong));
        ComposerSwitches minimise;
        minimise.branch_min = true;
        lib::Result<search::SearchLts> min = compose_model(*tree, 2, true, minimise);
        ASSERT_TRUE(min.ok());
        EXPECT_LE(min->num_states, one->num_states);
        EXPECT_TRUE(bisimilar(*one, *min, ltskit::Equivalence::branching));
    }
    // Refusals may occur, but most generated systems compose.
    EXPECT_GE(composed, 40u);
}

} // namespace
} // namespace corvane::compose
