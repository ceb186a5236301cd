// Minimisation of protocol automata against a literal reference: the signature fixpoint with
// whole-text signatures, compared on random automata.
#include "model/iface_lts.h"
#include "model/value.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace corvane::model::testing {
namespace {

// Order and repetitions are kept, so emission lists such as x,y and y,x give different signatures.
std::string joined(const TextPool& pool, const std::vector<TextId>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? "," : "") + std::string(pool.text(names[i]));
    return out;
}

// The signature fixpoint exactly as the signatures are written out: per pass, one text per state
// from its previous class, its idleness, its observed values and its transitions (each group
// sorted), classes numbered in order of first appearance, until a pass splits nothing.
std::vector<std::uint32_t> reference_minimise(const TextPool& pool, const InterfaceLts& lts,
                                              const std::vector<TextId>& observed) {
    const std::size_t n = lts.states.size();
    // Besides being the right answer for no states, this return protects max_element below, whose
    // result may not be dereferenced on an empty range.
    if (n == 0)
        return {};
    // All states start in one class, and each pass can only split classes further.
    std::vector<std::uint64_t> block(n, 0);
    std::vector<std::uint64_t> pass(n);
    for (;;) {
        std::map<std::string, std::uint64_t> classes;
        for (std::size_t i = 0; i < n; ++i) {
            const IfaceState& st = lts.states[i];
            // Putting the previous class into the text keeps states apart once they have been
            // separated. Without it a later pass could merge them again and the count of classes
            // would no longer show when to stop.
            std::vector<std::string> parts{fmt::format("c{}", block[i]),
                                           fmt::format("idle{}", st.idle)};
            // Sorting within a group makes the order of transitions irrelevant but keeps
            // duplicates, so a transition held twice differs from one held once. Groups are
            // appended one after another and never mixed.
            auto sorted_into = [&](std::vector<std::string> group) {
                std::sort(group.begin(), group.end());
                parts.insert(parts.end(), group.begin(), group.end());
            };
            // Values count only for observed variables. With none observed, states that differ
            // only in their values can share a class.
            if (!observed.empty()) {
                std::vector<std::string> vars;
                auto values = lts.vars(static_cast<std::uint32_t>(i));
                for (std::size_t v = 0; v < values.size(); ++v)
                    if (std::find(observed.begin(), observed.end(), lts.var_names[v]) !=
                        observed.end())
                        vars.push_back(fmt::format("var:{}={}", pool.text(lts.var_names[v]),
                                                   value_debug_text(pool, values[v])));
                sorted_into(std::move(vars));
            }
            std::vector<std::string> in, sp;
            // Targets are written as classes of the previous pass, read from block. Using pass
            // here would mix numbers of two passes and make the result depend on the order of the
            // states.
            for (const IfaceTransition& t : st.transitions)
                in.push_back(fmt::format("in:{}:{}:{}:{}:{}->{}", pool.text(t.event), t.illegal,
                                         t.range_error, value_debug_text(pool, t.reply),
                                         joined(pool, t.out_events), block[t.target]));
            for (const SpontaneousTransition& s : st.spontaneous)
                sp.push_back(fmt::format(
                    "sp:{}:{}->{}", s.modality == Modality::Optional ? "Optional" : "Inevitable",
                    joined(pool, s.emitted), block[s.transition.target]));
            sorted_into(std::move(in));
            sorted_into(std::move(sp));
            if (const IfaceTransition* f = lts.flush(static_cast<std::uint32_t>(i)))
                parts.push_back(
                    fmt::format("fl:{}->{}", joined(pool, f->out_events), block[f->target]));
            std::string sig;
            for (const std::string& p : parts)
                sig += (sig.empty() ? "" : "|") + p;
            // A new signature gets the current number of classes and a known one keeps its number:
            // signatures A, B, A give 0, 1, 0. The numbers therefore have no gaps, which the stop
            // test relies on.
            pass[i] = classes.emplace(sig, classes.size()).first->second;
        }
        // As numbers run from 0 without gaps, the highest one plus 1 is the previous count of
        // classes. Passes only split, so an equal count means the partition is stable; the first
        // pass compares with 1.
        const std::uint64_t max_block = *std::max_element(block.begin(), block.end());
        if (classes.size() == max_block + 1)
            break;
        block = pass;
    }
    // Each class number is replaced by the index of its first state, the form in which the
    // minimiser answers: classes 0, 0, 1 become 0, 0, 2.
    std::map<std::uint64_t, std::uint32_t> first;
    std::vector<std::uint32_t> out(n);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = first.emplace(pass[i], i).first->second;
    return out;
}

// A random automaton over a small alphabet, so that many states are equivalent.
struct RandomLts {
    TextPool pool;
    InterfaceLts lts;
    std::vector<TextId> observed;

    // The generator is seeded explicitly, so a failing seed can be run again with the same
    // library. The order of the draws is part of what a seed means: adding or moving a pick
    // changes the automata after it.
    explicit RandomLts(std::uint32_t seed) {
        std::mt19937 rng(seed);
        // Gives 0 to k - 1. k must not be 0, because k - 1 would wrap around to the largest value.
        auto pick = [&](std::size_t k) {
            return std::uniform_int_distribution<std::size_t>(0, k - 1)(rng);
        };
        const std::size_t n = 1 + pick(30);
        const TextId events[] = {pool.intern("a"), pool.intern("b")};
        const TextId outs[] = {pool.intern("x"), pool.intern("y")};
        const ModelValue replies[] = {ModelValue(), ModelValue::boolean(true),
                                      ModelValue::integer(1),
                                      ModelValue::enumeration(pool.intern("T"), pool.intern("L"))};
        lts.var_names = {pool.intern("p"), pool.intern("q")};
        for (TextId v : lts.var_names)
            if (pick(2))
                observed.push_back(v);
        std::vector<std::uint32_t> idle_states;
        for (std::size_t i = 0; i < n; ++i) {
            // State 0 is always idle, so idle_states is never empty when a flush target is drawn
            // from it below. Other states are idle three times out of four.
            const bool idle = i == 0 || pick(4) != 0;
            std::vector<ModelValue> values{ModelValue::boolean(pick(2)),
                                           ModelValue::integer(static_cast<std::int64_t>(pick(2)))};
            // Idle states are unique by their values; make them so by bumping q.
            if (idle)
                while (lts.find_idle_state(values))
                    values[1] = ModelValue::integer(values[1].as_int() + 1);
            lts.add_state(values, idle);
            if (idle)
                idle_states.push_back(static_cast<std::uint32_t>(i));
        }
        // Up to two events, possibly the same one twice, so empty and repeated emissions are
        // covered too.
        auto out_list = [&] {
            std::vector<TextId> out;
            for (std::size_t k = pick(3); k > 0; --k)
                out.push_back(outs[pick(2)]);
            return out;
        };
        for (std::uint32_t s = 0; s < n; ++s) {
            IfaceState& st = lts.states[s];
            // A transient state gets a flush into an idle state and nothing else; the continue
            // skips input and spontaneous transitions.
            if (!st.idle) {
                IfaceTransition f;
                f.event = pool.intern("<flush>");
                f.target = idle_states[pick(idle_states.size())];
                // The index is taken before the push, when the size equals the position the new
                // entry will get.
                st.flush = static_cast<std::uint32_t>(lts.flushes.size());
                lts.flushes.push_back(f);
                continue;
            }
            for (std::size_t k = pick(4); k > 0; --k) {
                IfaceTransition t;
                t.event = events[pick(2)];
                t.target = static_cast<std::uint32_t>(pick(n));
                t.out_events = out_list();
                t.reply = replies[pick(4)];
                t.illegal = pick(6) == 0;
                t.range_error = pick(6) == 0;
                st.transitions.push_back(t);
            }
            for (std::size_t k = pick(3); k > 0; --k) {
                SpontaneousTransition sp;
                sp.emitted = out_list();
                sp.transition.out_events = sp.emitted;
                sp.modality = pick(2) ? Modality::Optional : Modality::Inevitable;
                sp.transition.target = static_cast<std::uint32_t>(pick(n));
                st.spontaneous.push_back(sp);
            }
        }
    }
};

// The assertion stops at the first differing automaton and names its seed. A state counts as
// merged when its representative is an earlier state, that is when its entry is not its own index.
TEST(Minimise, AgreesWithTheLiteralReferenceOnRandomAutomata) {
    std::size_t merged = 0;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        RandomLts r(seed);
        auto want = reference_minimise(r.pool, r.lts, r.observed);
        auto got = minimise_interface_lts(r.lts, r.observed);
        ASSERT_EQ(got, want) << "seed " << seed;
        for (std::size_t i = 0; i < got.size(); ++i)
            merged += got[i] != i;
    }
    // The random automata do merge states, so the comparison covers more than identity.
    EXPECT_GT(merged, 100u);
}

TEST(Minimise, EdgeCases) {
    TextPool pool;
    const TextId e = pool.intern("e"), v = pool.intern("v");
    // Despite the name the states are not linked: each of the n idle states has its own value of v
    // and a loop on e back to itself. With twice_at_end the last state holds that loop twice.
    auto chain = [&](std::size_t n, bool twice_at_end) {
        InterfaceLts lts;
        lts.var_names = {v};
        for (std::size_t i = 0; i < n; ++i)
            lts.add_state(std::vector{ModelValue::integer(static_cast<std::int64_t>(i))}, true);
        for (std::uint32_t i = 0; i < n; ++i) {
            IfaceTransition t;
            t.event = e;
            t.target = i;
            lts.states[i].transitions.push_back(t);
            if (twice_at_end && i + 1 == n)
                lts.states[i].transitions.push_back(t);
        }
        return lts;
    };
    EXPECT_EQ(minimise_interface_lts(InterfaceLts{}, {}), std::vector<std::uint32_t>{});
    EXPECT_EQ(minimise_interface_lts(chain(1, false), {}), std::vector<std::uint32_t>{0});
    // Equal self-loops merge unless the variable is observed.
    EXPECT_EQ(minimise_interface_lts(chain(3, false), {}), (std::vector<std::uint32_t>{0, 0, 0}));
    // Observing v puts the values 0, 1 and 2 into the signatures, so the first pass already
    // separates the three states and the second confirms it.
    std::vector<TextId> observed{v};
    EXPECT_EQ(minimise_interface_lts(chain(3, false), observed),
              (std::vector<std::uint32_t>{0, 1, 2}));
    // A transition present twice is not the same as present once.
    EXPECT_EQ(minimise_interface_lts(chain(3, true), {}), (std::vector<std::uint32_t>{0, 0, 2}));
}

} // namespace
} // namespace corvane::model::testing
