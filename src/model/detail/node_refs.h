#pragma once
// The names still live at each position of a statement tree: a backward liveness analysis by
// name, so that a suspended handler records only the locals the rest of the handler can read.
// Built once per tree; looked up by the identity of a statement list (the shared list object of
// a handler body or a compound), not by its contents.
#include "frontend/syntax/ast.h"
#include "lib/hash.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::model::detail {

// Names ordered byte by byte. A name read as a.b makes a live.
using LiveNames = std::set<std::string, std::less<>>;

class NodeRefs {
  public:
    // A list's identity: the list object its holders share. (All empty lists are one object.)
    using ListKey = const void*;
    static ListKey key_of(const frontend::syntax::StmtList& list) { return list.identity(); }

    // The names live after the last statement of `list`; none when the list was never visited.
    std::optional<LiveNames> after(const frontend::syntax::StmtList& list) const;
    // The names live before statement `k` of `list`; none when not recorded.
    std::optional<LiveNames> before(const frontend::syntax::StmtList& list, std::size_t k) const;

  private:
    friend class NodeRefsBuilder;
    struct KeyHash {
        std::size_t operator()(const std::pair<ListKey, std::size_t>& k) const {
            lib::FastHasher h;
            h.add_word(reinterpret_cast<std::uintptr_t>(k.first));
            h.add_word(k.second);
            return static_cast<std::size_t>(h.finish());
        }
    };
    // By list: position `kAfter`; by position: the statement index.
    static constexpr std::size_t kAfter = ~std::size_t(0);
    std::unordered_map<std::pair<ListKey, std::size_t>, LiveNames, KeyHash> sets_;
};

// The sets of the tree under `root` (every list reached through compounds, branches and bodies;
// a list reached twice keeps the later set).
NodeRefs node_refs_build(const frontend::syntax::StmtList& root);
std::optional<LiveNames> node_refs_get(const NodeRefs& refs,
                                       const frontend::syntax::StmtList& list);
std::optional<LiveNames> node_refs_get_keyed(const NodeRefs& refs,
                                             const frontend::syntax::StmtList& list, std::size_t k);

// The names an expression reads (first segments of names and called names), added to `out`.
void expr_read_names(const frontend::syntax::Expr& e, LiveNames& out);

} // namespace corvane::model::detail
