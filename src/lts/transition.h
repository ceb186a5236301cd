#pragma once
// One edge of an LTS: two state ids and an interned label. Its kind and class are those of the
// label (`label_kind`, `label_class`), so they cannot disagree with its text.
#include "lib/huge_vector.h"
#include "lts/label_table.h"

#include <cstdint>
#include <string_view>

namespace corvane::lts {

struct Transition {
    std::uint64_t source = 0;
    std::uint64_t target = 0;
    LabelId label;
    friend constexpr bool operator==(const Transition&, const Transition&) = default;
};
static_assert(sizeof(Transition) == 24);

// A list of edges, which may grow to hundreds of millions: on huge pages once large.
using Transitions = lib::HugeVector<Transition>;

// The edge from `source` to `target` with the label `text` (interned).
Transition new_transition(std::uint64_t source, std::string_view text, std::uint64_t target);

} // namespace corvane::lts
