#pragma once
// The LTS of the Counters model's shape as the breadth-first generator numbers it, built
// directly: `dims` wrapping counters 0..`top`, each stable state's moves in order (up, then down,
// per counter), each a call into a fresh state and its reply into the next stable state, the
// fresh states of an expansion numbered first and a stable state when first met. Four counters
// 0..20 give the Counters model's 1,750,329 states and 3,111,696 transitions.
#include "lts/lts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::bench {

template <class Graph = lts::Lts> Graph counters_lts(std::uint64_t top, std::uint64_t dims) {
    const std::uint64_t side = top + 1;
    std::uint64_t stable = 1;
    for (std::uint64_t d = 0; d < dims; ++d)
        stable *= side;
    std::vector<lts::LabelId> calls;
    for (std::uint64_t d = 0; d < dims; ++d)
        for (const char* way : {"up_", "down_"})
            calls.push_back(
                lts::intern_label(std::string("counters.") + way + static_cast<char>('a' + d)));
    const lts::LabelId reply = lts::intern_label("counters.return");
    constexpr std::uint64_t unseen = ~std::uint64_t{0};
    std::vector<std::uint64_t> id_of(stable, unseen);
    std::vector<std::uint64_t> queue{0};
    id_of[0] = 0;
    Graph g;
    std::uint64_t next = 1;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint64_t s = queue[head];
        const std::uint64_t fresh = next;
        next += calls.size();
        for (std::uint64_t m = 0; m < calls.size(); ++m) {
            std::uint64_t weight = 1;
            for (std::uint64_t d = 0; d < m / 2; ++d)
                weight *= side;
            const std::uint64_t digit = s / weight % side;
            const std::uint64_t moved = m % 2 == 0 ? (digit + 1) % side : (digit + top) % side;
            const std::uint64_t t = s - digit * weight + moved * weight;
            if (id_of[t] == unseen) {
                id_of[t] = next++;
                queue.push_back(t);
            }
            g.transitions.push_back(lts::Transition{id_of[s], fresh + m, calls[m]});
            g.transitions.push_back(lts::Transition{fresh + m, id_of[t], reply});
        }
    }
    g.num_states = next;
    return g;
}

} // namespace corvane::bench
