#pragma once
// Generated LTSs for the minimisation benchmarks.
#include "lts/lts.h"

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvane::ltskit::bench {

// `counters` counters 0..`top`; "c<i>.inc" raises counter i below `top`, and from every state
// with counter 0 at `top` "c0.reset" brings it back to 0. Four counters 0..20 give 194,481 states
// and 750,141 transitions. With `hidden` counters, the increments of the last ones are "tau".
inline lts::Lts counters_lts(unsigned counters, unsigned top, unsigned hidden = 0) {
    std::uint64_t states = 1;
    for (unsigned i = 0; i < counters; ++i)
        states *= top + 1;
    lts::Lts lts{{}, 0, states};
    std::vector<lts::LabelId> inc(counters);
    for (unsigned i = 0; i < counters; ++i)
        inc[i] = lts::intern_label(i + hidden >= counters ? "tau" : fmt::format("c{}.inc", i));
    const lts::LabelId reset = lts::intern_label("c0.reset");
    for (std::uint64_t s = 0; s < states; ++s) {
        std::uint64_t rest = s;
        std::uint64_t weight = 1;
        for (unsigned i = 0; i < counters; ++i) {
            const std::uint64_t value = rest % (top + 1);
            rest /= top + 1;
            if (value < top)
                lts.transitions.push_back({s, s + weight, inc[i]});
            else if (i == 0)
                lts.transitions.push_back({s, s - top * weight, reset});
            weight *= top + 1;
        }
    }
    return lts;
}

// `states` states with `degree` random steps each over `labels` labels, a quarter of them "tau".
inline lts::Lts random_lts(std::uint64_t states, unsigned degree, unsigned labels,
                           std::uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    std::vector<lts::LabelId> names;
    for (unsigned i = 0; i < labels; ++i)
        names.push_back(lts::intern_label(fmt::format("l{}", i)));
    lts::Lts lts{{}, 0, states};
    lts.transitions.reserve(states * degree);
    for (std::uint64_t s = 0; s < states; ++s)
        for (unsigned k = 0; k < degree; ++k) {
            const lts::LabelId label =
                rng() % 4 == 0 ? lts::known_label::tau : names[rng() % labels];
            lts.transitions.push_back({s, rng() % states, label});
        }
    return lts;
}

// Chains of `length` tau steps; every state also has, with one chance in `visible_every`, a
// visible step "v<k>" (k < 4) to the start of a random chain, and every chain ends in a state
// with "done". Branching minimisation must merge along the chains without quadratic closures.
inline lts::Lts tau_chains_lts(std::uint64_t states, std::uint64_t length, unsigned visible_every,
                               std::uint64_t seed = 2) {
    std::mt19937_64 rng(seed);
    const std::uint64_t chains = (states + length - 1) / length;
    const lts::LabelId done = lts::intern_label("done");
    const lts::LabelId visible[] = {lts::intern_label("v0"), lts::intern_label("v1"),
                                    lts::intern_label("v2"), lts::intern_label("v3")};
    lts::Lts lts{{}, 0, states};
    for (std::uint64_t s = 0; s < states; ++s) {
        const bool last = (s + 1) % length == 0 || s + 1 == states;
        if (!last)
            lts.transitions.push_back({s, s + 1, lts::known_label::tau});
        else
            lts.transitions.push_back({s, 0, done});
        if (rng() % visible_every == 0) {
            const lts::LabelId label = visible[rng() % 4];
            lts.transitions.push_back({s, (rng() % chains) * length, label});
        }
    }
    return lts;
}

} // namespace corvane::ltskit::bench
