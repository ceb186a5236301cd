#pragma once
// Random LTSs with the shapes that break refinement engines: tau cycles, long tau chains,
// self-loops, duplicate edges and edges with an end out of range.
#include "lts/lts.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace corvane::ltskit::test {

inline lts::Lts random_lts(std::mt19937_64& rng, std::uint64_t max_states = 30) {
    auto below = [&](std::uint64_t k) { return k == 0 ? 0 : rng() % k; };
    static const std::vector<std::string> names{"tau", "a", "b", "c", "d"};
    const std::uint64_t n = 1 + below(max_states);
    const std::uint64_t label_count = 1 + below(names.size() - 1);
    const bool with_tau = below(5) != 0;
    auto label = [&] {
        if (with_tau && below(2) == 0)
            return names[0];
        return names[1 + below(label_count)];
    };
    lts::Lts lts;
    lts.num_states = n;
    lts.initial = below(n);
    // Braces draw the parts of an edge in order: label, source, target.
    struct Drawn {
        std::string label;
        std::uint64_t source;
        std::uint64_t target;
    };
    auto push = [&](const Drawn& e) {
        lts.transitions.push_back({e.source, e.target, lts::intern_label(e.label)});
    };
    const std::uint64_t edges = below(3 * n + 1);
    for (std::uint64_t i = 0; i < edges; ++i)
        push({label(), below(n), below(n)});
    if (with_tau && below(2) == 0) { // a tau chain, sometimes closed into a cycle
        const std::uint64_t from = below(n);
        const std::uint64_t length = below(n - from);
        for (std::uint64_t s = from; s < from + length; ++s)
            push({names[0], s, s + 1});
        if (below(2) == 0)
            push({names[0], from + length, from});
    }
    for (std::uint64_t i = below(3); i > 0; --i) { // self-loops
        const std::uint64_t s = below(n);
        push({label(), s, s});
    }
    for (std::uint64_t i = below(3); i > 0 && !lts.transitions.empty(); --i) // duplicates
        lts.transitions.push_back(lts.transitions[below(lts.transitions.size())]);
    for (std::uint64_t i = below(3); i > 0; --i) { // ends out of range
        if (below(2) == 0)
            push({label(), n + below(3), below(n)});
        else
            push({label(), below(n), n + below(3)});
    }
    std::shuffle(lts.transitions.begin(), lts.transitions.end(), rng);
    return lts;
}

// A start partition with sparse, large block numbers.
inline std::vector<std::uint64_t> random_partition(std::mt19937_64& rng, std::uint64_t n) {
    const std::uint64_t values[] = {7, std::uint64_t{1} << 40, 3, UINT64_MAX};
    const std::uint64_t used = 1 + rng() % 4;
    std::vector<std::uint64_t> p(n);
    for (auto& v : p)
        v = values[rng() % used];
    return p;
}

} // namespace corvane::ltskit::test
