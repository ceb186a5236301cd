#pragma once
// The dense label numbers of one ltskit operation.
//
// Its loops compare small numbers, and its per-label facts live in vectors indexed by them. The
// numbers come from vectors indexed by label id, never from hashing label text: a label's text
// decides (a relabelled label counts as the plain label of its text), and numbers are given in
// order of first use.
#include "lib/failure.h"
#include "lts/label_table.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::ltskit::detail {

class DenseLabels {
  public:
    // The number of `label`, given at its first use.
    std::uint32_t intern(lts::LabelId label) {
        if (label.value < of_id_.size() && of_id_[label.value] != unset)
            return of_id_[label.value];
        const lts::LabelId plain = lts::plain_label(label);
        std::uint32_t& dense = slot(of_plain_, plain.value);
        if (dense == unset) {
            dense = static_cast<std::uint32_t>(labels_.size());
            labels_.push_back(plain);
        }
        slot(of_id_, label.value) = dense;
        return dense;
    }

    // The number of `label` when the operation used it.
    std::optional<std::uint32_t> find(lts::LabelId label) const {
        if (label.value < of_id_.size() && of_id_[label.value] != unset)
            return of_id_[label.value];
        const lts::LabelId plain = lts::plain_label(label);
        if (plain.value < of_plain_.size() && of_plain_[plain.value] != unset)
            return of_plain_[plain.value];
        return std::nullopt;
    }

    // The number of a label the operation used before; a missing one is a broken invariant.
    std::uint32_t required(lts::LabelId label) const {
        const std::optional<std::uint32_t> dense = find(label);
        if (!dense)
            lib::internal_error("no entry found for key");
        return *dense;
    }

    // The plain label of number `dense`.
    lts::LabelId label(std::uint32_t dense) const { return labels_[dense]; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(labels_.size()); }

  private:
    static constexpr std::uint32_t unset = UINT32_MAX;

    static std::uint32_t& slot(std::vector<std::uint32_t>& v, std::uint32_t id) {
        if (id >= v.size())
            v.resize(std::size_t{id} + 1, unset);
        return v[id];
    }

    std::vector<std::uint32_t> of_id_;    // by label id
    std::vector<std::uint32_t> of_plain_; // by plain label id
    std::vector<lts::LabelId> labels_;    // by number
};

} // namespace corvane::ltskit::detail
