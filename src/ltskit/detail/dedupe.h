#pragma once
// The first occurrence of every (source, label, target) triple in a list of candidates, without
// a table over all triples: candidates are grouped by source and each group is sorted.
#include "lib/huge_vector.h"

#include <algorithm>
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
    lib::PooledVector<std::uint32_t> offsets(std::size_t{sources} + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
        if (const std::uint32_t s = source(i); s != skipped_candidate)
            ++offsets[s + 1];
    for (std::uint32_t s = 0; s < sources; ++s)
        offsets[s + 1] += offsets[s];
    lib::PooledVector<std::uint32_t> members(offsets[sources]);
    {
        lib::PooledVector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (std::size_t i = 0; i < count; ++i)
            if (const std::uint32_t s = source(i); s != skipped_candidate)
                members[fill[s]++] = static_cast<std::uint32_t>(i);
    }
    lib::PooledVector<std::uint8_t> first(count, 0);
    struct Entry {
        std::uint64_t key;
        std::uint32_t index;
        bool operator<(const Entry& o) const {
            return key != o.key ? key < o.key : index < o.index;
        }
    };
    lib::PooledVector<Entry> group;
    for (std::uint32_t s = 0; s < sources; ++s) {
        group.clear();
        for (std::uint32_t j = offsets[s]; j < offsets[s + 1]; ++j)
            group.push_back({key(members[j]), members[j]});
        std::sort(group.begin(), group.end());
        for (std::size_t j = 0; j < group.size(); ++j)
            if (j == 0 || group[j].key != group[j - 1].key)
                first[group[j].index] = 1;
    }
    return first;
}

} // namespace corvane::ltskit::detail
