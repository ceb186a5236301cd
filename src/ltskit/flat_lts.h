#pragma once
// The explicit LTS that ltskit reads and writes, the synchronisation pair of its products and
// the label table of one operation.
//
// Every operation reads its inputs without changing them and returns new values. Inside an
// operation labels are 32-bit ids; they never leave it: every output carries label texts.
#include "lib/hash.h"
#include "ltskit/detail/big_vector.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::ltskit {

// The silent step.
inline constexpr std::string_view tau_label = "tau";

struct FlatTransition {
    std::string label;
    std::uint64_t source = 0;
    std::uint64_t target = 0;

    bool operator==(const FlatTransition&) const = default;
};

// The transitions in the order their builder produced them; large lists sit on huge pages.
using FlatTransitions = detail::BigVector<FlatTransition>;

// States are 0 .. num_states-1. Well-formed: every end below num_states, and `initial` below
// num_states unless there are no states; each operation says what it does otherwise.
struct FlatLts {
    FlatTransitions transitions;
    std::uint64_t initial = 0;
    std::uint64_t num_states = 0;

    bool operator==(const FlatLts&) const = default;
};

// A `FlatLts` with one boolean per state (the stability flags of the run-to-completion product).
struct FlaggedLts {
    FlatLts lts;
    std::vector<bool> flags;
};

// A step of A labelled `a_label` happens only together with a step of B labelled `b_label`.
struct SyncPair {
    std::string a_label;
    std::string b_label;
};

// Label text -> dense id in order of first interning. The texts are borrowed from the
// operation's inputs, which outlive the table.
struct LabelTable {
    std::unordered_map<std::string_view, std::uint32_t, lib::FastTextHash, lib::FastTextEq> ids;
    std::vector<std::string_view> labels;
};

std::uint32_t intern_label(LabelTable& table, std::string_view text);
std::optional<std::uint32_t> label_id(const LabelTable& table, std::string_view text);

// The id of a text the operation interned before; a missing entry is a broken invariant.
std::uint32_t required_label_id(const LabelTable& table, std::string_view text);

} // namespace corvane::ltskit
