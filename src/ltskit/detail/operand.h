#pragma once
// What both products build per call: the label numbers of their operands, each operand's
// adjacency, the synchronising labels with their partners, and the pair map numbering product
// states.
#include "lts/lts.h"
#include "ltskit/detail/labels.h"
#include "ltskit/product.h"
#include "ltskit/refine.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::ltskit::detail {

// The checked adjacency of one operand: every transition whose source is in range, in input
// order, labelled by its number in the product's labels.
CompactGraph operand_graph(const lts::Lts& lts, const DenseLabels& labels, char operand);

// Per label number: whether it synchronises on A's side, on B's side, and its partner labels
// (B-side numbers, in pair order, duplicates kept), with every label of both operands and pairs
// numbered after "tau" (number 0) in the order A's transitions, B's transitions, the pairs.
struct SyncTables {
    DenseLabels labels;
    std::vector<std::uint8_t> sync_a, sync_b;
    std::vector<std::uint32_t> partner_offsets;
    std::vector<std::uint32_t> partners;

    bool is_partner(std::uint32_t a_label, std::uint32_t b_label) const {
        for (std::uint32_t i = partner_offsets[a_label]; i < partner_offsets[a_label + 1]; ++i)
            if (partners[i] == b_label)
                return true;
        return false;
    }
    bool has_partners(std::uint32_t a_label) const {
        return partner_offsets[a_label] != partner_offsets[a_label + 1];
    }
};

SyncTables build_sync_tables(const lts::Lts& a, const lts::Lts& b, std::span<const SyncPair> pairs);

inline std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t{a} << 32) | b;
}

} // namespace corvane::ltskit::detail
