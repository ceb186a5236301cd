// The composition strategies on generated call-and-reply systems: each gives the same bytes at
// every worker count; the folding roads give the default road's bytes where they reduce to it;
// and, with the labels they name differently hidden, every road is branching bisimilar to the
// default road.
#include "call_reply_systems.h"
#include "compose/compose.h"
#include "compose_fixture.h"
#include "random_systems.h"
#include "sim/random_models.h"

#include "lts/aut.h"
#include "lts/label_lists.h"
#include "lts/labels.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <thread>

namespace corvane::compose::strategies_agree_test {
namespace {

// Under the sanitizers, fewer seeds of the call-and-reply systems: each costs many times more.
constexpr bool sanitized = CORVANE_SANITIZED != 0;

using testing::call_reply_system;
using testing::CallReplySystem;

struct Road {
    const char* name;
    ComposerSwitches switches;
};

ComposerSwitches probe(std::string text) {
    ComposerSwitches s;
    s.incr_probe = true;
    s.incr_probe_text = std::move(text);
    return s;
}

std::vector<Road> roads(const CallReplySystem& system) {
    ComposerSwitches ltskit, rtc, hier;
    ltskit.ltskit = true;
    rtc.rtc_product = true;
    hier.hierarchical = true;
    std::vector<Road> out = {{"default", {}}, {"rtc-product", rtc}, {"hierarchical", hier}};
    // The ltskit road composes leaves alone, without the calls of components without behaviour.
    if (!system.foreign_caller)
        out.insert(out.begin() + 1, {"ltskit", ltskit});
    // The nested instance's leaves, else the first two leaves.
    const std::vector<std::string>& group =
        system.nested.size() >= 2 ? system.nested : system.leaf_paths;
    out.push_back({"incremental", probe(fmt::format("{}, {}", group[0], group[1]))});
    out.push_back({"incremental of one leaf", probe(system.leaf_paths[0] + ",nothing")});
    return out;
}

// Labels the roads name differently: the internal ones and the ltskit road's binding labels.
bool renamed(std::string_view label) {
    if (label.starts_with("__") || label.starts_with("<handler-entry") ||
        label.starts_with("<queue-dispatch"))
        return true;
    if (label.size() > 1 && label[0] == 'b') {
        const std::size_t dot = label.find('.');
        const std::string_view number = label.substr(1, dot - 1);
        return dot != std::string_view::npos && !number.empty() &&
               number.find_first_not_of("0123456789") == std::string_view::npos;
    }
    return false;
}

lib::Result<search::SearchLts> compose(const testing::Loaded& l, std::uint64_t workers,
                                       bool compress, const ComposerSwitches& switches) {
    ComposeOptions options;
    options.workers = workers;
    options.compress_leaves = compress;
    options.switches = switches;
    return compose_system(*l.selection, l.model.file, options);
}

std::string bytes_of(const lts::Lts& lts) {
    return lts::aut_text(lts, lts::AutLabels::as_generated);
}

// With leaf verdicts too (a range error, a second reply, an illegal action, inside calls or not,
// and a reply a leaf's interface does not allow, which its caller cannot take): every road shows
// each as the default road does, a self-loop on the state the step stops in.
TEST(Strategies, AgreeOnCallAndReplySystems) {
    struct Variant {
        bool verdicts, breaks;
        const char* name;
    };
    const Variant variants[] = {{false, false, ""},
                                {true, false, " with leaf verdicts"},
                                {true, true, " with leaf verdicts and leaves that break IL"}};
    corvane::test::TempDir dir;
    for (const Variant& variant : variants)
    for (std::uint64_t seed = 1; seed <= (sanitized ? 15 : 40); ++seed) {
        const CallReplySystem system = call_reply_system(seed, variant.verdicts, variant.breaks);
        SCOPED_TRACE(fmt::format("seed {}{}\n{}", seed, variant.name, system.text));
        const auto loaded = testing::load_text(dir, system.text, system.model);
        ASSERT_TRUE(loaded->selection.has_value());
        for (const bool compress : {true, false}) {
            SCOPED_TRACE(compress ? "compressed" : "--no-compress");
            std::optional<search::SearchLts> flat;
            for (const Road& road : roads(system)) {
                SCOPED_TRACE(road.name);
                lib::Result<search::SearchLts> one = compose(*loaded, 1, compress, road.switches);
                ASSERT_TRUE(one.ok()) << one.error().message;
                const std::string bytes = bytes_of(*one);
                // (a) the same bytes at every worker count.
                for (const std::uint64_t workers : {2, 8}) {
                    lib::Result<search::SearchLts> more =
                        compose(*loaded, workers, compress, road.switches);
                    ASSERT_TRUE(more.ok()) << more.error().message;
                    EXPECT_EQ(bytes_of(*more), bytes) << workers << " workers";
                }
                const std::string_view name = road.name;
                if (name == "default") {
                    flat = std::move(*one);
                    continue;
                }
                // (b) where a road reduces to the flat product search, its bytes.
                if (name == "incremental of one leaf" ||
                    (name == "hierarchical" && system.nested.size() < 2)) {
                    EXPECT_EQ(bytes, bytes_of(*flat));
                    continue;
                }
                // (c) the same behaviour up to the labels the roads name differently. The
                // ltskit road knows no run-to-completion, but with one outer port and calls
                // alone nothing can interleave, so it must agree too: a reply one end of a
                // binding never gives is blocked, not shown.
                EXPECT_TRUE(
                    testing::bisimilar(*flat, *one, ltskit::Equivalence::branching, renamed))
                    << "default:\n"
                    << bytes_of(*flat) << road.name << ":\n"
                    << bytes;
            }
        }
    }
}

// A bound on one composition, so that a run that hangs fails the test instead of stalling it. Not
// a measurement: every generated system composes in a small fraction of it, and the sanitizers'
// builds get more room.
constexpr auto generated_run_bound = std::chrono::seconds(CORVANE_SANITIZED ? 20 : 1);

// The composition of one road, or its refusal's message; a run over the bound ends the test.
lib::Result<search::SearchLts> bounded_compose(const testing::Loaded& l, std::uint64_t workers,
                                               bool compress, const ComposerSwitches& switches,
                                               const std::string& what) {
    std::packaged_task<lib::Result<search::SearchLts>()> task(
        [&] { return compose(l, workers, compress, switches); });
    std::future<lib::Result<search::SearchLts>> done = task.get_future();
    std::thread run(std::move(task));
    if (done.wait_for(generated_run_bound) != std::future_status::ready) {
        ADD_FAILURE() << what << ": no result within the bound";
        std::fflush(stdout);
        std::abort(); // the run cannot be stopped from outside
    }
    run.join();
    return done.get();
}

struct GeneratedRoad {
    std::string name;
    bool compress = true;
    ComposerSwitches switches;
    bool ltskit = false;
};

// The composition of `road` at one worker; a refusal is a failure, and a disagreement of `seed`.
std::optional<search::SearchLts> road_lts(const testing::Loaded& l, const GeneratedRoad& road,
                                          std::uint64_t seed, std::string& disagreements) {
    lib::Result<search::SearchLts> one =
        bounded_compose(l, 1, road.compress, road.switches, road.name);
    if (one.ok())
        return std::move(*one);
    ADD_FAILURE() << one.error().message;
    disagreements += fmt::format("\n  seed {}: {}: no LTS", seed, road.name);
    return std::nullopt;
}

// Every road of the composer on one generated system. The incremental strategy folds the nested
// system's leaves (else the first two leaves) and, with three leaves or more, all but the first;
// with a talker, also the talker with its caller and the talker with its listener.
std::vector<GeneratedRoad> generated_roads(const testing::RandomSystem& system) {
    ComposerSwitches branch_min, ltskit, rtc, hier;
    branch_min.branch_min = true;
    ltskit.ltskit = true;
    rtc.rtc_product = true;
    hier.hierarchical = true;
    std::vector<GeneratedRoad> out = {{"default", true, {}},
                                      {"--no-compress", false, {}},
                                      {"CRV_BRANCH_MIN", true, branch_min},
                                      {"CRV_LTSKIT", true, ltskit, true},
                                      {"CRV_RTCPROD", true, rtc},
                                      {"CRV_HIER", true, hier},
                                      {"CRV_HIER --no-compress", false, hier}};
    const std::vector<std::string>& paths = system.leaf_paths;
    const std::vector<std::string>& first = system.nested_paths.size() >= 2
                                                ? system.nested_paths
                                                : std::vector<std::string>{paths[0], paths[1]};
    std::string group;
    for (const std::string& path : first)
        group += (group.empty() ? "" : ",") + path;
    out.push_back({"CRV_INCR_PROBE=" + group, true, probe(group)});
    if (paths.size() >= 3) {
        std::string rest;
        for (std::size_t i = 1; i < paths.size(); ++i)
            rest += (rest.empty() ? "" : ",") + paths[i];
        out.push_back({"CRV_INCR_PROBE=" + rest, true, probe(rest)});
        out.push_back({"CRV_INCR_PROBE=" + rest + " --no-compress", false, probe(rest)});
    }
    for (const std::string& other : {system.caller, system.listener})
        if (!system.talker.empty() && !other.empty()) {
            const std::string pair = system.talker + "," + other;
            out.push_back({"CRV_INCR_PROBE=" + pair, true, probe(pair)});
        }
    return out;
}

// Generated systems of the composer's whole range (two to five leaves, calls with void and bool
// replies, out events between leaves, to callers and, from a talker, to a listener that is not
// one, foreign devices with optional and inevitable events, foreign callers, nested systems):
// on every road the same bytes at one, four and eight workers, and every road but ltskit
// branching bisimilar to the default road, every label as it is. The rtc-product road is left
// out where a talker sends inside a call (README, "Limits").
TEST(Strategies, AgreeOnGeneratedSystems) {
    const testing::RandomSystemShape shape{
        .min_leaves = 2, .max_leaves = 5, .foreign_callers = true, .clocks = true};
    testing::RandomSystemShape notes_in_calls = shape;
    notes_in_calls.notes_in_calls = true;
    // One leaf asks a service through an injected port (the strategies that fold binding labels
    // serve only one such port per provider: README, "Limits").
    testing::RandomSystemShape injected = shape;
    injected.injected_users = 1;
    // A talker and its listener, beside notes to callers in calls, in systems of three leaves
    // or more.
    testing::RandomSystemShape taps = notes_in_calls;
    taps.min_leaves = 3;
    taps.taps = true;
    // Calls answered with a note before they return, which some leaves leave out or send twice:
    // their own runs end in their non-compliance, which the caller's interface view cannot take.
    testing::RandomSystemShape promises = shape;
    promises.promises = true;
    corvane::test::TempDir dir;
    std::size_t compared = 0;
    std::string disagreements;
    for (std::uint64_t seed = 0; seed < 60; ++seed) {
        // Of the first 36 seeds, every other one lets a provider send its out event inside a
        // call, to a caller that waits for the reply; the next 12 have talkers, the last 12
        // promised notes.
        const testing::RandomSystem system =
            testing::random_system(seed, seed >= 48      ? promises
                                         : seed >= 36    ? taps
                                         : seed % 3 == 2 ? injected
                                         : seed % 2      ? notes_in_calls
                                                         : shape);
        SCOPED_TRACE(fmt::format("seed {}\n{}", seed, system.text));
        const auto loaded = testing::load_text(dir, system.text, system.model);
        ASSERT_TRUE(loaded->selection.has_value());
        lib::Result<search::SearchLts> flat = bounded_compose(*loaded, 1, true, {}, "default");
        ASSERT_TRUE(flat.ok()) << flat.error().message;
        for (const GeneratedRoad& road : generated_roads(system)) {
            if (road.switches.rtc_product && !system.talker.empty())
                continue;
            SCOPED_TRACE(road.name);
            const std::optional<search::SearchLts> one =
                road_lts(*loaded, road, seed, disagreements);
            if (!one)
                continue;
            for (const std::uint64_t workers : {4, 8}) {
                lib::Result<search::SearchLts> more =
                    bounded_compose(*loaded, workers, road.compress, road.switches, road.name);
                ASSERT_TRUE(more.ok()) << more.error().message;
                EXPECT_EQ(bytes_of(*more), bytes_of(*one)) << workers << " workers";
            }
            ++compared;
            // The ltskit road composes the leaves' own LTSs without run-to-completion, names
            // the events of components without behaviour after the leaf port and shows their
            // "<flush>" steps (README, "Limits"): on this shape, with out events everywhere, it
            // is not meant to agree. Its agreement on calls alone is tested on the call-and-reply
            // systems above.
            if (road.ltskit)
                continue;
            if (testing::bisimilar(*flat, *one, ltskit::Equivalence::branching))
                continue;
            ADD_FAILURE() << "default:\n"
                          << bytes_of(*flat) << road.name << ":\n"
                          << bytes_of(*one);
            disagreements += fmt::format("\n  seed {}: {}", seed, road.name);
        }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(disagreements, "") << "roads that disagree with the default road";
}

// The verdict labels of the states `lts` reaches, as its `.aut` names them.
std::set<std::string> reached_verdicts(const lts::Lts& lts) {
    std::vector<std::vector<const lts::Transition*>> out(lts.num_states);
    for (const lts::Transition& t : lts.transitions)
        if (t.source < lts.num_states)
            out[t.source].push_back(&t);
    std::vector<bool> seen(lts.num_states, false);
    std::vector<std::uint64_t> todo;
    if (lts.initial < lts.num_states) {
        seen[lts.initial] = true;
        todo.push_back(lts.initial);
    }
    std::set<std::string> verdicts;
    while (!todo.empty()) {
        const std::uint64_t s = todo.back();
        todo.pop_back();
        for (const lts::Transition* t : out[s]) {
            if (std::holds_alternative<lts::BasicLabelKind<std::string_view>::Verdict>(
                    lts::label_kind(t->label)))
                if (const auto text = lts::aut_label_text(lts::label_text(t->label)))
                    verdicts.emplace(*text);
            if (t->target < lts.num_states && !seen[t->target]) {
                seen[t->target] = true;
                todo.push_back(t->target);
            }
        }
    }
    return verdicts;
}

std::string listed(const std::set<std::string>& labels) {
    std::string out;
    for (const std::string& l : labels)
        out += (out.empty() ? "" : " ") + l;
    return "{" + out + "}";
}

// Generated systems whose leaves break their interface inside calls and after callbacks by one,
// two or three out events, with queues of one event in every other seed, external child ports
// that the child serves, and calls of a child deferred, in nested systems too: every road
// reaches the default road's verdicts, the first along each step, and every road that follows
// the synchronised step (all but ltskit and rtc-product, which fold the leaves' own LTSs) is
// branching bisimilar to it.
TEST(Strategies, ReachTheSameVerdictsWhereLeavesBreakTheirInterfaces) {
    const testing::RandomSystemShape plain{.min_leaves = 2,
                                           .max_leaves = 4,
                                           .notes_in_calls = true,
                                           .promises = true,
                                           .overshoots = true};
    testing::RandomSystemShape externals = plain;
    externals.externals = true;
    testing::RandomSystemShape defers = plain;
    defers.defers = true;
    testing::RandomSystemShape all = externals;
    all.defers = true;
    const testing::RandomSystemShape* shapes[] = {&plain, &externals, &defers, &all};
    corvane::test::TempDir dir;
    std::size_t compared = 0;
    std::map<std::string, std::size_t> verdicts_seen;
    std::string disagreements;
    for (std::uint64_t seed = 0; seed < (sanitized ? 24 : 64); ++seed) {
        const testing::RandomSystem system = testing::random_system(seed, *shapes[seed % 4]);
        load::ContextSettings settings;
        if (seed % 2)
            settings.queue_size = 1;
        SCOPED_TRACE(fmt::format("seed {}{}\n{}", seed, seed % 2 ? ", -q 1" : "", system.text));
        const auto loaded = testing::load_text(dir, system.text, system.model, settings);
        ASSERT_TRUE(loaded->selection.has_value());
        lib::Result<search::SearchLts> flat = bounded_compose(*loaded, 1, true, {}, "default");
        ASSERT_TRUE(flat.ok()) << flat.error().message;
        const std::set<std::string> expected = reached_verdicts(*flat);
        for (const std::string& v : expected)
            ++verdicts_seen[v];
        for (const GeneratedRoad& road : generated_roads(system)) {
            if (road.name == "default")
                continue;
            SCOPED_TRACE(road.name);
            const std::optional<search::SearchLts> one =
                road_lts(*loaded, road, seed, disagreements);
            if (!one)
                continue;
            ++compared;
            const std::set<std::string> got = reached_verdicts(*one);
            const bool folds_leaves = road.ltskit || road.switches.rtc_product;
            if (got == expected &&
                (folds_leaves || testing::bisimilar(*flat, *one, ltskit::Equivalence::branching)))
                continue;
            ADD_FAILURE() << "default " << listed(expected) << ":\n"
                          << bytes_of(*flat) << road.name << " " << listed(got) << ":\n"
                          << bytes_of(*one);
            disagreements += fmt::format("\n  seed {}: {}", seed, road.name);
        }
    }
    EXPECT_GT(compared, 0u);
    // The shapes reach the verdicts they are made for.
    for (const char* v : {"<non-compliance>", "<queue-full>"})
        EXPECT_GT(verdicts_seen[v], 0u) << v;
    EXPECT_EQ(disagreements, "") << "roads that disagree with the default road";
}

// The replay tests' random systems of two and three leaves (an environment whose inevitable and
// optional events depend on its state, range errors in any leaf, verdicts inside a callee): the
// incremental strategy folding every leaf, and with three leaves each pair, branching bisimilar
// to the default road. Seed 2 of two leaves has a leaf whose environment port offers its
// inevitable event in some states only, behind the internal step the default road shows first:
// the composite once lost those events. A pair one of whose members calls the third leaf while
// that one sends out events back to it during the call (seed 51 of three leaves among them) is
// not folded: the strategy gives the default road's LTS. Seed 205
// of three leaves: the handler of the second event of an environment's `{ x; y; }` puts a counter
// out of its range while an out event of a call waits in the queue; the verdict was dropped and
// the leaf counted on without end, so that no road composed the system.
TEST(Strategies, IncrementalAgreesOnRandomModels) {
    corvane::test::TempDir dir;
    std::size_t compared = 0;
    std::string disagreements;
    for (const std::size_t leaves : {2u, 3u}) {
        std::vector<std::uint64_t> seeds(64);
        std::iota(seeds.begin(), seeds.end(), 0);
        if (leaves == 3)
            seeds.push_back(205);
        for (const std::uint64_t seed : seeds) {
            const sim::testing::RandomModel model = sim::testing::random_model(seed, {leaves});
            SCOPED_TRACE(fmt::format("seed {}, {} leaves\n{}", seed, leaves, model.text));
            const auto loaded = testing::load_text(dir, model.text, model.model);
            ASSERT_TRUE(loaded->selection.has_value());
            lib::Result<search::SearchLts> flat = bounded_compose(*loaded, 1, true, {}, "default");
            ASSERT_TRUE(flat.ok()) << flat.error().message;
            std::vector<std::string> groups = {leaves == 2 ? "x0,x1" : "x0,x1,x2"};
            if (leaves == 3)
                groups.insert(groups.end(), {"x0,x1", "x0,x2", "x1,x2"});
            for (const std::string& group : groups) {
                const std::string name = "CRV_INCR_PROBE=" + group;
                SCOPED_TRACE(name);
                lib::Result<search::SearchLts> one =
                    bounded_compose(*loaded, 1, true, probe(group), name);
                ASSERT_TRUE(one.ok()) << one.error().message;
                ++compared;
                if (testing::bisimilar(*flat, *one, ltskit::Equivalence::branching))
                    continue;
                ADD_FAILURE() << "default:\n" << bytes_of(*flat) << name << ":\n" << bytes_of(*one);
                disagreements += fmt::format("\n  seed {}, {} leaves: {}", seed, leaves, name);
            }
        }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(disagreements, "") << "folds that disagree with the default road";
}

// The same shape with an outer port bound straight to a panel without behaviour, whose interface
// has a state: the default road the same bytes at every worker count, and every road that reads
// the panel's steps (all but ltskit and rtc-product, which compose the leaves alone and say so)
// branching bisimilar to it.
TEST(Strategies, FollowAPassthroughPortOnGeneratedSystems) {
    const testing::RandomSystemShape shape{
        .min_leaves = 2, .max_leaves = 4, .foreign_callers = true, .passthrough = true};
    corvane::test::TempDir dir;
    std::size_t compared = 0;
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        const testing::RandomSystem system = testing::random_system(seed, shape);
        SCOPED_TRACE(fmt::format("seed {}\n{}", seed, system.text));
        ASSERT_EQ(system.passthrough, 1u);
        const auto loaded = testing::load_text(dir, system.text, system.model);
        ASSERT_TRUE(loaded->selection.has_value());
        lib::Result<search::SearchLts> flat = bounded_compose(*loaded, 1, true, {}, "default");
        ASSERT_TRUE(flat.ok()) << flat.error().message;
        for (const std::uint64_t workers : {4, 8}) {
            lib::Result<search::SearchLts> more =
                bounded_compose(*loaded, workers, true, {}, "default");
            ASSERT_TRUE(more.ok()) << more.error().message;
            EXPECT_EQ(bytes_of(*more), bytes_of(*flat)) << workers << " workers";
        }
        for (const GeneratedRoad& road : generated_roads(system)) {
            if (road.ltskit || road.switches.rtc_product || road.name == "default")
                continue;
            SCOPED_TRACE(road.name);
            lib::Result<search::SearchLts> one =
                bounded_compose(*loaded, 1, road.compress, road.switches, road.name);
            ASSERT_TRUE(one.ok()) << one.error().message;
            ++compared;
            EXPECT_TRUE(testing::bisimilar(*flat, *one, ltskit::Equivalence::branching))
                << "default:\n"
                << bytes_of(*flat) << road.name << ":\n"
                << bytes_of(*one);
        }
    }
    EXPECT_GT(compared, 0u);
}

// Three levels of instances, two groups side by side on the upper levels: the rtc-product fold
// runs the groups of a level in parallel and the products inside them on the same pool, the
// hierarchical strategy folds one group after another, each with a product search of its own.
const char* const three_levels = R"(interface IL {
  in void call();
  behaviour { on call: {} }
}
component Fork {
  provides IL api;
  requires IL l;
  requires IL r;
  behaviour { on api.call(): { l.call(); r.call(); } }
}
component Forward {
  provides IL api;
  requires IL next;
  behaviour {
    bool odd = false;
    on api.call(): { if (odd) next.call(); odd = !odd; }
  }
}
component Count {
  provides IL api;
  behaviour {
    subint V { 0..2 };
    V v = 0;
    on api.call(): { if (v == 2) v = 0; else v = v + 1; }
  }
}
component Inner {
  provides IL api;
  system { Forward b; Count c; api <=> b.api; b.next <=> c.api; }
}
component Middle {
  provides IL api;
  system { Forward x; Inner s; api <=> x.api; x.next <=> s.api; }
}
component Side {
  provides IL api;
  system { Fork y; Count z; Count w; api <=> y.api; y.l <=> z.api; y.r <=> w.api; }
}
component Top {
  provides IL api;
  system { Fork n; Middle m1; Side m2; api <=> n.api; n.l <=> m1.api; n.r <=> m2.api; }
}
)";

// Systems whose leaves flush a queue or break their provided interface: the rtc-product fold
// must show what the flat product search shows, silent flushes and the provider's verdict.
struct HandSystem {
    const char* name;
    const char* text;
};

const HandSystem hand_systems[] = {
    {"a provider sends its out event twice in one call", R"(
interface IApi { in void a(); behaviour { on a: {} } }
interface IE {
  in void kick();
  out void ev();
  behaviour { on kick: {} on kick: ev; on optional: ev; }
}
component A {
  provides IApi api;
  requires IE r;
  behaviour { on api.a(): r.kick(); on r.ev(): r.kick(); }
}
component B { provides IE p; behaviour { on p.kick(): { p.ev(); p.ev(); } } }
component Top { provides IApi o; system { A a; B b; o <=> a.api; a.r <=> b.p; } }
)"},
    {"a provider sends an out event its interface allows only on its own", R"(
interface IApi { in void a(); behaviour { on a: {} } }
interface IE { in void kick(); out void ev(); behaviour { on kick: {} on optional: ev; } }
component A { provides IApi api; requires IE r; behaviour { on api.a(): r.kick(); on r.ev(): {} } }
component B { provides IE p; behaviour { on p.kick(): p.ev(); } }
component Top { provides IApi o; system { A a; B b; o <=> a.api; a.r <=> b.p; } }
)"},
    {"a device without behaviour sends events the listener flushes", R"(
interface IApi { in void go(); behaviour { on go: {} } }
interface IEv { in void poke(); out void ev(); behaviour { on poke: {} on optional: ev; } }
component FDev { provides IEv e; }
component Lst {
  provides IApi api;
  requires IEv e;
  behaviour { bool hit = false; on api.go(): e.poke(); on e.ev(): hit = !hit; }
}
component Top { provides IApi api; system { Lst l; FDev f; api <=> l.api; l.e <=> f.e; } }
)"},
};

TEST(Strategies, RtcProductAgreesOnFlushesAndProviderVerdicts) {
    corvane::test::TempDir dir;
    ComposerSwitches rtc;
    rtc.rtc_product = true;
    for (const HandSystem& system : hand_systems) {
        SCOPED_TRACE(system.name);
        const auto loaded = testing::load_text(dir, system.text, "Top");
        ASSERT_TRUE(loaded->selection.has_value());
        for (const bool compress : {true, false}) {
            SCOPED_TRACE(compress ? "compressed" : "--no-compress");
            lib::Result<search::SearchLts> flat = compose(*loaded, 1, compress, {});
            ASSERT_TRUE(flat.ok()) << flat.error().message;
            lib::Result<search::SearchLts> folded = compose(*loaded, 1, compress, rtc);
            ASSERT_TRUE(folded.ok()) << folded.error().message;
            EXPECT_TRUE(testing::bisimilar(*flat, *folded, ltskit::Equivalence::branching, renamed))
                << "default:\n"
                << bytes_of(*flat) << "rtc-product:\n"
                << bytes_of(*folded);
        }
    }
}

TEST(Strategies, NestedFoldsFinishAtEveryWorkerCount) {
    corvane::test::TempDir dir;
    const auto loaded = testing::load_text(dir, three_levels, "Top");
    ASSERT_TRUE(loaded->selection.has_value());
    ComposerSwitches rtc, hier;
    rtc.rtc_product = true;
    hier.hierarchical = true;
    lib::Result<search::SearchLts> flat = compose(*loaded, 2, true, {});
    ASSERT_TRUE(flat.ok()) << flat.error().message;
    for (const auto& switches : {rtc, hier}) {
        // Composites of composites behave as the flat product does.
        lib::Result<search::SearchLts> folded = compose(*loaded, 2, true, switches);
        ASSERT_TRUE(folded.ok()) << folded.error().message;
        EXPECT_TRUE(testing::bisimilar(*flat, *folded, ltskit::Equivalence::branching, renamed))
            << bytes_of(*folded);
        std::optional<std::string> first;
        for (const std::uint64_t workers : {1, 2, 8}) {
            auto run = std::async(std::launch::async, [&] {
                lib::Result<search::SearchLts> lts = compose(*loaded, workers, true, switches);
                return lts.ok() ? bytes_of(*lts) : lts.error().message;
            });
            // A watchdog, not a measurement: a deadlocked fold never returns.
            if (run.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
                ADD_FAILURE() << "no result after five minutes at " << workers << " workers";
                std::abort();
            }
            const std::string bytes = run.get();
            EXPECT_TRUE(bytes.starts_with("des (")) << bytes;
            if (!first)
                first = bytes;
            EXPECT_EQ(bytes, *first) << workers << " workers";
        }
    }
}

// The real `ltscompare` of mCRL2 beside the source tree (as CI lays it out) or on PATH; empty when
// there is none.
std::string real_ltscompare() {
    const std::filesystem::path beside =
        std::filesystem::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "tools" / "mcrl2" / "bin" /
        "ltscompare";
    if (std::filesystem::exists(beside))
        return beside.string();
    if (std::system("command -v ltscompare >/dev/null 2>&1") == 0)
        return "ltscompare";
    return "";
}

// Whether the real tool finds the two `.aut` files branching bisimilar.
bool tool_branching_bisimilar(const std::string& tool, const std::string& a, const std::string& b,
                              const std::string& answer) {
    const std::string command =
        fmt::format("'{}' -ebranching-bisim '{}' '{}' >'{}' 2>/dev/null", tool, a, b, answer);
    if (std::system(command.c_str()) != 0)
        return false;
    std::FILE* f = std::fopen(answer.c_str(), "r");
    if (!f)
        return false;
    char word[8] = {};
    const std::size_t n = std::fread(word, 1, 4, f);
    std::fclose(f);
    return n == 4 && std::string_view(word, 4) == "true";
}

// Where each verdict stands: the shortest path of visible labels ("tau" hidden) to a transition
// of the verdict, the least in label order among the shortest.
std::map<std::string, std::vector<std::string>> verdict_places(const lts::Lts& lts) {
    using Path = std::vector<std::string>;
    std::vector<std::vector<std::pair<std::string, std::uint64_t>>> out(lts.num_states);
    for (const lts::Transition& t : lts.transitions)
        if (t.source < lts.num_states)
            if (const auto text = lts::aut_label_text(lts::label_text(t.label)))
                out[t.source].emplace_back(*text, t.target);
    auto shorter = [](const Path& a, const Path& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    std::vector<std::optional<Path>> best(lts.num_states);
    std::map<std::string, Path> places;
    // Few states: the frontier is searched for its least path each round.
    std::set<std::uint64_t> open;
    if (lts.initial < lts.num_states) {
        best[lts.initial] = Path{};
        open.insert(lts.initial);
    }
    while (!open.empty()) {
        auto at = std::min_element(open.begin(), open.end(), [&](std::uint64_t a, std::uint64_t b) {
            return shorter(*best[a], *best[b]);
        });
        const std::uint64_t s = *at;
        open.erase(at);
        for (const auto& [label, target] : out[s]) {
            if (label.starts_with("<")) {
                const auto p = places.find(label);
                if (p == places.end() || shorter(*best[s], p->second))
                    places[label] = *best[s];
            }
            Path next = *best[s];
            if (label != lts::text::tau)
                next.push_back(label);
            if (target < lts.num_states && (!best[target] || shorter(next, *best[target]))) {
                best[target] = std::move(next);
                open.insert(target);
            }
        }
    }
    return places;
}

std::string places_text(const std::map<std::string, std::vector<std::string>>& places) {
    std::string out;
    for (const auto& [verdict, path] : places)
        out += fmt::format("{}: {}\n", verdict, fmt::join(path, " "));
    return out;
}

// The three versions of the pedestrian crossing (its timer a device on the controller's external
// port), where each verdict stands on every road, as worked out by hand (the DERIVATION.md of
// the e2e case `lts/crossing_device_every_road`): after a second push while the timer runs, its
// `start` is illegal; once the timer has timed out, that push restarts it, and it may time out
// again at rest into the queue the first `timeout` still holds.
TEST(Strategies, PutTheCrossingsVerdictsAtOnePlace) {
    const std::string restarted_illegal =
        "<illegal>: crossing.push sut.tmr.timer.start sut.tmr.timer.return crossing.return "
        "crossing.push sut.tmr.timer.start\n";
    const std::string restarted_full =
        "<queue-full>: crossing.push sut.tmr.timer.start sut.tmr.timer.return crossing.return "
        "crossing.push sut.tmr.timer.start sut.tmr.timer.return crossing.return\n";
    const struct {
        const char* file;
        std::string places;
    } versions[] = {
        {"examples/crossing/crossing.tvn", ""},
        {"tests/e2e/cases/lts/crossing_device_every_road/restarted.tvn",
         restarted_illegal + restarted_full},
        {"tests/e2e/cases/lts/crossing_device_every_road/nowalk.tvn", ""},
    };
    corvane::test::TempDir dir;
    for (const auto& version : versions) {
        SCOPED_TRACE(version.file);
        std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / version.file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        const auto loaded = testing::load_text(dir, text, "Crossing");
        ASSERT_TRUE(loaded->selection.has_value());
        testing::RandomSystem system;
        system.leaf_paths = {"controller", "driver"};
        for (const GeneratedRoad& road : generated_roads(system)) {
            if (road.ltskit) // it names the device's events after the instance alone
                continue;
            SCOPED_TRACE(road.name);
            lib::Result<search::SearchLts> lts =
                bounded_compose(*loaded, 1, road.compress, road.switches, road.name);
            ASSERT_TRUE(lts.ok()) << lts.error().message;
            EXPECT_EQ(places_text(verdict_places(*lts)), version.places);
        }
    }
}

// Generated systems whose child ports, some external, are bound to leaves and to components
// without behaviour that send their notes whenever their interface allows: every road but
// ltskit has each verdict at the place the rtc-product road has it, and, where the real
// `ltscompare` is at hand, is branching bisimilar to it.
TEST(Strategies, AgreeWithTheRtcProductOnDevicesAtExternalPorts) {
    testing::RandomSystemShape shape{.min_leaves = 2, .max_leaves = 4};
    shape.externals = true;
    shape.devices = true;
    const std::string tool = real_ltscompare();
    corvane::test::TempDir dir;
    std::size_t systems = 0, devices = 0, compared = 0, bisimilar = 0;
    std::string disagreements;
    for (std::uint64_t seed = 0; seed < (sanitized ? 20 : 80); ++seed) {
        const testing::RandomSystem system = testing::random_system(seed, shape);
        SCOPED_TRACE(fmt::format("seed {}\n{}", seed, system.text));
        const auto loaded = testing::load_text(dir, system.text, system.model);
        ASSERT_TRUE(loaded->selection.has_value());
        ComposerSwitches rtc;
        rtc.rtc_product = true;
        lib::Result<search::SearchLts> reference =
            bounded_compose(*loaded, 1, true, rtc, "CRV_RTCPROD");
        ASSERT_TRUE(reference.ok()) << reference.error().message;
        ++systems;
        if (system.text.find("requires external") != std::string::npos)
            ++devices;
        const std::string places = places_text(verdict_places(*reference));
        const std::string reference_aut = dir.file(fmt::format("rtc{}.aut", seed));
        test::write_file(reference_aut, bytes_of(*reference));
        for (const GeneratedRoad& road : generated_roads(system)) {
            if (road.ltskit || road.switches.rtc_product)
                continue;
            SCOPED_TRACE(road.name);
            const std::optional<search::SearchLts> one =
                road_lts(*loaded, road, seed, disagreements);
            if (!one)
                continue;
            ++compared;
            if (places_text(verdict_places(*one)) != places) {
                ADD_FAILURE() << "verdict places: rtc-product:\n"
                              << places << road.name << ":\n"
                              << places_text(verdict_places(*one));
                disagreements += fmt::format("\n  seed {}: {}: verdict places", seed, road.name);
            }
            if (tool.empty())
                continue;
            const std::string aut = dir.file(fmt::format("road{}.aut", seed));
            test::write_file(aut, bytes_of(*one));
            if (tool_branching_bisimilar(tool, aut, reference_aut, dir.file("answer"))) {
                ++bisimilar;
                continue;
            }
            ADD_FAILURE() << "not branching bisimilar: rtc-product:\n"
                          << bytes_of(*reference) << road.name << ":\n"
                          << bytes_of(*one);
            disagreements += fmt::format("\n  seed {}: {}: not branching bisimilar", seed, road.name);
        }
    }
    std::printf("%zu systems (%zu with external ports), %zu road LTSs compared, %zu found "
                "branching bisimilar by ltscompare%s\n",
                systems, devices, compared, bisimilar,
                tool.empty() ? " (skipped: no ltscompare beside the source tree or on PATH)" : "");
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(disagreements, "") << "roads that disagree with the rtc-product road";
    if (tool.empty())
        GTEST_SKIP() << "bisimilarity not checked: no ltscompare at ../shared/tools/mcrl2/bin "
                        "beside the source tree, nor on PATH";
}

} // namespace
} // namespace corvane::compose::strategies_agree_test
