#include "compose/label_chains.h"

#include "lib/result.h"
#include "lib/hash.h"
#include "lib/shared_slots.h"
#include "lts/label_lists.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace corvane::compose {

void StateCounter::too_many_states() const {
    lib::stop_run(fmt::format(
        "the state space has more than {} states, more than one search can number", limit_));
}

std::uint64_t ProductIndex::hash(ProductRow row) {
    lib::FastHasher hasher;
    hasher.add_word(row.size());
    for (std::uint32_t w : row)
        hasher.add_word(w);
    // The slot comes from the low bits and the tag from the high ones: mix both halves.
    std::uint64_t h = hasher.finish();
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

std::size_t ProductIndex::find_slot(ProductRow row, std::uint64_t h) const {
    if (slots_.empty())
        return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint64_t s = slots_[i];
        if (s == 0)
            return i;
        if ((s & ~row_mask) != (h & ~row_mask))
            continue;
        const std::uint32_t* held = rows_.data() + ((s & row_mask) - 1) * width_;
        if (width_ == 0 || std::memcmp(held, row.data(), width_ * sizeof(std::uint32_t)) == 0)
            return i;
    }
}

std::optional<std::uint64_t> ProductIndex::find(ProductRow row, std::uint64_t h) const {
    const std::size_t slot = find_slot(row, h);
    if (slots_.empty() || slots_[slot] == 0)
        return std::nullopt;
    return ids_[(slots_[slot] & row_mask) - 1];
}

ProductIndex::NewRows ProductIndex::add_new_rows(std::size_t count) {
    NewRows out{ids_.size(), false};
    if ((ids_.size() + count) * 2 > slots_.size()) {
        clear_slots(ids_.size() + count);
        out.reenter = true;
    }
    make_room(count);
    rows_.resize(rows_.size() + count * width_);
    ids_.resize(ids_.size() + count);
    return out;
}

void ProductIndex::set_new_row(std::size_t r, ProductRow row, std::uint64_t h, std::uint64_t id) {
    std::copy(row.begin(), row.end(), rows_.begin() + static_cast<std::ptrdiff_t>(r * width_));
    ids_[r] = id;
    lib::claim_empty_slot(slots_, h, (h & ~row_mask) | (r + 1));
}

void ProductIndex::reenter_rows(std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
        const std::uint64_t h = hash(row(r));
        lib::claim_empty_slot(slots_, h, (h & ~row_mask) | (r + 1));
    }
}

void ProductIndex::clear_slots(std::size_t rows) {
    std::size_t size = std::max<std::size_t>(16, slots_.size() * 2);
    while (rows * 2 > size)
        size *= 2;
    slots_ = lib::zeroed_vector<std::uint64_t>(size);
}

void ProductIndex::grow(std::size_t rows) {
    clear_slots(rows);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t r = 0; r < ids_.size(); ++r) {
        const std::uint64_t h = hash(row(r));
        std::size_t i = h & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = (h & ~row_mask) | (r + 1);
    }
}

bool same_label_text(lts::LabelId a, lts::LabelId b) {
    return a == b || lts::label_text(a) == lts::label_text(b);
}

template <typename Out>
void BasicChainInserter<Out>::insert_label_chain(std::uint64_t source, const ChainView& chain) {
    if (chain.labels.empty())
        return;
    std::uint64_t target = 0;
    if (!chain.is_marker)
        target = targets_ ? targets_->target_id(chain.target)
                          : index_->intern(chain.target, [this] { return counter_.take(); }).first;
    std::uint64_t current = source;
    for (std::size_t i = 0; i + 1 < chain.labels.size(); ++i) {
        const std::uint64_t next = counter_.take();
        transitions_.push_back({current, next, chain.labels[i]});
        current = next;
    }
    transitions_.push_back({current, chain.is_marker ? current : target, chain.labels.back()});
}

template <typename Out>
void BasicChainInserter<Out>::insert_group(std::uint64_t source, std::span<const ChainView> group,
                                           std::size_t depth) {
    if (group.size() <= 1) {
        if (!group.empty())
            insert_label_chain(source, group[0]);
        return;
    }
    const std::span<const lts::LabelId> first = group[0].labels;
    bool marked = false;
    std::size_t shared = first.size();
    for (const ChainView& c : group) {
        for (lts::LabelId l : c.labels)
            if (lts::label_in(l, lts::LabelList::ChainMarker)) {
                marked = true;
                break;
            }
        std::size_t p = 0;
        while (p < shared && p < c.labels.size() && same_label_text(first[p], c.labels[p]))
            ++p;
        shared = p;
    }
    const bool shareable =
        !marked && std::all_of(group.begin(), group.end(),
                               [&](const ChainView& c) { return c.labels.size() > shared; });
    if (!shareable) {
        for (const ChainView& c : group)
            insert_label_chain(source, c);
        return;
    }
    std::uint64_t current = source;
    for (std::size_t i = 0; i < shared; ++i) {
        const std::uint64_t next = counter_.take();
        transitions_.push_back({current, next, first[i]});
        current = next;
    }

    // Subgroups by the label after the shared prefix, in order of its first appearance.
    keys_.clear();
    key_of_.resize(group.size());
    if (group.size() <= 32) {
        for (std::size_t k = 0; k < group.size(); ++k) {
            const lts::LabelId label = group[k].labels[shared];
            std::size_t j = 0;
            while (j < keys_.size() && !same_label_text(keys_[j], label))
                ++j;
            if (j == keys_.size())
                keys_.push_back(label);
            key_of_[k] = static_cast<std::uint32_t>(j);
        }
    } else {
        std::unordered_map<std::string_view, std::uint32_t, lib::FastTextHash, lib::FastTextEq>
            index;
        for (std::size_t k = 0; k < group.size(); ++k) {
            const lts::LabelId label = group[k].labels[shared];
            auto [at, fresh] = index.try_emplace(lts::label_text(label),
                                                 static_cast<std::uint32_t>(keys_.size()));
            if (fresh)
                keys_.push_back(label);
            key_of_[k] = at->second;
        }
    }
    key_start_.assign(keys_.size() + 1, 0);
    for (std::size_t k = 0; k < group.size(); ++k)
        ++key_start_[key_of_[k] + 1];
    for (std::size_t j = 1; j < key_start_.size(); ++j)
        key_start_[j] += key_start_[j - 1];
    if (subgroups_.size() <= depth)
        subgroups_.resize(depth + 1);
    std::vector<ChainView>& split = subgroups_[depth];
    split.resize(group.size());
    for (std::size_t k = 0; k < group.size(); ++k)
        split[key_start_[key_of_[k]]++] = {group[k].labels.subspan(shared), group[k].target,
                                           group[k].is_marker};
    // Each subgroup's chains begin with the same label, and neighbouring subgroups with
    // different ones; the scratch above is reused by the recursion.
    for (std::size_t begin = 0; begin < split.size();) {
        std::size_t end = begin + 1;
        while (end < split.size() && same_label_text(split[begin].labels[0], split[end].labels[0]))
            ++end;
        insert_group(current, std::span(split).subspan(begin, end - begin), depth + 1);
        begin = end;
    }
}

template class BasicChainInserter<lts::Transitions>;
template class BasicChainInserter<NarrowTransitions>;

} // namespace corvane::compose
