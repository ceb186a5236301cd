#pragma once
// Generated LTSs for the minimisation benchmarks.
#include "ltskit/flat_lts.h"

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvane::ltskit::bench {

// `counters` counters 0..`top`; "c<i>.inc" raises counter i below `top`, and from every state
// with counter 0 at `top` "c0.reset" brings it back to 0. Four counters 0..20 give 194,481 states
// and 750,141 transitions. With `hidden` counters, the increments of the last ones are "tau".
inline FlatLts counters_lts(unsigned counters, unsigned top, unsigned hidden = 0) {
    std::uint64_t states = 1;
    for (unsigned i = 0; i < counters; ++i)
        states *= top + 1;
    FlatLts lts{{}, 0, states};
    std::vector<std::string> inc(counters);
    for (unsigned i = 0; i < counters; ++i)
        inc[i] = i + hidden >= counters ? "tau" : fmt::format("c{}.inc", i);
    for (std::uint64_t s = 0; s < states; ++s) {
        std::uint64_t rest = s;
        std::uint64_t weight = 1;
        for (unsigned i = 0; i < counters; ++i) {
            const std::uint64_t value = rest % (top + 1);
            rest /= top + 1;
            if (value < top)
                lts.transitions.push_back({inc[i], s, s + weight});
            else if (i == 0)
                lts.transitions.push_back({"c0.reset", s, s - top * weight});
            weight *= top + 1;
        }
    }
    return lts;
}

// `states` states with `degree` random steps each over `labels` labels, a quarter of them "tau".
inline FlatLts random_lts(std::uint64_t states, unsigned degree, unsigned labels,
                          std::uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> names;
    for (unsigned i = 0; i < labels; ++i)
        names.push_back(fmt::format("l{}", i));
    FlatLts lts{{}, 0, states};
    lts.transitions.reserve(states * degree);
    for (std::uint64_t s = 0; s < states; ++s)
        for (unsigned k = 0; k < degree; ++k)
            lts.transitions.push_back(
                {rng() % 4 == 0 ? std::string("tau") : names[rng() % labels], s, rng() % states});
    return lts;
}

// Chains of `length` tau steps; every state also has, with one chance in `visible_every`, a
// visible step "v<k>" (k < 4) to the start of a random chain, and every chain ends in a state
// with "done". Branching minimisation must merge along the chains without quadratic closures.
inline FlatLts tau_chains_lts(std::uint64_t states, std::uint64_t length, unsigned visible_every,
                              std::uint64_t seed = 2) {
    std::mt19937_64 rng(seed);
    const std::uint64_t chains = (states + length - 1) / length;
    FlatLts lts{{}, 0, states};
    for (std::uint64_t s = 0; s < states; ++s) {
        const bool last = (s + 1) % length == 0 || s + 1 == states;
        if (!last)
            lts.transitions.push_back({"tau", s, s + 1});
        else
            lts.transitions.push_back({"done", s, 0});
        if (rng() % visible_every == 0)
            lts.transitions.push_back(
                {fmt::format("v{}", rng() % 4), s, (rng() % chains) * length});
    }
    return lts;
}

} // namespace corvane::ltskit::bench
