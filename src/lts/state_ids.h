#pragma once
// Sets keyed by 64-bit state or statement ids, with the fast hash.
#include "lib/hash.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace corvane::lts::detail {

struct StateIdHash {
    std::size_t operator()(std::uint64_t id) const noexcept {
        lib::FastHasher h;
        h.add_word(id);
        return static_cast<std::size_t>(h.finish());
    }
};

using IdSet = std::unordered_set<std::uint64_t, StateIdHash>;

} // namespace corvane::lts::detail
