// The vector generator on small models: the state cap, the shape of runs spread over states,
// and the switches.
#include "search/vector/vector.h"

#include "lib/env.h"
#include "lib/test_support.h"
#include "load/loader.h"
#include "lts/aut.h"
#include "model/build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

namespace corvane::search {
namespace {

// A counter 0..3 stepped up (wrapping) or reset: four states between runs, each with two calls.
constexpr const char* counter_model = R"(
interface IUp {
  in void up();
  in void reset();
  behaviour {
    on up: {}
    on reset: {}
  }
}
component Counter {
  provides IUp p;
  behaviour {
    subint Value { 0..3 };
    Value v = 0;
    on p.up(): { if (v == 3) v = 0; else v = v + 1; }
    on p.reset(): v = 0;
  }
}
)";

// A call answered with a Boolean the handler chooses, and a call whose handler never replies.
constexpr const char* choice_model = R"(
interface IAsk {
  in bool ask();
  in bool silent();
  behaviour {
    on ask: { reply(true); }
    on ask: { reply(false); }
    on silent: { reply(true); }
  }
}
interface IHelper {
  in bool pick();
  behaviour {
    on pick: { reply(true); }
    on pick: { reply(false); }
  }
}
component Asker {
  provides IAsk p;
  requires IHelper h;
  behaviour {
    on p.ask(): { bool b = h.pick(); reply(b); }
    on p.silent(): {}
  }
}
)";

struct Loaded {
    load::LoadedModel model;
    model::ModelContext selection;
};

Loaded load_text(const std::string& text, const std::string& name) {
    // A folder of this process's own: test programs run in parallel and share model names.
    const test::TempDir dir;
    const std::filesystem::path file = dir.path() / (name + ".tvn");
    test::write_file(file, text);
    load::LoadOptions options;
    options.model_path = file.string();
    lib::Result<load::LoadedModel> model = load::load_model(options);
    EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error().message);
    lib::Result<model::ModelContext> selection =
        model::select_model(*model, name, file.string(), {});
    EXPECT_TRUE(selection.ok()) << (selection.ok() ? "" : selection.error().message);
    return {std::move(*model), std::move(*selection)};
}

SearchLts generate(const Loaded& m, const vector::VectorOptions& options = {}) {
    lib::Result<SearchLts> lts = vector::vector_bfs_generate(m.selection, options, {}, nullptr);
    EXPECT_TRUE(lts.ok()) << (lts.ok() ? "" : lts.error().message);
    return lts.ok() ? std::move(*lts) : SearchLts{};
}

std::string labels_from(const SearchLts& lts, std::uint64_t state) {
    std::string out;
    for (const lts::Transition& t : lts.transitions)
        if (t.source == state)
            out += std::string(out.empty() ? "" : " ") + std::string(label_text(t.label));
    return out;
}

TEST(VectorCap, TextsOfTheCap) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> cap;
    };
    const Row rows[] = {
        {"0", 0},
        {"1", 1},
        {"2", 2},
        {"+7", 7},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"7a", std::nullopt},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt}, // 2^64
    };
    for (const Row& r : rows)
        EXPECT_EQ(lib::parse_env_number(r.text), r.cap) << "\"" << r.text << "\"";
    EXPECT_EQ(vector::unusable_max_states_warning("lots"),
              "warning: CRV_MAX_STATES=lots is not a number; no state cap");
}

// The counter: states between runs v = 0, 1, 2, 3 and one state per started run (two per
// value), numbered breadth-first: 0 (v=0), 1 (up from 0), 2 (reset from 0), 3 (v=1), 4, 5,
// 6 (v=2), 7, 8, 9 (v=3), 10, 11. Every run ends in one step: "p.return" to the next value.
TEST(VectorCap, TheCapStopsBeforeTheStateItWouldExpand) {
    const Loaded m = load_text(counter_model, "Counter");
    struct Row {
        std::optional<std::uint64_t> cap;
        std::uint64_t states, transitions;
        bool stopped;
        std::vector<std::uint64_t> unexplored;
    };
    const Row rows[] = {
        {0, 1, 0, true, {0}},
        {1, 1, 0, true, {0}},
        // The initial state is expanded whole: its two runs are numbered.
        {2, 3, 2, true, {1, 2}},
        // 0 -> 1, 2; 1 -> 3; 2 -> 0; 3 -> 4, 5; 4 -> 6; then seven states stop it at 5.
        {7, 7, 7, true, {5, 6}},
        // Twelve states are numbered once 9 is expanded: 10 and 11 stay unexpanded.
        {12, 12, 14, true, {10, 11}},
        {13, 12, 16, false, {}},
        {std::nullopt, 12, 16, false, {}},
    };
    for (const Row& r : rows) {
        vector::VectorOptions options;
        options.max_states = r.cap;
        const SearchLts lts = generate(m, options);
        const std::string name = r.cap ? std::to_string(*r.cap) : "none";
        EXPECT_EQ(lts.num_states, r.states) << name;
        EXPECT_EQ(lts.transitions.size(), r.transitions) << name;
        EXPECT_EQ(lts.stopped_early, r.stopped) << name;
        EXPECT_EQ(lts.initial, 0u);
        std::vector<std::uint64_t> unexplored(lts.unexplored.begin(), lts.unexplored.end());
        std::sort(unexplored.begin(), unexplored.end());
        EXPECT_EQ(unexplored, r.unexplored) << name;
    }
}

TEST(VectorGenerator, RunsAreSpreadOverStates) {
    const Loaded m = load_text(counter_model, "Counter");
    const SearchLts lts = generate(m);
    EXPECT_EQ(aut_text(lts, lts::AutLabels::verbatim),
              "des (0,16,12)\n"
              "(0,\"p.up\",1)\n(0,\"p.reset\",2)\n(1,\"p.return\",3)\n(2,\"p.return\",0)\n"
              "(3,\"p.up\",4)\n(3,\"p.reset\",5)\n(4,\"p.return\",6)\n(5,\"p.return\",0)\n"
              "(6,\"p.up\",7)\n(6,\"p.reset\",8)\n(7,\"p.return\",9)\n(8,\"p.return\",0)\n"
              "(9,\"p.up\",10)\n(9,\"p.reset\",11)\n(10,\"p.return\",0)\n"
              "(11,\"p.return\",0)\n");
    // The same bytes on every run.
    EXPECT_EQ(aut_text(generate(m), lts::AutLabels::verbatim),
              aut_text(lts, lts::AutLabels::verbatim));
}

// The call on the requires port stops the run at its choice of replies: one state after
// "h.pick", whose two successors commit "h.true" and "h.false" in the interface's order; each
// run then replies what it got. The handler without a reply ends in "<missing-reply>".
TEST(VectorGenerator, AChoiceOfRepliesIsOneTransitionEach) {
    const Loaded m = load_text(choice_model, "Asker");
    const SearchLts lts = generate(m);
    // 0: the calls p.ask (1) and p.silent (2).
    EXPECT_EQ(labels_from(lts, 0), "p.ask p.silent");
    // 1: the run's first step sends h.pick and stops at the choice (3).
    EXPECT_EQ(labels_from(lts, 1), "h.pick");
    // 2: the silent handler ends without a reply.
    EXPECT_EQ(labels_from(lts, 2), "<missing-reply>");
    // 3: one commit per reply, in order.
    EXPECT_EQ(labels_from(lts, 3), "h.true h.false");
}

// A run that finishes with a verdict goes into a sink that has no transitions of its own.
TEST(VectorGenerator, AVerdictEndsInASink) {
    const Loaded m = load_text(choice_model, "Asker");
    const SearchLts lts = generate(m);
    std::uint64_t sink = 0;
    for (const lts::Transition& t : lts.transitions)
        if (t.source == 2)
            sink = t.target;
    ASSERT_NE(sink, 0u);
    EXPECT_EQ(labels_from(lts, sink), "");
}

// Without the illegal section no call the component cannot take now shows up.
TEST(VectorSwitches, TheIllegalSectionCanBeLeftOut) {
    constexpr const char* model = R"(
interface IOnce {
  in void a();
  in void b();
  behaviour {
    on a: {}
    on b: {}
  }
}
component Once {
  provides IOnce p;
  behaviour {
    bool done = false;
    [!done] on p.a(): done = true;
  }
}
)";
    const Loaded m = load_text(model, "Once");
    // p.b is never taken: it leads into a sink that repeats "<declarative-illegal>".
    const SearchLts with = generate(m);
    EXPECT_EQ(labels_from(with, 0), "p.b p.a");
    vector::VectorOptions off;
    off.no_illegal = true;
    const SearchLts without = generate(m, off);
    EXPECT_EQ(labels_from(without, 0), "p.a");
}

} // namespace
} // namespace corvane::search
