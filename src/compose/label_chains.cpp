/*
 * Records chains of labels as states and transitions, numbering states with a counter and mapping
 * product rows to ids in an open-addressing table. insert_label_chain lays down one chain,
 * insert_group merges the common beginnings of several, and the graph_ methods do the same for
 * chains given as a graph. path_ carries the states from the source to the current point through
 * the recursion, and made_ holds the states made for graph positions, for one graph at a time.
 */
#include "compose/label_chains.h"

#include "lib/result.h"
#include "lib/hash.h"
#include "lib/shared_slots.h"
#include "lts/label_lists.h"

#include <fmt/format.h>

#include <algorithm>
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

// Probes linearly from the hash's low bits and wraps by the mask, so the table size must be a
// power of two. A slot holds the hash's high bits as a tag and the row number + 1 below them,
// which leaves 0 for an empty slot. A search for an absent row ends at an empty slot, so the table
// must never be full. With no table yet the result is 0 too, and callers must test for that.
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
        if (same_row(held, row.data(), width_))
            return i;
    }
}

std::optional<std::uint64_t> ProductIndex::find(ProductRow row, std::uint64_t h) const {
    const std::size_t slot = find_slot(row, h);
    if (slots_.empty() || slots_[slot] == 0)
        return std::nullopt;
    return ids_[(slots_[slot] & row_mask) - 1];
}

// Appends room for `count` rows and returns the number of the first. When old and new rows
// together would fill more than half the slots, a cleared table takes over and `reenter` is set:
// the caller must then run reenter_rows over the old rows. New rows are found only after
// set_new_row.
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

// Does not look for an equal row, so the caller must pass rows that are neither held nor repeated.
// `r` must come from add_new_rows and `row` must have width_ words, as the copy checks neither.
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

// Drops the entries and at least doubles the table, from 16 up, until `rows` fill no more than
// half of it: 100 rows in an unused index step through 16, 32, 64 and 128 to 256 slots. Held rows
// are not found again until they are re-entered.
void ProductIndex::clear_slots(std::size_t rows) {
    std::size_t size = std::max<std::size_t>(16, slots_.size() * 2);
    while (rows * 2 > size)
        size *= 2;
    slots_ = lib::zeroed_vector<std::uint64_t>(size);
}

void ProductIndex::grow(std::size_t rows) {
    clear_slots(rows);
    const std::size_t mask = slots_.size() - 1;
    // Held rows differ from one another, so each takes the first empty slot without a comparison.
    for (std::size_t r = 0; r < ids_.size(); ++r) {
        const std::uint64_t h = hash(row(r));
        std::size_t i = h & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = (h & ~row_mask) | (r + 1);
    }
}

// Different ids may carry the same text; equal ids settle the question without fetching it.
bool same_label_text(lts::LabelId a, lts::LabelId b) {
    return a == b || lts::label_text(a) == lts::label_text(b);
}

template <typename Out>
void BasicChainInserter<Out>::insert_label_chain(std::uint64_t source, const ChainView& chain) {
    path_.assign(1, source);
    insert_chain_at(source, chain, 0);
}

// `source` is path_[base], and cutting path_ to base + 1 drops what a sibling chain left. An empty
// chain adds nothing. The target gets its id before the states in between: for labels a, b, c from
// state 5 to a new target, with the counter giving 9, 10, 11, the transitions are 5 to 10 by a, 10
// to 11 by b and 11 to 9 by c. A marker chain has no target row, and marker_end supplies its last
// state.
template <typename Out>
void BasicChainInserter<Out>::insert_chain_at(std::uint64_t source, const ChainView& chain,
                                              std::size_t base) {
    if (chain.labels.empty())
        return;
    std::uint64_t target = 0;
    if (!chain.is_marker)
        target = targets_ ? targets_->target_id(chain.target)
                          : index_->intern(chain.target, [this] { return counter_.take(); }).first;
    std::uint64_t current = source;
    path_.resize(base + 1);
    for (std::size_t i = 0; i + 1 < chain.labels.size(); ++i) {
        const std::uint64_t next = counter_.take();
        transitions_.push_back({current, next, chain.labels[i]});
        current = next;
        if (chain.loop > 1)
            path_.push_back(next);
    }
    const std::uint64_t last =
        chain.is_marker ? marker_end(chain, current, base + chain.labels.size()) : target;
    transitions_.push_back({current, last, chain.labels.back()});
}

// Lays the common beginning of the chains down once and recurses on what follows. For a b c and a
// b d it makes one state after a and one after b, then adds c and d from the second. When the
// longest prefix is found and no chain ends there, the next labels have at least two texts, so
// each subgroup is smaller than the group and the recursion ends.
template <typename Out>
void BasicChainInserter<Out>::insert_group(std::uint64_t source, std::span<const ChainView> group,
                                           std::size_t depth, std::size_t base) {
    if (group.size() <= 1) {
        if (!group.empty())
            insert_chain_at(source, group[0], base);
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
    // If a chain ends within the prefix, such as a b beside a b c, or two chains are equal, a
    // shared state would stand where the chain's own target belongs, so each chain is inserted
    // separately. Marker labels rule out sharing too, unless share_verdicts_ is set.
    const bool shareable =
        (!marked || share_verdicts_) && std::all_of(group.begin(), group.end(),
                               [&](const ChainView& c) { return c.labels.size() > shared; });
    if (!shareable) {
        for (const ChainView& c : group)
            insert_chain_at(source, c, base);
        return;
    }
    std::uint64_t current = source;
    path_.resize(base + 1);
    for (std::size_t i = 0; i < shared; ++i) {
        const std::uint64_t next = counter_.take();
        transitions_.push_back({current, next, first[i]});
        current = next;
        path_.push_back(next);
    }

    // Subgroups by the label after the shared prefix, in order of its first appearance.
    keys_.clear();
    key_of_.resize(group.size());
    // Both ways compare texts and number the keys by first appearance, so the group's size does
    // not change the order in which states are made.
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
    // A counting sort that keeps the order within a key. Keys 0, 1, 0 make key_start_ 0, 2, 3: the
    // first chain goes to place 0, the second to 2 and the third to 1, as each placement moves its
    // key's start on.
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
                                           group[k].is_marker, ChainView::no_node,
                                           group[k].loop};
    // Each subgroup's chains begin with the same label, and neighbouring subgroups with
    // different ones; the scratch above is reused by the recursion.
    for (std::size_t begin = 0; begin < split.size();) {
        std::size_t end = begin + 1;
        while (end < split.size() && same_label_text(split[begin].labels[0], split[end].labels[0]))
            ++end;
        insert_group(current, std::span(split).subspan(begin, end - begin), depth + 1,
                     base + shared);
        begin = end;
    }
}

template <typename Out>
std::size_t BasicChainInserter<Out>::CursorsHash::operator()(const Cursors& c) const {
    lib::FastHasher hasher;
    hasher.add_word(c.size());
    for (const Cursor& x : c)
        hasher.add_word((std::uint64_t{x.entry} << 32) | x.offset);
    return static_cast<std::size_t>(hasher.finish());
}

// Counts the complete chains through `entry`, capped at 2, since callers only tell none, one and
// more apart. paths_ stores the count plus one, so 0 means not yet counted: an entry whose node
// has two chain ends is stored as 3 and returns 2, and one whose node is empty returns 0. The
// graph must have no cycle, or the stack would grow without end.
template <typename Out> std::uint32_t BasicChainInserter<Out>::paths(std::uint32_t entry) {
    if (paths_[entry] != 0)
        return paths_[entry] - 1u;
    // Counted after the node's entries, on a stack of its own: graphs may nest deep.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{entry, 0}};
    while (!stack.empty()) {
        auto& [e, next] = stack.back();
        const ChainView& view = graph_.entries[e];
        if (view.node == ChainView::no_node) {
            paths_[e] = 2;
            stack.pop_back();
            continue;
        }
        const std::uint32_t begin = graph_.nodes[view.node], end = graph_.nodes[view.node + 1];
        while (begin + next < end && paths_[begin + next] != 0)
            ++next;
        if (begin + next < end) {
            // The push can move the stack's storage and so end the references `e` and `next`; the
            // loop therefore starts over at once, and the pair keeps the place to resume from.
            stack.emplace_back(begin + next, 0);
            continue;
        }
        std::uint32_t n = 0;
        for (std::uint32_t k = begin; k < end; ++k)
            n = std::min<std::uint32_t>(2, n + paths_[k] - 1u);
        paths_[e] = static_cast<std::uint8_t>(n + 1);
        stack.pop_back();
    }
    return paths_[entry] - 1u;
}

// Replaces a cursor at the end of an entry by cursors at the start of its node's entries,
// repeating this while those have no labels, and drops repeats and entries that no chain
// completes. A cursor at a chain's own end stays. Two entries that lead to one node thus give the
// same key for made_.
template <typename Out> void BasicChainInserter<Out>::normalise(Cursors& cursors) {
    Cursors out;
    out.reserve(cursors.size());
    auto add = [&](const Cursor& c) {
        if (std::find(out.begin(), out.end(), c) == out.end())
            out.push_back(c);
    };
    auto expand = [&](auto&& self, const Cursor& c) -> void {
        const ChainView& view = graph_.entries[c.entry];
        if (!at_end(c) || view.node == ChainView::no_node) {
            add(c);
            return;
        }
        for (std::uint32_t k = graph_.nodes[view.node]; k < graph_.nodes[view.node + 1]; ++k)
            if (paths(k) > 0)
                self(self, Cursor{k, 0});
    };
    for (const Cursor& c : cursors)
        expand(expand, c);
    cursors = std::move(out);
}

template <typename Out>
std::optional<std::uint64_t> BasicChainInserter<Out>::made(const Cursors& key) const {
    auto it = made_.find(key);
    return it == made_.end() ? std::nullopt : std::optional(it->second);
}

template <typename Out> void BasicChainInserter<Out>::remember(const Cursors& key, std::uint64_t id) {
    made_.emplace(key, id);
}

template <typename Out> std::uint64_t BasicChainInserter<Out>::target_of(const ChainView& end) {
    return targets_ ? targets_->target_id(end.target)
                    : index_->intern(end.target, [this] { return counter_.take(); }).first;
}

// A graph without nodes is a list of plain chains and takes the simpler route. Otherwise paths_
// and made_ are reset first, because both are keyed by the entry numbers of this graph alone.
template <typename Out>
void BasicChainInserter<Out>::insert_label_graph(std::uint64_t source, const ChainGraph& graph) {
    if (graph.nodes.empty()) {
        const auto roots = graph.entries.first(graph.roots);
        if (roots.size() == 1)
            insert_label_chain(source, roots[0]);
        else
            insert_label_chains(source, roots);
        return;
    }
    path_.assign(1, source);
    graph_ = graph;
    paths_.assign(graph.entries.size(), 0);
    made_.clear();
    graph_marked_ = false;
    for (const ChainView& e : graph.entries)
        for (lts::LabelId l : e.labels)
            if (lts::label_in(l, lts::LabelList::ChainMarker))
                graph_marked_ = true;
    Cursors group;
    for (std::uint32_t r = 0; r < graph.roots; ++r)
        if (paths(r) > 0)
            group.push_back({r, 0});
    normalise(group);
    graph_group(source, group, 0);
    made_.clear();
}

// The graph form of `insert_group`: the same rules, read off positions of the graph; a state
// that the shared prefix makes for positions met before is the state made then.
template <typename Out>
void BasicChainInserter<Out>::graph_group(std::uint64_t source, const Cursors& group,
                                          std::size_t base) {
    // A cursor at an end stands for one finished chain here, since normalise has moved the others
    // on into their nodes.
    std::uint32_t count = 0;
    for (const Cursor& c : group)
        count = std::min<std::uint32_t>(2, count + (at_end(c) ? 1 : paths(c.entry)));
    if (count <= 1) {
        graph_single(source, group, base);
        return;
    }
    if (graph_marked_ && !share_verdicts_) {
        graph_each(source, group, base);
        return;
    }
    // The positions after each label of the shared prefix.
    std::vector<Cursors> levels{group};
    std::vector<lts::LabelId> shared;
    for (;;) {
        const Cursors& at = levels.back();
        if (std::any_of(at.begin(), at.end(), [&](const Cursor& c) { return at_end(c); })) {
            graph_each(source, group, base); // a chain runs no further than the shared prefix
            return;
        }
        const lts::LabelId first = label_at(at[0]);
        if (!std::all_of(at.begin(), at.end(),
                         [&](const Cursor& c) { return same_label_text(first, label_at(c)); }))
            break;
        Cursors next = at;
        for (Cursor& c : next)
            ++c.offset;
        normalise(next);
        shared.push_back(first);
        levels.push_back(std::move(next));
    }
    std::uint64_t current = source;
    path_.resize(base + 1);
    for (std::size_t i = 0; i < shared.size(); ++i) {
        // levels[i + 1] holds all that can follow shared[i], so a state made for it earlier
        // already has the rest below it: one transition joins it and the remaining work is
        // skipped.
        if (const auto held = made(levels[i + 1])) {
            transitions_.push_back({current, *held, shared[i]});
            return;
        }
        const std::uint64_t next = counter_.take();
        remember(levels[i + 1], next);
        transitions_.push_back({current, next, shared[i]});
        current = next;
        path_.push_back(next);
    }
    // Subgroups by the label after the shared prefix, in order of its first appearance.
    const Cursors& at = levels.back();
    std::vector<lts::LabelId> keys;
    std::vector<Cursors> subgroups;
    for (const Cursor& c : at) {
        const lts::LabelId label = label_at(c);
        std::size_t j = 0;
        while (j < keys.size() && !same_label_text(keys[j], label))
            ++j;
        if (j == keys.size()) {
            keys.push_back(label);
            subgroups.emplace_back();
        }
        subgroups[j].push_back(c);
    }
    for (const Cursors& sub : subgroups)
        graph_group(current, sub, base + shared.size());
}

// The one chain of `group`, as `insert_label_chain` inserts it, its states shared as above.
template <typename Out>
void BasicChainInserter<Out>::graph_single(std::uint64_t source, const Cursors& group,
                                           std::size_t base) {
    if (group.empty())
        return;
    chain_labels_.clear();
    std::vector<Cursors> after; // the positions after each label
    Cursor c = group[0];
    for (;;) {
        if (at_end(c)) {
            const ChainView& view = graph_.entries[c.entry];
            if (view.node == ChainView::no_node)
                break;
            // Exactly one chain runs through the group, so some entry of this node has a path and
            // the scan stops there.
            std::uint32_t k = graph_.nodes[view.node];
            while (paths(k) == 0)
                ++k;
            c = {k, 0};
            continue;
        }
        chain_labels_.push_back(label_at(c));
        ++c.offset;
        Cursors key{c};
        normalise(key);
        after.push_back(std::move(key));
    }
    const ChainView& end = graph_.entries[c.entry];
    const std::size_t k = chain_labels_.size();
    if (k == 0)
        return;
    // Checked before target_of, which may take a new number: a chain that joins an earlier state
    // by its first label needs no target here. A chain of one label is left out, as it leads
    // straight to its end.
    if (k >= 2)
        if (const auto held = made(after[0])) {
            transitions_.push_back({source, *held, chain_labels_[0]});
            return;
        }
    const std::uint64_t target = end.is_marker ? 0 : target_of(end);
    std::uint64_t current = source;
    path_.resize(base + 1);
    for (std::size_t i = 0; i + 1 < k; ++i) {
        if (i > 0)
            if (const auto held = made(after[i])) {
                transitions_.push_back({current, *held, chain_labels_[i]});
                return;
            }
        const std::uint64_t next = counter_.take();
        remember(after[i], next);
        transitions_.push_back({current, next, chain_labels_[i]});
        current = next;
        path_.push_back(next);
    }
    transitions_.push_back(
        {current, end.is_marker ? marker_end(end, current, base + k) : target, chain_labels_.back()});
}

// Every chain of `group` on its own, in order, as `insert_group` inserts them.
template <typename Out>
void BasicChainInserter<Out>::graph_each(std::uint64_t source, const Cursors& group,
                                         std::size_t base) {
    std::vector<lts::LabelId> labels;
    auto walk = [&](auto&& self, std::uint32_t entry, std::uint32_t offset) -> void {
        const ChainView& view = graph_.entries[entry];
        // `labels` is the chain from the group's cursor down to this entry; cutting it back to
        // `mark` on the way out lets the next sibling start from the same labels. made_ is not
        // consulted, so these chains share no states in between.
        const std::size_t mark = labels.size();
        labels.insert(labels.end(), view.labels.begin() + offset, view.labels.end());
        if (view.node == ChainView::no_node) {
            insert_chain_at(source,
                            ChainView{labels, view.target, view.is_marker, ChainView::no_node,
                                      view.loop},
                            base);
        } else {
            for (std::uint32_t k = graph_.nodes[view.node]; k < graph_.nodes[view.node + 1]; ++k)
                if (paths(k) > 0)
                    self(self, k, 0);
        }
        labels.resize(mark);
    };
    for (const Cursor& c : group)
        walk(walk, c.entry, c.offset);
}

// The member templates are defined in this source and not in a header, so a further transition
// type needs its own instantiation here to link.
template class BasicChainInserter<lts::Transitions>;
template class BasicChainInserter<NarrowTransitions>;

} // namespace corvane::compose
