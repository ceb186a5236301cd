/*
 * Keeps each distinct path as one node of a tree: adding a segment looks the pair of parent and
 * segment up and appends a node only when the pair is new, and the queries follow parent links
 * upwards.
 */
#include "model/paths.h"

#include <algorithm>

namespace corvane::model {

// Node 0 is the empty path and its own parent.
PathTable::PathTable() : nodes_(1) {}

PathId PathTable::child(PathId parent, std::string_view segment, TextPool& pool) {
    const std::uint64_t key = (std::uint64_t{parent} << 32) | pool.intern(segment);
    // The new id is the index that the push below fills.
    auto [it, fresh] = children_.try_emplace(key, static_cast<PathId>(nodes_.size()));
    if (!fresh)
        return it->second;
    Node node;
    node.parent = parent;
    node.size = nodes_[parent].size + 1;
    if (parent != empty) {
        node.text.reserve(nodes_[parent].text.size() + 1 + segment.size());
        node.text = nodes_[parent].text;
        node.text += '.';
    }
    node.last_at = static_cast<std::uint32_t>(node.text.size());
    node.text += segment;
    nodes_.push_back(std::move(node));
    return it->second;
}

PathId PathTable::extend(PathId parent, std::span<const std::string> segments, TextPool& pool) {
    for (const std::string& s : segments)
        parent = child(parent, s, pool);
    return parent;
}

std::vector<std::string> PathTable::segments(PathId p) const {
    std::vector<std::string> out(nodes_[p].size);
    for (std::size_t k = out.size(); k-- > 0; p = nodes_[p].parent)
        out[k] = last(p);
    return out;
}

bool PathTable::begins_with(PathId p, PathId ancestor) const {
    if (nodes_[ancestor].size > nodes_[p].size)
        return false;
    // At equal length, equal paths share one id, so comparing ids suffices.
    while (nodes_[p].size > nodes_[ancestor].size)
        p = nodes_[p].parent;
    return p == ancestor;
}

} // namespace corvane::model
