#pragma once
// Small operations on the leaves' walks and pending counts that the cascade and the multi-leaf
// driver share.
#include "model/state_record.h"
#include "replay/cascade/cascade_state.h"

#include <map>
#include <span>
#include <string>
#include <vector>

namespace corvane::replay::cascade::detail {

// `status` becomes the leaf's start state; `pending_defers` gains or loses occurrences of the
// leaf by the change in its number of pending deferred blocks (new ones at the end, the earliest
// ones removed first).
void set_pending_count(CascadeState& state, const std::string& leaf, model::StateRecord status);

// The number of pending deferred blocks of a record of the leaf's model.
std::size_t pending_block_count(const CascadeState& state, const std::string& leaf,
                                const model::StateRecord& record);

// Moves the leaf's walk one hop on (no upper check); nothing without a walk.
void advance_walk(CascadeState& state, const std::string& leaf);

// Copies of the labels whose port part (before the last ".") is one of the values of `names`.
std::vector<std::string> labels_on_port_set(std::span<const std::string> labels,
                                            const std::map<std::string, std::string>& names);
// The same with each label's position in `labels`.
LeafTraceLabels leaf_trace_labels(std::span<const std::string> labels,
                                  const std::map<std::string, std::string>& names);
// Those of `labels` from position `from` on, added to `out`.
void append_leaf_trace_labels(LeafTraceLabels& out, std::span<const std::string> labels,
                              std::size_t from, const std::map<std::string, std::string>& names);

} // namespace corvane::replay::cascade::detail
