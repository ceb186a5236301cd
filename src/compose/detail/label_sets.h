#pragma once
// The label-set operations the alternative composition strategies build their synchronisation
// sets from. A label set is a set of label texts; a label pair is a left and a right label taken
// together by a product. Pairs come out sorted bytewise, whatever order the sets keep.
#include "lib/hash.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::compose::detail {

using LabelSet = lib::TextSet;

struct LabelPair {
    std::string left;
    std::string right;
    friend bool operator==(const LabelPair&, const LabelPair&) = default;
};

// The shared labels of the form the ltskit strategy gives bound events ("b" first, a "." later),
// each paired with itself.
std::vector<LabelPair> bound_sync_pairs(const LabelSet& a, const LabelSet& b);

// Every label of the set paired with itself.
std::vector<LabelPair> identity_label_pairs(const LabelSet& labels);

// Positions [from, to) of an operand list.
struct OperandRange {
    std::size_t from = 0;
    std::size_t to = 0;
};

// The first position of `range` whose operand's label set shares a label with `labels`; the
// range then starts after it. When none does, nothing, and the range is left empty.
std::optional<std::size_t> next_sharing_operand(const LabelSet& labels,
                                                std::span<const LabelSet> operands,
                                                OperandRange& range);

// Moves every label of `source` into `target`.
void absorb_label_set(LabelSet& target, LabelSet&& source);

} // namespace corvane::compose::detail
