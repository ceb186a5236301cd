// The livelock search and its witness: the internal-step rule, the order in which cycles are
// found, the witness's prefix, loop and period; a property test against a short recursive
// reference; a chain as long as a large model's on a small stack.
#include "verify/detail/livelock.h"

#include "graph_fixture.h"
#include "verify/checks.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <random>

namespace corvane::verify {
namespace {

using testing::graph_of;
using testing::Labels;

// Four texts are internal whatever the ports. Otherwise the text must start with a listed port's
// name and a dot, and what follows must be neither a commitment nor a marker in angle brackets.
// The function knows nothing of a port's direction, so the caller decides by the list it passes.
TEST(InternalStep, Rules) {
    struct Case {
        const char* label;
        std::vector<std::string> ports;
        bool internal;
    };
    const Case cases[] = {
        {"tau", {}, true},
        {"<flush>", {}, true},
        {"optional", {}, true},
        {"inevitable", {}, true},
        {"r.ev", {}, false}, // no ports: only the fixed four
        {"r.ev", {"r"}, true},
        {"r.return", {"r"}, true},
        {"r.", {"r"}, true},          // the port and "." alone
        {"r.optional", {"r"}, false}, // the port's own commitments
        {"r.inevitable", {"r"}, false},
        {"r.<flush>", {"r"}, false}, // and its markers
        {"r.<external>", {"r"}, false},
        {"rx.ev", {"r"}, false}, // the port name followed by other letters
        {"r", {"r"}, false},
        {"p.ev", {"r"}, false},       // another (provides) port
        {"pq.ev", {"p", "pq"}, true}, // judged by pq: in it p is not followed by "."
        {"<illegal>", {"r"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::internal_step(c.label, c.ports), c.internal) << c.label;
}

// The expected value names the state where the cycle closes and then the cycle's states in the
// order they are walked, starting with that state. The order is compared too, so a rotated cycle
// fails.
TEST(LivelockCycle, Cases) {
    struct Case {
        const char* name;
        std::uint64_t states;
        std::vector<testing::TextEdge> edges;
        std::vector<std::string> ports;
        std::optional<detail::LivelockCycle> cycle;
    };
    // The first case shows that self-loops are looked for before longer cycles: 0 and 1 form a
    // cycle at lower numbers, yet 3 is reported. In the case that closes at 1, the path is 0 1 2 3
    // and the lead-in state 0 is left out.
    const std::vector<Case> cases = {
        {"a self-loop wins over a longer cycle through lower states",
         4,
         {{0, "tau", 1}, {1, "tau", 0}, {3, "tau", 3}},
         {},
         detail::LivelockCycle{3, {3}}},
        {"requires-port call and return",
         3,
         {{0, "p.ev", 1}, {1, "r.ev", 2}, {2, "r.return", 1}},
         {"r"},
         detail::LivelockCycle{1, {1, 2}}},
        {"the same through a provides port",
         3,
         {{0, "p.ev", 1}, {1, "p.ev", 2}, {2, "p.return", 1}},
         {"r"},
         std::nullopt},
        {"through a requires port's commitment",
         2,
         {{0, "r.optional", 1}, {1, "r.ev", 0}},
         {"r"},
         std::nullopt},
        {"the search path is not unwound: the cycle starts where it closes",
         4,
         {{0, "tau", 1}, {1, "tau", 2}, {2, "tau", 3}, {3, "tau", 1}},
         {},
         detail::LivelockCycle{1, {1, 2, 3}}},
        {"internal steps without a cycle",
         3,
         {{0, "tau", 1}, {0, "tau", 2}, {1, "tau", 2}},
         {},
         std::nullopt},
        {"no internal steps", 2, {{0, "a", 1}, {1, "b", 0}}, {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::livelock_cycle(graph_of(c.states, c.edges), c.ports), c.cycle) << c.name;
}

// A witness is the visible trace to one state of the cycle, the marker, and the visible labels
// once around from that state. The state with the shortest prefix is chosen, so the loop need not
// start at the entry.
TEST(LivelockWitness, Cases) {
    struct Case {
        const char* name;
        std::uint64_t states;
        std::vector<testing::TextEdge> edges;
        std::uint64_t entry;
        std::vector<std::uint64_t> cycle;
        Labels witness;
    };
    // In the second case state 1 has the prefix x w and state 2 only y, so the loop is read from 2
    // and gives b a. A shorter period counts only if it divides the loop's length: a b a b shrinks
    // to a b, while a b a has no such period.
    const std::vector<Case> cases = {
        {"of two states with equal prefixes the earlier in the cycle",
         4,
         {{0, "x", 1}, {0, "y", 2}, {1, "a", 2}, {2, "b", 1}},
         1,
         {1, 2},
         {"x", "<loop>", "a", "b"}},
        {"the state with the shorter prefix",
         4,
         {{0, "x", 3}, {3, "w", 1}, {0, "y", 2}, {1, "a", 2}, {2, "b", 1}},
         1,
         {1, 2},
         {"y", "<loop>", "b", "a"}},
        {"a b a b becomes a b",
         5,
         {{0, "a", 1}, {1, "b", 2}, {2, "a", 3}, {3, "b", 0}},
         0,
         {0, 1, 2, 3},
         {"<loop>", "a", "b"}},
        {"a b a stays",
         3,
         {{0, "a", 1}, {1, "b", 2}, {2, "a", 0}},
         0,
         {0, 1, 2},
         {"<loop>", "a", "b", "a"}},
        {"only tau: the prefix and the marker",
         3,
         {{0, "x", 1}, {1, "tau", 2}, {2, "tau", 1}},
         1,
         {1, 2},
         {"x", "<loop>"}},
        {"hidden loop labels are left out, .qout. ones kept",
         3,
         {{0, "x.qout.y", 1}, {1, "h", 2}, {2, "x.qout.z", 1}},
         1,
         {1, 2},
         {"<loop>", "x.qout.z"}},
        {"no states: the entry's prefix", 2, {{0, "x", 1}}, 1, {}, {"x", "<loop>"}},
    };
    const LabelSet hidden{"h"};
    for (const Case& c : cases)
        EXPECT_EQ(detail::livelock_witness(graph_of(c.states, c.edges), c.entry, c.cycle, hidden),
                  c.witness)
            << c.name;
}

TEST(LivelockWitness, PrefixEndingInTheLoopIsCutOnce) {
    // x a b a b a b leads into the cycle 7 -a-> 8 -b-> 7: the prefix loses its last a b once.
    const VerifyGraph g = graph_of(9, {{0, "x", 1},
                                       {1, "a", 2},
                                       {2, "b", 3},
                                       {3, "a", 4},
                                       {4, "b", 5},
                                       {5, "a", 6},
                                       {6, "b", 7},
                                       {7, "a", 8},
                                       {8, "b", 7}});
    // The prefix to 7 has seven labels; its last a b equals the loop and goes, which leaves five.
    // A cut repeated for as long as it matched would leave only x.
    EXPECT_EQ(detail::livelock_witness(g, 7, {7, 8}, {}),
              (Labels{"x", "a", "b", "a", "b", "<loop>", "a", "b"}));
}

// The reference: the search as written, recursive, and the witness read state by state with
// `trace_to_state`.
struct Reference {
    const VerifyGraph& g;
    const std::vector<std::string>& ports;
    // Holds internal steps only, in adjacency order. The order decides which cycle is found first,
    // so it must follow the graph's.
    std::vector<std::vector<std::uint64_t>> succ;
    // 0 means not seen, 1 on the current path, 2 finished without finding a cycle.
    std::vector<int> mark;
    // After a cycle is found the path keeps its states, and `cycle` does not clear it, so one
    // object serves one search.
    std::vector<std::uint64_t> path;

    std::optional<detail::LivelockCycle> cycle() {
        succ.assign(g.num_states, {});
        for (std::uint64_t s = 0; s < g.num_states; ++s)
            for (const GraphEdge& e : g.adjacency(s))
                if (detail::internal_step(lts::label_text(e.label), ports)) {
                    // Returning while the lists are still being built lets the lowest self-loop
                    // win over all longer cycles, and means `visit` never meets a state that is
                    // its own successor.
                    if (e.target == s)
                        return detail::LivelockCycle{s, {s}};
                    succ[s].push_back(e.target);
                }
        mark.assign(g.num_states, 0);
        // Each state not yet seen becomes a start, so cycles that the initial state cannot reach
        // are found as well.
        for (std::uint64_t s = 0; s < g.num_states; ++s)
            if (mark[s] == 0)
                if (auto c = visit(s))
                    return c;
        return std::nullopt;
    }
    std::optional<detail::LivelockCycle> visit(std::uint64_t v) {
        mark[v] = 1;
        path.push_back(v);
        for (std::uint64_t w : succ[v]) {
            if (mark[w] == 0) {
                if (auto c = visit(w))
                    return c;
            } else if (mark[w] == 1) {
                // A state marked 1 is on the path, so the lookup succeeds. The path from there to
                // its end is the cycle: with path 0 1 2 3 and a step back to 1 it is 1 2 3.
                auto at = std::find(path.begin(), path.end(), w);
                return detail::LivelockCycle{w, {at, path.end()}};
            }
        }
        // Reached only when no successor led to a cycle. Mark 2 then lets later visits skip this
        // state, which keeps the search linear in marked states and is sound because nothing below
        // it leads back to the path.
        path.pop_back();
        mark[v] = 2;
        return std::nullopt;
    }
    // Needs at least one state in the cycle, since it indexes the prefixes and takes remainders by
    // the cycle's length. The property test calls it only after a cycle was found.
    Labels witness(const detail::LivelockCycle& c, const LabelSet& hidden) {
        std::size_t best = 0;
        std::vector<Labels> prefixes;
        for (std::uint64_t s : c.states)
            prefixes.push_back(trace_to_state(g, s, hidden));
        // The strict comparison keeps the earlier state when two prefixes are equally long.
        for (std::size_t i = 0; i < prefixes.size(); ++i)
            if (prefixes[i].size() < prefixes[best].size())
                best = i;
        Labels loop;
        for (std::size_t k = 0; k < c.states.size(); ++k) {
            // The walk starts at `best` and wraps around: for the cycle 1 2 with `best` 1 it takes
            // the step 2 to 1 first, then 1 to 2.
            const std::uint64_t a = c.states[(best + k) % c.states.size()];
            const std::uint64_t b = c.states[(best + k + 1) % c.states.size()];
            // Of several edges between the same two states, the first with a visible label is
            // taken. If there is none, the step adds nothing, so the loop may be shorter than the
            // cycle or empty.
            for (const GraphEdge& e : g.adjacency(a))
                if (e.target == b && lts::label_text(e.label) != "tau" &&
                    !hidden.contains(e.label)) {
                    loop.emplace_back(lts::label_text(e.label));
                    break;
                }
        }
        // Periods are tried from the smallest up, so the first that fits is the shortest. For a b
        // a b, 1 fails because b differs from a, and 2 fits.
        for (std::size_t p = 1; p <= loop.size() / 2; ++p) {
            if (loop.size() % p != 0)
                continue;
            bool repeats = true;
            for (std::size_t i = 0; i < loop.size(); ++i)
                repeats = repeats && loop[i] == loop[i % p];
            if (repeats) {
                loop.resize(p);
                break;
            }
        }
        Labels prefix = prefixes[best];
        // The size check comes before the iterator arithmetic, which would otherwise step before
        // the start of a short prefix.
        if (!loop.empty() && prefix.size() >= loop.size() &&
            Labels(prefix.end() - static_cast<std::ptrdiff_t>(loop.size()), prefix.end()) == loop)
            prefix.resize(prefix.size() - loop.size());
        prefix.push_back("<loop>");
        prefix.insert(prefix.end(), loop.begin(), loop.end());
        return prefix;
    }
};

TEST(LivelockProperty, MatchesTheRecursiveReferenceOnRandomGraphs) {
    // The mix reaches each side of the rule: tau and r.x are internal, r.optional is the port's
    // commitment, p.y belongs to another port, and h is hidden in the witness without being
    // internal.
    const std::vector<std::string> labels = {"tau", "a", "b", "r.x", "r.optional", "p.y", "h"};
    const std::vector<std::string> ports = {"r"};
    const LabelSet hidden{"h"};
    // The fixed seed repeats the same graphs on each run, so the round number in a failure is
    // enough to find the graph again.
    std::mt19937_64 rng(31);
    int with_cycle = 0;
    for (int round = 0; round < 2000; ++round) {
        // One to nine states and zero to 3n edges: small enough for the recursion, dense enough
        // for cycles. At least one state is needed because the endpoints are taken modulo n.
        const std::uint64_t n = 1 + rng() % 9;
        const std::size_t m = rng() % (3 * n + 1);
        std::vector<testing::TextEdge> edges;
        for (std::size_t i = 0; i < m; ++i)
            edges.push_back({rng() % n, labels[rng() % labels.size()], rng() % n});
        const VerifyGraph g = graph_of(n, edges);
        Reference ref{g, ports, {}, {}, {}};
        const std::optional<detail::LivelockCycle> expected = ref.cycle();
        const std::optional<detail::LivelockCycle> actual = detail::livelock_cycle(g, ports);
        // The whole cycle must agree, not just its existence; the witness check below relies on
        // this, as both sides read the same states.
        ASSERT_EQ(actual, expected) << "round " << round;
        if (actual) {
            ++with_cycle;
            ASSERT_EQ(detail::livelock_witness(g, actual->entry, actual->states, hidden),
                      ref.witness(*actual, hidden))
                << "round " << round;
        }
    }
    EXPECT_GT(with_cycle, 200); // the rounds exercise the witness, not only the search
}

// Runs `work` on a thread with a 256 KB stack.
void on_small_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // The size has to be set before the thread is created. A failed assertion leaves only this
    // function, so the caller goes on and must check that the work left a result.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    // The lambda captures nothing and so converts to the plain function pointer pthread_create
    // takes; the work travels through the argument instead.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The cast only fits the work into the untyped argument; the lambda turns it back into a const
    // pointer before calling it.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    // Joining before the return keeps `work` and the locals it refers to alive while the thread
    // runs, and makes its results visible to the caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(LivelockDepth, AMillionStateChainOnASmallStack) {
    constexpr std::uint64_t n = 1'000'000;
    // 0 -tau-> 1 -tau-> ... -tau-> n-1, and n-1 -r.x-> 1 closing a cycle of n-1 internal steps
    // deep down the search.
    GraphEdges edges;
    const LabelId tau = lts::intern_label("tau");
    // The last step goes from n-2 to n-1, which gives n-1 tau edges.
    for (std::uint64_t s = 0; s + 1 < n; ++s)
        edges.push_back(GraphEdge{s, s + 1, tau});
    edges.push_back(GraphEdge{n - 1, 1, lts::intern_label("r.x")});
    const VerifyGraph g = graph_from_edges(std::move(edges), n);
    std::optional<detail::LivelockCycle> cycle;
    std::vector<VerifyError> findings;
    // 256 KB for a million states is about a quarter of a byte per state, so one call frame per
    // state cannot fit. The graph is built outside, so only the two searches run on the small
    // stack.
    on_small_stack([&] {
        cycle = detail::livelock_cycle(g, {"r"});
        findings = check_component(g, "M", {"r"}, {});
    });
    ASSERT_TRUE(cycle.has_value());
    EXPECT_EQ(cycle->entry, 1u);
    // The cycle closes at 1, so state 0 is the only one outside it.
    EXPECT_EQ(cycle->states.size(), n - 1);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].err_kind, "livelock");
    // Tau is invisible, so each prefix is empty, and of the 999,999 steps around the loop only r.x
    // remains.
    EXPECT_EQ(findings[0].trace, (Labels{"<loop>", "r.x"}));
}

} // namespace
} // namespace corvane::verify
