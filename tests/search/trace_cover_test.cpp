#include "search/trace_cover.h"

#include "ltskit/quotient.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

namespace corvane::search {
namespace {

using Trace = std::vector<std::string>;

std::vector<Trace> texts(const TraceList& list) {
    std::vector<Trace> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Trace& trace = out.emplace_back();
        for (std::uint32_t id : list.trace(i))
            trace.push_back(list.labels[id]);
    }
    return out;
}

struct Edge {
    std::string label;
    std::uint64_t source;
    std::uint64_t target;
};

lts::Transitions transitions_of(const std::vector<Edge>& edges) {
    lts::Transitions out;
    for (const Edge& e : edges)
        out.push_back(lts::new_transition(e.source, e.label, e.target));
    return out;
}

// A direct, recursive reading of the cover, on texts: the walk the real one must equal.
std::vector<Trace> reference_cover(const std::vector<Edge>& input, std::string_view default_port,
                                   std::uint64_t initial, std::uint64_t num_states,
                                   const std::vector<bool>& end_states, bool flush, bool illegal,
                                   bool strip, const TraceCoverOptions& options) {
    if (initial >= num_states)
        return {};
    lts::Lts flat;
    flat.initial = initial;
    flat.num_states = num_states;
    for (const Edge& e : input)
        if (e.source < num_states) {
            std::optional<std::string> m =
                cover_label_filter(e.label, default_port, flush, strip);
            flat.transitions.push_back(lts::new_transition(e.source, m ? *m : e.label, e.target));
        }
    std::vector<bool> flags(num_states, false);
    for (std::uint64_t s = 0; s < num_states && s < end_states.size(); ++s)
        flags[s] = end_states[s];
    if (options.reduce) {
        ltskit::FlaggedLts q = ltskit::quotient_with_flags(flat, flags);
        flat = std::move(q.lts);
        flags = std::move(q.flags);
    }
    const std::uint64_t n = flat.num_states;
    using Succ = std::vector<std::pair<std::string, std::uint64_t>>;
    std::vector<Succ> succ(n);
    for (const auto& t : flat.transitions)
        if (t.source < n)
            succ[t.source].push_back({std::string(label_text(t.label)), t.target});
    std::vector<bool> can_illegal(n, false);
    for (std::uint64_t s = 0; s < n; ++s)
        for (const auto& [l, t] : succ[s])
            can_illegal[s] = can_illegal[s] || l == "<illegal>";
    for (std::uint64_t s = 0; s < n; ++s) {
        if (illegal) {
            if (can_illegal[s])
                succ[s] = Succ{{succ[s].front().first, n}};
        } else {
            Succ kept;
            for (const auto& e : succ[s])
                if (!(e.second < n && can_illegal[e.second]))
                    kept.push_back(e);
            succ[s] = kept;
        }
    }
    std::vector<std::vector<std::pair<std::uint64_t, std::string>>> pred(n);
    for (std::uint64_t s = 0; s < n; ++s)
        for (const auto& [l, t] : succ[s])
            if (t < n)
                pred[t].push_back({s, l});
    std::vector<bool> is_end(n, false);
    for (std::uint64_t s = 0; s < n; ++s) {
        if (s >= flags.size() || !flags[s])
            continue;
        bool blocked = false;
        for (const auto& [l, t] : succ[s])
            blocked = blocked || l == "<defer>" || l.starts_with("<defer:") || l == "<ack>";
        is_end[s] = !blocked;
    }
    std::vector<std::optional<std::pair<std::string, std::uint64_t>>> next_step(n);
    std::vector<std::uint64_t> queue;
    for (std::uint64_t s = 0; s < n; ++s)
        if (is_end[s])
            queue.push_back(s);
    for (std::size_t h = 0; h < queue.size(); ++h)
        for (const auto& [x, l] : pred[queue[h]])
            if (!next_step[x]) {
                next_step[x] = {l, queue[h]};
                queue.push_back(x);
            }
    const std::uint64_t max = options.max_traces.value_or(UINT64_MAX);
    const std::set<std::string> verdicts = {"<non-compliance>", "<missing-reply>",
                                            "<second-reply>",   "<invariant>",
                                            "<range-error>",    "<deadlock>",
                                            "<livelock>",       "<queue-full>"};
    std::vector<Trace> traces;
    std::set<std::uint64_t> visited;
    auto extend = [](Trace path, const std::string& l) {
        if (l != "tau" && l != "<ack>")
            path.push_back(l);
        return path;
    };
    std::function<Trace(Trace, std::uint64_t)> close_edge = [&](Trace path, std::uint64_t s) {
        if (s >= n)
            return path;
        std::optional<std::pair<std::string, std::uint64_t>> ill;
        for (const auto& e : succ[s])
            if (e.first == "<illegal>") {
                ill = e;
                break;
            }
        auto step = next_step[s] ? next_step[s] : ill;
        if (!ill && (!step || is_end[s]))
            return path;
        return close_edge(extend(path, step->first), step->second);
    };
    std::function<bool(std::uint64_t, Trace)> walk = [&](std::uint64_t s, Trace path) {
        if (traces.size() >= max || s >= n || visited.count(s))
            return false;
        visited.insert(s);
        bool inv = false;
        for (const auto& e : succ[s])
            inv = inv || e.first == "<invariant>";
        bool took = false;
        for (const auto& [l, t] : succ[s]) {
            if (inv && l != "<invariant>")
                continue;
            if (t == s) {
                // A verdict's self-loop ends the trace with the verdict.
                if (verdicts.count(l)) {
                    took = true;
                    traces.push_back(extend(path, l));
                }
                continue;
            }
            took = true;
            Trace ext = extend(path, l);
            if (!walk(t, ext))
                traces.push_back(t < n ? close_edge(ext, t) : ext);
        }
        return took;
    };
    walk(flat.initial, {});
    std::vector<Trace> out;
    std::set<Trace> seen;
    for (Trace& t : traces)
        if (seen.insert(t).second)
            out.push_back(std::move(t));
    return out;
}

// The mapping onto trace labels, one row per rule (and its near misses).
TEST(TraceCover, LabelMapping) {
    struct Case {
        const char* label;
        bool flush;
        bool strip;
        std::optional<std::string> want; // absent: unchanged
    };
    const std::vector<Case> cases = {
        {"<declarative-illegal>", false, false, "<illegal>"},
        {"<explicit-illegal>", false, false, "<illegal>"},
        {"<explicit-illegal>", true, true, "<illegal>"},
        {"p.<explicit-illegal>", false, false, std::nullopt},
        {"p.<blocking>", false, false, "tau"},
        {"r.qout.e", false, false, "tau"},
        {"inevitable", false, false, "tau"},
        {"optional", false, false, "tau"},
        {"p.optional", false, false, "tau"},
        {"p.inevitable", false, false, "tau"},
        {"p.optionals", false, false, std::nullopt},
        {"x.<state>(1)", false, false, "tau"},
        {"tag(a", false, false, "tau"},
        {"tag)", false, false, "tau"},
        {"tag", false, false, std::nullopt},
        {"r.e.<external>", false, false, "tau"},
        {"p.<flush>", false, false, "tau"},
        {"p.<flush>", true, false, std::nullopt},
        {"<flush>", true, true, std::nullopt},
        {"p.e", false, true, "e"},
        {"p.e.f", false, true, "e.f"},
        {"q.e", false, true, std::nullopt},
        {"p.e", false, false, std::nullopt},
        {"p.optional", false, true, "tau"},
        {"pe", false, true, std::nullopt},
        // A verdict reads as the `.aut` writes it.
        {"<non-compliance-crossport>", false, false, "<non-compliance>"},
        {"<non-compliance>", false, false, std::nullopt},
        {"<range-error>", false, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cover_label_filter(c.label, "p", c.flush, c.strip), c.want) << c.label;
}

// The explicit-stack walk against the recursive reading, on random LTSs with self-loops,
// verdicts, blocked end states, duplicates, limits and both numberings.
TEST(TraceCover, EqualsTheRecursiveReadingOnRandomLtss) {
    const std::vector<std::string> pool = {
        "a",          "b",       "c",           "p.x",         "p.y",     "tau",
        "<illegal>",  "<ack>",   "<invariant>", "<defer>",     "<defer:l>", "p.optional",
        "q.<flush>",  "<flush>", "r.e.<external>", "<declarative-illegal>", "q.z",
        "<explicit-illegal>", "<range-error>", "<second-reply>", "<non-compliance-crossport>",
        "<livelock>"};
    std::mt19937_64 rng(27);
    const std::vector<std::optional<std::uint64_t>> limits = {std::nullopt, 0, 1, 5};
    for (int round = 0; round < 3000; ++round) {
        const std::uint64_t n = rng() % 9;
        std::vector<Edge> edges;
        const std::uint64_t count = n == 0 ? rng() % 2 : rng() % (3 * n + 2);
        for (std::uint64_t i = 0; i < count; ++i) {
            // Now and then a source or target out of range.
            const std::uint64_t s = rng() % 20 == 0 ? n + 1 : (n ? rng() % n : 0);
            const std::uint64_t t = rng() % 15 == 0 ? n + rng() % 2 : (n ? rng() % n : 0);
            edges.push_back({pool[rng() % pool.size()], s, t});
        }
        if (rng() % 4 == 0 && !edges.empty())
            edges.push_back(edges[rng() % edges.size()]);
        std::vector<bool> ends(rng() % (n + 2));
        for (std::size_t i = 0; i < ends.size(); ++i)
            ends[i] = rng() % 3 == 0;
        const std::uint64_t initial = rng() % 15 == 0 ? n : (n ? rng() % n : 0);
        const bool flush = rng() % 2, illegal = rng() % 2, strip = rng() % 2;
        TraceCoverOptions options{rng() % 2 == 0, limits[rng() % limits.size()]};

        CoverInput in{transitions_of(edges), "p", initial, n, ends, flush, illegal, strip};
        EXPECT_EQ(texts(trace_cover(in, options)),
                  reference_cover(edges, "p", initial, n, ends, flush, illegal, strip, options))
            << "round " << round;
    }
}

TEST(TraceCover, EdgeCases) {
    auto cover = [](const std::vector<Edge>& edges, std::uint64_t n, std::vector<bool> ends,
                    bool illegal = false, TraceCoverOptions options = {false, {}}) {
        return texts(trace_cover(
            CoverInput{transitions_of(edges), "p", 0, n, std::move(ends), false, illegal, false},
            options));
    };
    // No states, an initial state without edges.
    EXPECT_TRUE(cover({}, 0, {}).empty());
    EXPECT_TRUE(cover({}, 1, {true}).empty());
    // A self-loop is never part of a trace; tau and <ack> are never recorded.
    EXPECT_EQ(cover({{"a", 0, 0}, {"b", 0, 1}, {"tau", 1, 2}, {"c", 2, 0}}, 3, {}),
              (std::vector<Trace>{{"b", "c"}}));
    // But a verdict's self-loop (a composed system's shape of every verdict) ends its trace with
    // the verdict, as an edge into a state without edges (a component's shape) does: a state
    // that goes on besides ends one trace with the verdict and goes on in others.
    for (const char* verdict : {"<range-error>", "<second-reply>", "<missing-reply>",
                                "<non-compliance>", "<invariant>", "<livelock>"}) {
        EXPECT_EQ(cover({{"a", 0, 1}, {verdict, 1, 1}}, 2, {}),
                  (std::vector<Trace>{{"a", verdict}}))
            << verdict;
        EXPECT_EQ(cover({{"a", 0, 1}, {verdict, 1, 2}}, 3, {}),
                  (std::vector<Trace>{{"a", verdict}}))
            << verdict;
        // (A state with an "<invariant>" edge is left by those alone.)
        const std::vector<Trace> on =
            verdict == std::string_view("<invariant>")
                ? std::vector<Trace>{{"a", verdict}}
                : std::vector<Trace>{{"a", verdict}, {"a", "b"}};
        EXPECT_EQ(cover({{"a", 0, 1}, {verdict, 1, 1}, {"b", 1, 0}}, 2, {}), on) << verdict;
    }
    EXPECT_EQ(cover({{"a", 0, 1}, {"<non-compliance-crossport>", 1, 1}}, 2, {}),
              (std::vector<Trace>{{"a", "<non-compliance>"}}));
    // A completion follows the shortest route to the nearest end state and stops there; an
    // edge pending in an entered state ends a trace of its own.
    EXPECT_EQ(cover({{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}, {"d", 1, 3}, {"e", 3, 1}}, 4,
                    {false, false, false, true}),
              (std::vector<Trace>{{"a", "b", "c", "e", "d"}, {"a", "d"}}));
    // With -i the first edge of a state that can go illegal ends the trace.
    EXPECT_EQ(cover({{"a", 0, 1}, {"<illegal>", 1, 2}, {"b", 1, 0}}, 3, {}, true),
              (std::vector<Trace>{{"a", "<illegal>"}}));
    // Without -i no trace enters it.
    EXPECT_EQ(cover({{"a", 0, 1}, {"<illegal>", 1, 2}, {"b", 0, 2}}, 3, {}, false),
              (std::vector<Trace>{{"b"}}));
    // A call the interface forbids while the component has a handler (its verdict a self-loop
    // after the call) is an illegal call like one the component refuses, both ways.
    for (const char* verdict : {"<explicit-illegal>", "<declarative-illegal>"}) {
        const std::vector<Edge> forbidden = {{"p.a", 0, 1}, {"p.return", 1, 0},
                                             {"p.b", 0, 2}, {verdict, 2, 2}};
        EXPECT_EQ(cover(forbidden, 3, {true}, true),
                  (std::vector<Trace>{{"p.a", "p.return"}, {"p.b", "<illegal>"}}))
            << verdict;
        EXPECT_EQ(cover(forbidden, 3, {true}, false),
                  (std::vector<Trace>{{"p.a", "p.return"}}))
            << verdict;
    }
    // A blocked end state is no end state.
    EXPECT_EQ(cover({{"a", 0, 1}, {"<defer>", 1, 2}, {"b", 2, 3}}, 4, {false, true, false, true}),
              (std::vector<Trace>{{"a", "<defer>", "b"}}));
}

// Deep LTSs need no deep native stack: a walk and a completion along long chains.
TEST(TraceCover, LongChains) {
    struct Case {
        std::uint64_t n;
        bool reduce;
    };
    // The quotient of a chain refines one state per distance; the reduced case stays smaller.
    for (const Case& c : {Case{1'000'000, false}, Case{100'000, true}}) {
        lts::Transitions ts;
        ts.reserve(c.n);
        const lts::Transition a = lts::new_transition(0, "a", 1);
        for (std::uint64_t s = 0; s + 1 < c.n; ++s)
            ts.push_back(lts::Transition{s, s + 1, a.label});
        // Walked to the end of the chain; the edge back to the start ends the one trace, whose
        // completion then follows the route to the end state.
        ts.push_back(lts::Transition{c.n - 1, 0, a.label});
        std::vector<bool> ends(c.n, false);
        ends[c.n / 4] = true;
        TraceList list = trace_cover(
            CoverInput{std::move(ts), "", 0, c.n, ends, false, false, false},
                                     TraceCoverOptions{c.reduce, {}});
        ASSERT_EQ(list.size(), 1u) << c.n;
        EXPECT_EQ(list.trace(0).size(), c.n + c.n / 4) << c.n;
    }
}

} // namespace
} // namespace corvane::search
