#pragma once
// The instance paths and binding endpoints of a system, each kept once (`PathTable`).
//
// A path is a list of segments: instance names from the selected system down and, for a binding
// endpoint, a port name last. The table holds a path as a node that adds its last segment to
// its parent's path, so that equal paths are one id, and the bindings that name one deep
// endpoint share it: in a chain of n nested systems every level names the same leaf port, which
// costs n nodes instead of n paths of n segments. Each node keeps its text, the segments joined
// by ".".
#include "lib/hash.h"
#include "model/text_pool.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::model {

using PathId = std::uint32_t;

class PathTable {
  public:
    // The path without segments.
    static constexpr PathId empty = 0;

    PathTable();

    // `parent` followed by `segment`, added when new.
    PathId child(PathId parent, std::string_view segment, TextPool& pool);
    // `parent` followed by each of `segments` in turn.
    PathId extend(PathId parent, std::span<const std::string> segments, TextPool& pool);

    PathId parent(PathId p) const { return nodes_[p].parent; }
    std::uint32_t size(PathId p) const { return nodes_[p].size; }
    // The last segment; empty for the empty path.
    std::string_view last(PathId p) const {
        return std::string_view(nodes_[p].text).substr(nodes_[p].last_at);
    }
    // The segments joined by ".".
    std::string_view text(PathId p) const { return nodes_[p].text; }
    // The segments, in order.
    std::vector<std::string> segments(PathId p) const;
    // Whether `ancestor` is `p` or a path `p` begins with.
    bool begins_with(PathId p, PathId ancestor) const;

  private:
    struct Node {
        PathId parent = empty;
        std::uint32_t size = 0;
        std::uint32_t last_at = 0; // where the last segment begins in `text`
        std::string text;
    };
    std::vector<Node> nodes_;
    struct KeyHash {
        std::size_t operator()(std::uint64_t key) const {
            lib::FastHasher h;
            h.add_word(key);
            return static_cast<std::size_t>(h.finish());
        }
    };
    // (parent, the segment's text id) -> child
    std::unordered_map<std::uint64_t, PathId, KeyHash> children_;
};

} // namespace corvane::model
