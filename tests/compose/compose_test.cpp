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
#include <map>
#include <random>

namespace corvane::compose {
namespace {

struct Loaded {
    load::LoadedModel model;
    std::optional<model::ModelContext> selection;
};

std::unique_ptr<Loaded> load_file(const std::string& path, const std::string& name) {
    auto out = std::make_unique<Loaded>();
    load::LoadOptions options;
    options.model_path = path;
    auto loaded = load::load_model(options);
    if (!loaded) {
        ADD_FAILURE() << loaded.error().message;
        return out;
    }
    out->model = std::move(loaded).value();
    auto selected = model::select_model(out->model, name, path, {});
    if (!selected) {
        ADD_FAILURE() << selected.error().message;
        return out;
    }
    out->selection = std::move(selected).value();
    return out;
}

std::unique_ptr<Loaded> load_text(const corvane::test::TempDir& dir, const std::string& text,
                                  const std::string& name) {
    const std::string path = dir.file(name + ".tvn");
    std::ofstream(path) << text;
    return load_file(path, name);
}

lib::Result<lts::SearchLts> compose_model(const Loaded& l, std::uint64_t workers, bool compress,
                                    ComposerSwitches switches = {}) {
    ComposeOptions options;
    options.workers = workers;
    options.compress_leaves = compress;
    options.switches = switches;
    return compose_system(*l.selection, l.model.file, options);
}

// Whether the initial states of `a` and `b` fall in one block of the bisimulation of their
// disjoint union.
bool bisimilar(const lts::Lts& a, const lts::Lts& b, ltskit::Equivalence equivalence) {
    std::map<std::string, std::uint32_t, std::less<>> labels{{"tau", 0}};
    auto id = [&](lts::LabelId l) {
        return labels
            .try_emplace(std::string(lts::label_text(l)), static_cast<std::uint32_t>(labels.size()))
            .first->second;
    };
    const std::uint64_t n = a.num_states + b.num_states;
    std::vector<std::vector<ltskit::Step>> steps(n);
    for (const lts::Transition& t : a.transitions)
        steps[t.source].push_back({id(t.label), static_cast<std::uint32_t>(t.target)});
    for (const lts::Transition& t : b.transitions)
        steps[a.num_states + t.source].push_back(
            {id(t.label), static_cast<std::uint32_t>(a.num_states + t.target)});
    ltskit::CompactGraph graph;
    for (const auto& s : steps) {
        for (const ltskit::Step& step : s)
            graph.steps.push_back(step);
        graph.offsets.push_back(static_cast<std::uint32_t>(graph.steps.size()));
    }
    const ltskit::Refinement r = ltskit::refine_partition(graph, {}, equivalence, 0u);
    return r.block_of[a.initial] == r.block_of[a.num_states + b.initial];
}

TEST(GenerationEntry, SystemsGoToTheComposerWhateverTheVectorChoice) {
    const auto house = load_file(
        (std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/alarm/house.tvn").string(), "House");
    lts::GenerateOptions options;
    options.vector_generator = true;
    lib::Result<lts::SearchLts> lts =
        generate_model_lts(house->model, *house->selection, options, {});
    ASSERT_TRUE(lts.ok()) << lts.error().message;
    EXPECT_EQ(lts->num_states, 33u);
    // A strategy this build does not have is refused by name.
    ComposerSwitches hier;
    hier.hierarchical = true;
    lib::Result<lts::SearchLts> refused =
        generate_model_lts(house->model, *house->selection, {}, hier);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "the composition strategy selected by CRV_HIER is not available in this build yet");
}

TEST(Composer, ALeafTooLargeCannotBeComposed) {
    corvane::test::TempDir dir;
    const auto over = load_text(dir, testing::counter_system("Over", {{"c", 20001}}), "Over");
    lib::Result<lts::SearchLts> lts = compose_model(*over, 1, true);
    ASSERT_FALSE(lts.ok());
    EXPECT_EQ(lts.error().message, cannot_compose_message);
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
        lib::Result<lts::SearchLts> one = compose_model(*chain, 1, true);
        ASSERT_TRUE(one.ok()) << one.error().message;
        EXPECT_GT(one->num_states, 1u);
        const std::string bytes = lts::aut_text(*one, lts::AutLabels::as_generated);
        // The same chain one level down composes to the same bytes.
        const auto nested = load_text(dir,
                                      text + "component Top {\n  provides IP api;\n  system {\n"
                                             "    Chain chain;\n    api <=> chain.api;\n  }\n}\n",
                                      "Top");
        ASSERT_TRUE(nested->selection.has_value());
        lib::Result<lts::SearchLts> down = compose_model(*nested, 2, true);
        ASSERT_TRUE(down.ok()) << down.error().message;
        EXPECT_EQ(lts::aut_text(*down, lts::AutLabels::as_generated), bytes);
        for (std::uint64_t workers : {2, 8}) {
            lib::Result<lts::SearchLts> more = compose_model(*chain, workers, true);
            ASSERT_TRUE(more.ok());
            EXPECT_EQ(lts::aut_text(*more, lts::AutLabels::as_generated), bytes) << workers;
        }
        // Compressed leaves compose to a strongly bisimilar system.
        lib::Result<lts::SearchLts> plain = compose_model(*chain, 2, false);
        ASSERT_TRUE(plain.ok());
        EXPECT_TRUE(bisimilar(*one, *plain, ltskit::Equivalence::strong));
        // The minimised LTS is branching bisimilar to the one it minimises, and no larger.
        ComposerSwitches minimise;
        minimise.branch_min = true;
        lib::Result<lts::SearchLts> min = compose_model(*chain, 2, true, minimise);
        ASSERT_TRUE(min.ok());
        EXPECT_LE(min->num_states, one->num_states);
        EXPECT_TRUE(bisimilar(*one, *min, ltskit::Equivalence::branching));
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
        lib::Result<lts::SearchLts> one = compose_model(*tree, 1, true);
        for (std::uint64_t workers : {2, 8}) {
            lib::Result<lts::SearchLts> more = compose_model(*tree, workers, true);
            ASSERT_EQ(more.ok(), one.ok()) << workers;
            if (one.ok())
                EXPECT_EQ(lts::aut_text(*more, lts::AutLabels::as_generated),
                          lts::aut_text(*one, lts::AutLabels::as_generated))
                    << workers;
            else
                EXPECT_EQ(more.error().message, one.error().message);
        }
        lib::Result<lts::SearchLts> plain = compose_model(*tree, 2, false);
        ASSERT_EQ(plain.ok(), one.ok());
        if (!one.ok())
            continue;
        ++composed;
        EXPECT_TRUE(bisimilar(*one, *plain, ltskit::Equivalence::strong));
        ComposerSwitches minimise;
        minimise.branch_min = true;
        lib::Result<lts::SearchLts> min = compose_model(*tree, 2, true, minimise);
        ASSERT_TRUE(min.ok());
        EXPECT_LE(min->num_states, one->num_states);
        EXPECT_TRUE(bisimilar(*one, *min, ltskit::Equivalence::branching));
    }
    // Refusals may occur, but most generated systems compose.
    EXPECT_GE(composed, 40u);
}

} // namespace
} // namespace corvane::compose
