// The refinement engine against the reference signature refinement (in every mode, from one
// block and from random start partitions), the quotients and minimisation built on it, the
// canonical numbering and transition orders pinned by small goldens, and the edge cases.
#include "lts_text.h"
#include "ltskit/detail/dedupe.h"
#include "ltskit/detail/sort_keys.h"
#include "ltskit/minimise.h"
#include "ltskit/quotient.h"
#include "random_lts.h"
#include "reference.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <map>
#include <random>
#include <set>

namespace corvane::ltskit {
namespace {

using test::aut;
using test::edge;
using test::lts_of;
using test::random_lts;
using test::random_partition;
using test::reference_quotient;

lts::Lts minimised(const lts::Lts& lts, bool branching) {
    return minimise(lts, branching ? Equivalence::branching : Equivalence::strong);
}

// The engine's graph of numbered edges: rows in edge order.
CompactGraph graph_of(std::uint64_t n, const std::vector<test::Edge>& edges) {
    std::vector<std::vector<Step>> rows(n);
    for (const test::Edge& e : edges)
        rows[e.source].push_back({e.label, static_cast<std::uint32_t>(e.target)});
    CompactGraph g;
    for (const std::vector<Step>& row : rows) {
        g.steps.insert(g.steps.end(), row.begin(), row.end());
        g.offsets.push_back(static_cast<std::uint32_t>(g.steps.size()));
    }
    return g;
}

void expect_same_as_reference(const lts::Lts& lts, std::mt19937_64& rng) {
    const std::uint64_t n = lts.num_states;
    const test::NumberedEdges numbered = test::numbered_edges(lts);
    const CompactGraph graph = graph_of(n, numbered.edges);
    for (const bool with_start : {false, true}) {
        const Partition start = with_start ? random_partition(rng, n) : Partition(n, 0);
        for (const Equivalence e :
             {Equivalence::strong, Equivalence::counting, Equivalence::branching}) {
            const Refinement r = refine_partition(graph, start, e, numbered.tau);
            ASSERT_EQ(std::vector<std::uint64_t>(r.block_of.begin(), r.block_of.end()),
                      test::reference_partition(n, numbered.edges, start, e, numbered.tau))
                << "equivalence=" << static_cast<int>(e) << " start=" << with_start << "\n"
                << aut(lts);
            // The variant that frees the graph gives the same blocks, and the graph back with
            // every state's steps as (label, target block) in order, but for tau steps inside a
            // block that may be gone.
            CompactGraph taken = graph;
            const Refinement t = refine_partition_taking(taken, start, e, numbered.tau);
            ASSERT_EQ(t.block_of, r.block_of);
            ASSERT_EQ(taken.num_states(), graph.num_states());
            for (std::uint32_t s = 0; s < graph.num_states(); ++s) {
                auto row = [&](const CompactGraph& g, bool drop_inert) {
                    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
                    for (const Step& step : g.steps_of(s))
                        if (!(drop_inert && numbered.tau && step.label == *numbered.tau &&
                              r.block_of[step.target] == r.block_of[s]))
                            out.emplace_back(step.label, r.block_of[step.target]);
                    return out;
                };
                const bool may_drop = e == Equivalence::branching;
                ASSERT_EQ(row(taken, may_drop), row(graph, may_drop)) << "state " << s;
                if (!may_drop || !numbered.tau) {
                    ASSERT_EQ(row(taken, false), row(graph, false)) << "state " << s;
                }
            }
        }
        for (const bool follow_tau : {false, true}) {
            const Quotient got = lts_quotient(lts, follow_tau, start);
            const Quotient want = reference_quotient(lts, follow_tau, start);
            ASSERT_EQ(got.block_of, want.block_of)
                << "follow_tau=" << follow_tau << " start=" << with_start << "\n"
                << aut(lts);
            ASSERT_EQ(got.lts, want.lts) << aut(lts);
        }
    }
    for (const bool branching : {false, true})
        ASSERT_EQ(minimised(lts, branching), test::reference_minimised(lts, branching)) << aut(lts);
}

// `count` graphs from `make`, each against the reference; stops at the first difference.
template <class Make> void check_graphs(std::uint64_t seed, int count, Make make) {
    std::mt19937_64 rng(seed);
    for (int i = 0; i < count && !testing::Test::HasFatalFailure(); ++i) {
        SCOPED_TRACE(i);
        expect_same_as_reference(make(rng), rng);
    }
}

TEST(QuotientDifferential, SmallRandomGraphs) {
    check_graphs(0x5eed0001, 4000, [](std::mt19937_64& rng) { return random_lts(rng, 12); });
}

TEST(QuotientDifferential, MediumRandomGraphs) {
    check_graphs(0x5eed0002, 300, [](std::mt19937_64& rng) { return random_lts(rng, 200); });
}

// Label ids so far apart that a pair no longer fits a 32-bit word (label ids times states beyond
// 2^32): the wide words give the reference's partition in every mode, as the narrow ones do on the
// same graph with dense ids.
TEST(QuotientDifferential, SparseLabelIdsTakeWideWords) {
    std::mt19937_64 rng(0x5eed0005);
    constexpr std::uint32_t spread = std::uint32_t{1} << 29;
    for (int i = 0; i < 300 && !testing::Test::HasFatalFailure(); ++i) {
        SCOPED_TRACE(i);
        const lts::Lts lts = random_lts(rng, 40);
        const std::uint64_t n = lts.num_states;
        test::NumberedEdges numbered = test::numbered_edges(lts);
        const Partition start = i % 2 ? random_partition(rng, n) : Partition(n, 0);
        const CompactGraph dense = graph_of(n, numbered.edges);
        for (test::Edge& e : numbered.edges)
            e.label = e.label * spread + 1;
        const std::optional<std::uint32_t> sparse_tau =
            numbered.tau ? std::optional<std::uint32_t>(*numbered.tau * spread + 1) : std::nullopt;
        const CompactGraph sparse = graph_of(n, numbered.edges);
        for (const Equivalence e :
             {Equivalence::strong, Equivalence::counting, Equivalence::branching}) {
            const Refinement wide = refine_partition(sparse, start, e, sparse_tau);
            const Refinement narrow = refine_partition(dense, start, e, numbered.tau);
            const std::vector<std::uint64_t> got(wide.block_of.begin(), wide.block_of.end());
            ASSERT_EQ(got, std::vector<std::uint64_t>(narrow.block_of.begin(),
                                                      narrow.block_of.end()));
            ASSERT_EQ(got, test::reference_partition(n, numbered.edges, start, e, sparse_tau))
                << "equivalence=" << static_cast<int>(e) << "\n"
                << aut(lts);
        }
    }
}

// Few labels and many tau steps: deep refinement with long inert paths.
TEST(QuotientDifferential, TauHeavyChainsAndLadders) {
    check_graphs(0x5eed0003, 200, [](std::mt19937_64& rng) {
        const std::uint64_t n = 20 + rng() % 150;
        lts::Lts lts{{}, 0, n};
        for (std::uint64_t s = 0; s + 1 < n; ++s) {
            lts.transitions.push_back(edge({rng() % 4 == 0 ? "a" : "tau", s, s + 1}));
            if (rng() % 6 == 0)
                lts.transitions.push_back(edge({rng() % 2 ? "tau" : "b", s + 1, rng() % (s + 1)}));
            if (rng() % 9 == 0)
                lts.transitions.push_back(edge({"c", s, rng() % n}));
        }
        return lts;
    });
}

// Thousands of states: the signature step runs in parallel tasks, in branching mode level by
// level along the inert tau paths. The result is the same with one worker and with four, and the
// same as the reference's.
TEST(QuotientDifferential, LargeGraphsSameForEveryWorkerCount) {
    std::mt19937_64 rng(0x5eed0004);
    std::vector<lts::Lts> graphs;
    {
        const std::uint64_t n = 30000;
        lts::Lts lts{{}, 0, n};
        const char* labels[] = {"tau", "a", "b", "tau", "c", "a"};
        for (std::uint64_t s = 0; s < n; ++s) {
            lts.transitions.push_back(edge({labels[rng() % 6], s, (s * 7 + 1) % n}));
            if (s % 3 != 0)
                lts.transitions.push_back(edge({s % 5 == 0 ? "tau" : "b", s, rng() % n}));
            if (s % 4 == 0)
                lts.transitions.push_back(edge({"tau", s, s + 1 < n ? s + 1 : 0}));
        }
        graphs.push_back(std::move(lts));
    }
    {
        // Short tau chains, a level of over ten thousand states each; the visible steps come
        // from a small set, so that many chains merge, some only after several rounds.
        const std::uint64_t chains = 12000;
        const std::uint64_t length = 4;
        lts::Lts lts{{}, 0, chains * length};
        for (std::uint64_t c = 0; c < chains; ++c)
            for (std::uint64_t i = 0; i < length; ++i) {
                const std::uint64_t s = c * length + i;
                if (i + 1 < length)
                    lts.transitions.push_back(edge({"tau", s, s + 1}));
                if (rng() % 3 == 0)
                    lts.transitions.push_back(
                        edge({rng() % 2 ? "a" : "b", s, (rng() % 8) * length}));
            }
        graphs.push_back(std::move(lts));
    }
    for (const lts::Lts& lts : graphs) {
        // Counting refinement has no quotient of its own: the engine itself (which signs
        // states alike in every mode; the small graphs hold it against the reference).
        const test::NumberedEdges numbered = test::numbered_edges(lts);
        const CompactGraph graph = graph_of(lts.num_states, numbered.edges);
        Refinement one, four;
        tbb::task_arena(1).execute(
            [&] { one = refine_partition(graph, {}, Equivalence::counting, std::nullopt); });
        tbb::task_arena(4).execute(
            [&] { four = refine_partition(graph, {}, Equivalence::counting, std::nullopt); });
        EXPECT_EQ(one.block_of, four.block_of);
        EXPECT_EQ(one.num_blocks, four.num_blocks);
    }
    for (const lts::Lts& lts : graphs)
        for (const bool follow_tau : {false, true}) {
            const Partition start(lts.num_states, 0);
            Quotient one, four;
            tbb::task_arena(1).execute([&] { one = lts_quotient(lts, follow_tau, start); });
            tbb::task_arena(4).execute([&] { four = lts_quotient(lts, follow_tau, start); });
            EXPECT_EQ(one.block_of, four.block_of);
            EXPECT_EQ(one.lts, four.lts);
            const Quotient want = reference_quotient(lts, follow_tau, start);
            EXPECT_EQ(four.block_of, want.block_of);
            EXPECT_EQ(four.lts, want.lts);
        }
}

// A nested parallel call runs on the caller's arena without deadlock.
TEST(QuotientDifferential, NestedInsideParallelWork) {
    std::mt19937_64 rng(0x5eed0005);
    std::vector<lts::Lts> inputs;
    for (int i = 0; i < 8; ++i) {
        lts::Lts lts{{}, 0, 20000};
        for (std::uint64_t s = 0; s < lts.num_states; ++s)
            lts.transitions.push_back(edge({rng() % 3 ? "tau" : "a", s, rng() % lts.num_states}));
        inputs.push_back(std::move(lts));
    }
    std::vector<lts::Lts> results(inputs.size());
    tbb::task_arena(4).execute([&] {
        tbb::parallel_for(std::size_t{0}, inputs.size(),
                          [&](std::size_t i) { results[i] = quotient_single_block(inputs[i]); });
    });
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(results[i], quotient_single_block(inputs[i]));
}

// ---- long chains: known answers, and no quadratic closure work

TEST(QuotientChains, LongTauChainCollapsesToOneStep) {
    const std::uint64_t n = 200000;
    lts::Lts lts{{}, 0, n + 1};
    for (std::uint64_t s = 0; s < n; ++s)
        lts.transitions.push_back(edge({s + 1 < n ? "tau" : "a", s, s + 1}));
    const lts::Lts q = quotient_single_block(lts);
    EXPECT_EQ(aut(q), "des (0,1,2)\n(0,\"a\",1)\n");
    // As a strong quotient every state of the chain stays apart.
    EXPECT_EQ(lts_quotient(lts, false, Partition(n + 1, 0)).lts.num_states, n + 1);
}

TEST(QuotientChains, TauChainWithSideStepsKeepsEveryOtherState) {
    // s0 -tau-> s1 -tau-> ... with an "a" step to the sink from every even state: the even
    // states lose it after one tau step, so they stay apart from their odd successors, and
    // no two positions of the chain merge either.
    const std::uint64_t n = 2001;
    lts::Lts lts{{}, 0, n + 1};
    for (std::uint64_t s = 0; s + 1 < n; ++s) {
        lts.transitions.push_back(edge({"tau", s, s + 1}));
        if (s % 2 == 0)
            lts.transitions.push_back(edge({"a", s, n}));
    }
    const Quotient q = lts_quotient(lts, true, Partition(n + 1, 0));
    const Quotient want = reference_quotient(lts, true, Partition(n + 1, 0));
    EXPECT_EQ(q.block_of, want.block_of);
    EXPECT_EQ(q.lts, want.lts);
}

TEST(QuotientChains, TauCycleInsideAndAcrossStartBlocks) {
    // 0 -tau-> 1 -tau-> 2 -tau-> 0, 2 -a-> 3. One start block: the cycle is one state.
    const lts::Lts lts = lts_of(0, 4, {{"tau", 0, 1}, {"tau", 1, 2}, {"tau", 2, 0}, {"a", 2, 3}});
    EXPECT_EQ(aut(quotient_single_block(lts)), "des (0,1,2)\n(0,\"a\",1)\n");
    // State 1 flagged apart: the cycle crosses blocks, and 0 (tau into the flagged block only)
    // and 2 (which also offers "a") no longer match.
    const FlaggedLts f = quotient_with_flags(lts, {false, true, false, false});
    EXPECT_EQ(aut(f.lts), "des (0,4,4)\n(0,\"tau\",1)\n(1,\"tau\",2)\n(2,\"tau\",0)\n"
                          "(2,\"a\",3)\n");
    EXPECT_EQ(f.flags, (std::vector<bool>{false, true, false, false}));
}

// ---- goldens for numbering and transition order

TEST(RefineGoldens, CountingSeparatesMultiplicities) {
    // 0 -a-> 2, 0 -a-> 3; 1 -a-> 2; 2 and 3 alike. Strong merges 0 and 1; counting keeps them
    // apart, as 0 has two "a" steps into the block of 2 and 3 where 1 has one. Block numbers
    // follow the smallest state of each block.
    const lts::Lts lts = lts_of(0, 4, {{"a", 0, 2}, {"a", 0, 3}, {"a", 1, 2}});
    const test::NumberedEdges numbered = test::numbered_edges(lts);
    const CompactGraph graph = graph_of(4, numbered.edges);
    const auto blocks = [&](Equivalence e, std::vector<std::uint64_t> start) {
        const Refinement r = refine_partition(graph, start, e, numbered.tau);
        return std::vector<std::uint32_t>(r.block_of.begin(), r.block_of.end());
    };
    EXPECT_EQ(blocks(Equivalence::strong, {}), (std::vector<std::uint32_t>{0, 0, 1, 1}));
    EXPECT_EQ(blocks(Equivalence::counting, {}), (std::vector<std::uint32_t>{0, 1, 2, 2}));
    // A start partition that separates 2 from 3 makes 0's two steps differ: strong keeps 0 and
    // 1 apart too.
    EXPECT_EQ(blocks(Equivalence::strong, {5, 5, 5, 6}), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(QuotientGoldens, StatesNumberedByTheirSmallestMember) {
    // 0 and 2 merge, 1 stays alone: 0's block is state 0, 1's block state 1, 3's state 2.
    const lts::Lts lts = lts_of(1, 4, {{"a", 2, 3}, {"b", 1, 3}, {"a", 0, 3}});
    const Quotient q = lts_quotient(lts, false, Partition(4, 0));
    EXPECT_EQ(q.block_of, (std::vector<std::uint64_t>{0, 1, 0, 2}));
    // Built state by state: state 0's "a" step first, although it stands last in the input.
    EXPECT_EQ(aut(q.lts), "des (1,2,3)\n(0,\"a\",2)\n(1,\"b\",2)\n");
}

TEST(QuotientGoldens, StartPartitionNumbersNeedNotBeDense) {
    const lts::Lts lts = lts_of(0, 3, {{"a", 0, 2}, {"a", 1, 2}});
    EXPECT_EQ(lts_quotient(lts, false, {99, UINT64_MAX, 99}).block_of,
              (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(lts_quotient(lts, false, {5, 5, 5}).block_of, (std::vector<std::uint64_t>{0, 0, 1}));
}

// ---- edge cases

struct EdgeCase {
    const char* name;
    lts::Lts input;
    bool follow_tau;
    const char* expected;
};

TEST(QuotientEdgeCases, Table) {
    const EdgeCase cases[] = {
        {"one state: tau loops vanish with follow_tau",
         lts_of(0, 1, {{"tau", 0, 0}, {"a", 0, 0}, {"tau", 0, 0}}), true,
         "des (0,1,1)\n(0,\"a\",0)\n"},
        {"one state: tau loops stay without",
         lts_of(0, 1, {{"tau", 0, 0}, {"a", 0, 0}, {"tau", 0, 0}}), false,
         "des (0,2,1)\n(0,\"tau\",0)\n(0,\"a\",0)\n"},
        {"equal steps between the same blocks give one transition",
         lts_of(0, 3, {{"x", 0, 1}, {"x", 0, 2}, {"x", 0, 1}}), false,
         "des (0,1,2)\n(0,\"x\",1)\n"},
        {"a tau step into its own block vanishes", lts_of(0, 3, {{"tau", 0, 1}, {"x", 1, 2}}), true,
         "des (0,1,2)\n(0,\"x\",1)\n"},
        {"a tau step between blocks stays", lts_of(0, 3, {{"tau", 0, 1}, {"y", 0, 2}, {"x", 1, 2}}),
         true, "des (0,3,3)\n(0,\"tau\",1)\n(0,\"y\",2)\n(1,\"x\",2)\n"},
        {"a state that only diverges equals a dead state",
         lts_of(0, 3, {{"a", 0, 1}, {"a", 0, 2}, {"tau", 1, 1}}), true,
         "des (0,1,2)\n(0,\"a\",1)\n"},
        {"ends out of range are dropped", lts_of(0, 2, {{"a", 0, 1}, {"b", 2, 0}, {"c", 0, 7}}),
         false, "des (0,1,2)\n(0,\"a\",1)\n"},
        {"the initial block need not be state 0", lts_of(2, 3, {{"a", 0, 1}, {"b", 2, 0}}), false,
         "des (2,2,3)\n(0,\"a\",1)\n(2,\"b\",0)\n"},
    };
    for (const EdgeCase& c : cases) {
        const Quotient q = lts_quotient(c.input, c.follow_tau, Partition(c.input.num_states, 0));
        EXPECT_EQ(aut(q.lts), c.expected) << c.name;
    }
}

TEST(QuotientEdgeCases, NoStatesComesBackUnchanged) {
    const lts::Lts lts = lts_of(3, 0, {{"a", 0, 1}});
    const Quotient q = lts_quotient(lts, true, {});
    EXPECT_EQ(q.lts, lts);
    EXPECT_TRUE(q.block_of.empty());
}

TEST(QuotientEdgeCases, WithoutTauBothModesAgree) {
    std::mt19937_64 rng(0x5eed0006);
    for (int i = 0; i < 200; ++i) {
        lts::Lts lts = random_lts(rng, 15);
        for (lts::Transition& t : lts.transitions)
            if (t.label == lts::known_label::tau)
                t.label = lts::intern_label("t");
        const Partition start(lts.num_states, 0);
        EXPECT_EQ(lts_quotient(lts, true, start).lts, lts_quotient(lts, false, start).lts);
    }
}

TEST(QuotientEdgeCases, FlagsKeepEquivalentStatesApart) {
    // 0 and 1 are equivalent but flagged differently; 2 has no flag entry and counts as false.
    const lts::Lts lts = lts_of(0, 3, {{"a", 0, 2}, {"a", 1, 2}});
    const FlaggedLts f = quotient_with_flags(lts, {true, false});
    EXPECT_EQ(aut(f.lts), "des (0,2,3)\n(0,\"a\",2)\n(1,\"a\",2)\n");
    EXPECT_EQ(f.flags, (std::vector<bool>{true, false, false}));
    // Handed over, the LTS gives the same quotient.
    lts::Lts copy = lts;
    const FlaggedLts owned = quotient_with_flags(std::move(copy), {true, false});
    EXPECT_EQ(owned.lts, f.lts);
    EXPECT_EQ(owned.flags, f.flags);
    const FlaggedLts same = quotient_with_flags(lts, {true, true, true});
    EXPECT_EQ(same.lts.num_states, 2u);
    EXPECT_EQ(same.flags, (std::vector<bool>{true, true}));
}

TEST(QuotientEdgeCases, HandedOverOrFromOneBlockTheQuotientIsTheSame) {
    // No start partition means one start block; an LTS handed over gives what a kept one gives.
    std::mt19937_64 rng(0x5eed0007);
    for (int i = 0; i < 100; ++i) {
        const lts::Lts lts = random_lts(rng, 12);
        for (const bool follow_tau : {false, true}) {
            const Quotient want = lts_quotient(lts, follow_tau, Partition(lts.num_states, 0));
            EXPECT_EQ(lts_quotient(lts, follow_tau, {}).lts, want.lts) << aut(lts);
            lts::Lts copy = lts;
            const Quotient handed = lts_quotient(std::move(copy), follow_tau, {});
            EXPECT_EQ(handed.lts, want.lts) << aut(lts);
            EXPECT_EQ(handed.block_of, want.block_of) << aut(lts);
        }
    }
}

TEST(QuotientEdgeCases, SignaturesWithEqualHashesStayApart) {
    // State i < 2^17 steps to the sink by "b<k>" for every bit k of i: 2^17 different signatures
    // in one block, more than a 32-bit signature hash keeps apart (some share a hash). Only the
    // sink and state 0, both without steps, are equivalent.
    constexpr std::uint64_t count = std::uint64_t{1} << 17;
    lts::Lts lts{{}, 0, count + 1};
    std::vector<lts::LabelId> bit;
    for (int k = 0; k < 17; ++k)
        bit.push_back(lts::intern_label("b" + std::to_string(k)));
    for (std::uint64_t i = 0; i < count; ++i)
        for (int k = 0; k < 17; ++k)
            if ((i >> k) & 1)
                lts.transitions.push_back({i, count, bit[static_cast<std::size_t>(k)]});
    std::vector<std::uint64_t> want(count + 1);
    for (std::uint64_t i = 0; i < count; ++i)
        want[i] = i;
    want[count] = 0;
    for (const bool follow_tau : {false, true})
        EXPECT_EQ(lts_quotient(lts, follow_tau, {}).block_of, want);
}

TEST(QuotientEdgeCases, StablePartitionIsKept) {
    // Already the coarsest: the start blocks come back, renumbered.
    const lts::Lts lts = lts_of(0, 4, {{"a", 0, 1}, {"a", 2, 3}});
    EXPECT_EQ(lts_quotient(lts, false, {8, 4, 8, 4}).block_of,
              (std::vector<std::uint64_t>{0, 1, 0, 1}));
}

TEST(QuotientEdgeCases, FirstOccurrencesAgreeWithASetOverGroupShapes) {
    // Groups of up to 8 candidates, large groups with few distinct keys, and large groups whose
    // distinct keys outgrow the table several times; some candidates skipped.
    struct Shape {
        std::uint32_t sources;
        std::size_t count;
        std::uint64_t keys;
    };
    const Shape shapes[] = {{1, 0, 1}, {50, 200, 4}, {3, 5000, 5}, {2, 20000, 3000}, {1, 9, 9}};
    std::mt19937_64 rng(61);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.count);
        std::vector<std::uint32_t> source(shape.count);
        std::vector<std::uint64_t> key(shape.count);
        for (std::size_t i = 0; i < shape.count; ++i) {
            source[i] = rng() % 10 == 0 ? detail::skipped_candidate
                                        : static_cast<std::uint32_t>(rng() % shape.sources);
            key[i] = (rng() % shape.keys) * 0x100000001ull;
        }
        const auto first = detail::first_occurrences(
            shape.count, shape.sources, [&](std::size_t i) { return source[i]; },
            [&](std::size_t i) { return key[i]; });
        std::set<std::pair<std::uint32_t, std::uint64_t>> seen;
        for (std::size_t i = 0; i < shape.count; ++i) {
            const bool want =
                source[i] != detail::skipped_candidate && seen.insert({source[i], key[i]}).second;
            ASSERT_EQ(first[i], want ? 1 : 0) << "candidate " << i;
        }
    }
}

TEST(QuotientEdgeCases, SortedKeysAgreeWithTheStandardSort) {
    // Short runs, long runs with random keys, with digits every key shares (few hashes over
    // small state ids), and a run inside a longer list whose ends must stay as they were.
    struct Shape {
        std::size_t size, from, to;
        std::uint64_t mask;
    };
    const Shape shapes[] = {{100, 0, 100, ~0ull},
                            {50000, 0, 50000, ~0ull},
                            {50000, 0, 50000, 0x0000000300000FFFull},
                            {60000, 7000, 55000, 0xFFFF00000000FFFFull},
                            {5000, 0, 5000, 0}};
    std::mt19937_64 rng(62);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.size);
        lib::PooledVector<std::uint64_t> keys(shape.size);
        for (std::uint64_t& k : keys)
            k = rng() & shape.mask;
        std::vector<std::uint64_t> want(keys.begin(), keys.end());
        std::sort(want.begin() + static_cast<std::ptrdiff_t>(shape.from),
                  want.begin() + static_cast<std::ptrdiff_t>(shape.to));
        detail::sort_keys(keys, shape.from, shape.to);
        ASSERT_EQ(std::vector<std::uint64_t>(keys.begin(), keys.end()), want);
    }
}

} // namespace
} // namespace corvane::ltskit
