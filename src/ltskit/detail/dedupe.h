#pragma once
// The first occurrence of every (source, label, target) triple in a list of candidates, without
// a table over all triples: candidates are grouped by source, and each group is read in order.
#include "lib/huge_vector.h"
#include "lts/successors.h"

#include <cstddef>
#include <cstdint>

namespace corvane::ltskit::detail {

inline constexpr std::uint32_t skipped_candidate = UINT32_MAX;

// Candidate i has source `source(i)` (below `sources`, or `skipped_candidate` to leave it out)
// and the rest of its triple as `key(i)`. Returns, per candidate, whether it is the first one
// with its triple.
template <class Source, class Key>
lib::PooledVector<std::uint8_t> first_occurrences(std::size_t count, std::uint32_t sources,
                                                  Source source, Key key) {
    lib::PooledVector<std::uint32_t> offsets;
    lib::PooledVector<std::uint32_t> members;
    // `skipped_candidate` lies beyond every row, which leaves the candidate out.
    lts::build_rows(
        sources, count, [&](std::size_t i) { return std::uint64_t{source(i)}; }, offsets,
        [&](std::size_t total) { members.resize(total); },
        [&](std::size_t k, std::size_t i) { members[k] = static_cast<std::uint32_t>(i); });
    // Within a group the members keep their index order, so the first key seen is the first
    // occurrence. Each group's distinct keys go into an open-addressed table that grows with
    // them: linear in the candidates, where sorting a group of a million candidates with a
    // handful of distinct keys cost more than the refinement before it.
    lib::PooledVector<std::uint8_t> first(count, 0);
    constexpr std::uint64_t empty = UINT64_MAX; // no key: a label and a target below 2^32 - 1
    lib::PooledVector<std::uint64_t> table;
    for (std::uint32_t s = 0; s < sources; ++s) {
        const std::uint32_t begin = offsets[s];
        const std::uint32_t end = offsets[s + 1];
        if (end - begin <= 8) {
            std::uint64_t keys[8];
            for (std::uint32_t j = begin; j < end; ++j) {
                const std::uint64_t k = keys[j - begin] = key(members[j]);
                bool seen = false;
                for (std::uint32_t i = begin; i < j && !seen; ++i)
                    seen = keys[i - begin] == k;
                first[members[j]] = seen ? 0 : 1;
            }
            continue;
        }
        std::size_t mask = 15;
        std::size_t filled = 0;
        table.assign(mask + 1, empty);
        auto slot_of = [&](std::uint64_t k) {
            std::size_t i = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 32) & mask;
            while (table[i] != empty && table[i] != k)
                i = (i + 1) & mask;
            return i;
        };
        for (std::uint32_t j = begin; j < end; ++j) {
            const std::uint64_t k = key(members[j]);
            std::size_t i = slot_of(k);
            if (table[i] == k)
                continue;
            first[members[j]] = 1;
            table[i] = k;
            if (++filled * 2 > mask) {
                lib::PooledVector<std::uint64_t> old;
                old.swap(table);
                mask = mask * 2 + 1;
                table.assign(mask + 1, empty);
                for (const std::uint64_t o : old)
                    if (o != empty)
                        table[slot_of(o)] = o;
            }
        }
    }
    return first;
}

} // namespace corvane::ltskit::detail
