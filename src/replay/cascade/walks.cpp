/*
 * Keeps the per-leaf bookkeeping of a cascade: the stored state of a leaf, how many deferred
 * blocks it has pending, where its walk stands, and which labels of the whole trace are its own.
 * The pending list and the stored leaf state change together in one place, so that the list can be
 * adjusted by comparing the old state with the new. The trace labels of a leaf are kept beside
 * their positions in the whole trace, in ascending order, and a cursor into the trace is turned
 * into a tail of that leaf's labels by binary search.
 */
#include "replay/cascade/detail/walks.h"

#include "lib/failure.h"
#include "lts/labels.h"
#include "model/core.h"
#include "model/state.h"

#include <algorithm>

namespace corvane::replay::cascade {

// The record is decoded against the leaf's own model, so it has to be a state of that leaf.
std::size_t detail::pending_block_count(const CascadeState& state, const std::string& leaf,
                                        const model::StateRecord& record) {
    auto ctx = state.leaf_contexts.find(leaf);
    if (ctx == state.leaf_contexts.end())
        lib::internal_error(fmt::format("no leaf context for {}", leaf));
    return model::decode_state(ctx->second.model(), record.view()).defer_queue.size();
}

// The list holds a leaf's name once per pending block. Going from 1 block to 3 appends the name
// twice; a leaf without a stored state counts from 0. The old record must be decoded before the
// last line replaces it.
void detail::set_pending_count(CascadeState& state, const std::string& leaf,
                               model::StateRecord status) {
    auto old = state.leaf_states.find(leaf);
    const std::size_t c =
        old == state.leaf_states.end() ? 0 : detail::pending_block_count(state, leaf, old->second);
    const std::size_t n = detail::pending_block_count(state, leaf, status);
    if (n > c) {
        state.pending_defers.insert(state.pending_defers.end(), n - c, leaf);
    } else if (n < c) {
        // Removal runs from the front, so the entries added first go first: with a, b, a, a and
        // the count of a falling from 3 to 1, b, a remains.
        std::size_t to_remove = c - n;
        std::erase_if(state.pending_defers, [&](const std::string& name) {
            if (to_remove == 0 || name != leaf)
                return false;
            --to_remove;
            return true;
        });
    }
    state.leaf_states[leaf] = std::move(status);
}

void detail::advance_walk(CascadeState& state, const std::string& leaf) {
    auto it = state.walks.find(leaf);
    if (it != state.walks.end())
        ++it->second.pos;
}

LeafTraceLabels detail::leaf_trace_labels(std::span<const std::string> labels,
                                          const std::map<std::string, std::string>& names) {
    LeafTraceLabels out;
    detail::append_leaf_trace_labels(out, labels, 0, names);
    // Kept for the whole replay: no room to spare. (A resumed replay appends to them instead,
    // and keeps the growth room its appends need.)
    out.labels.shrink_to_fit();
    out.positions.shrink_to_fit();
    return out;
}

// Positions are indices into the whole of `labels`, not counted from `from`. A later call must
// start where the previous one ended, or the ascending order the binary searches rely on is lost.
void detail::append_leaf_trace_labels(LeafTraceLabels& out, std::span<const std::string> labels,
                                      std::size_t from,
                                      const std::map<std::string, std::string>& names) {
    for (std::size_t i = from; i < labels.size(); ++i) {
        const std::string& label = labels[i];
        // A delivery from an external queue is the driver's to take where the event leaves it,
        // not a step of the leaf's run.
        if (lts::classify_label(label) == lts::LabelClass::External)
            continue;
        // The last dot ends the port part, so "a.b.c" is looked for as port "a.b". The mapped
        // names are compared, not the keys, and the loop stops at the first match so that a label
        // enters once.
        const auto dot = label.rfind('.');
        if (dot == std::string::npos)
            continue;
        const std::string_view port(label.data(), dot);
        for (const auto& [key, name] : names)
            if (name == port) {
                out.labels.push_back(label);
                out.positions.push_back(i);
                break;
            }
    }
}

std::vector<std::string>
detail::labels_on_port_set(std::span<const std::string> labels,
                           const std::map<std::string, std::string>& names) {
    return detail::leaf_trace_labels(labels, names).labels;
}

// With positions 2, 5, 9 and cursor 3 the result starts at the second label; a cursor beyond 9
// gives an empty span. The span borrows from this object and an append may invalidate it.
std::span<const std::string> LeafTraceLabels::from(std::uint64_t cursor) const {
    const auto first = std::lower_bound(positions.begin(), positions.end(), cursor);
    return std::span(labels).subspan(static_cast<std::size_t>(first - positions.begin()));
}

std::span<const std::uint64_t> LeafTraceLabels::positions_from(std::uint64_t cursor) const {
    const auto first = std::lower_bound(positions.begin(), positions.end(), cursor);
    return std::span(positions).subspan(static_cast<std::size_t>(first - positions.begin()));
}

} // namespace corvane::replay::cascade
