#pragma once
// The rtc-product strategy: the leaves folded bottom-up along the instance hierarchy with the
// run-to-completion product. A level makes operands of the leaves that sit directly at it (in
// byte order of their paths), folds each instance below it on its own (in parallel, collected in
// byte order of the instance names), links operands that share a binding, and folds them one at
// a time, an operand that shares a binding with those already folded first. A binding's labels
// synchronise, as "tau", in the step in which its last leaf joins; every product is reduced
// modulo divergence-blind branching bisimulation with its stability flags, unless it is larger
// than the cap. The stable states of the result are its end states.
#include "compose/flatten.h"
#include "compose/leaf_cache.h"
#include "compose/detail/rtc_operand.h"
#include "search/search.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace corvane::compose::detail {

struct RtcFoldOptions {
    bool defer_origin = false;
    std::uint64_t reduce_cap = 400'000;
    bool no_reduce = false;
    bool debug = false; // "[rtcprod-fold]" lines and the products' dead ends
};

// The leaves of every binding between two leaves, by binding number.
using BindingLeaves = std::map<std::uint64_t, std::set<std::string>>;
BindingLeaves binding_leaves(const std::map<LeafPort, RouteTarget>& routes);

struct RtcOperand {
    lts::Lts lts;
    std::vector<bool> flags;
    std::set<std::string> leaves;
};

// The order operands are folded in: operand 0 first, then always the lowest one linked to an
// operand already taken, else the lowest one left. `links[i]` holds the operands linked to i.
std::vector<std::size_t> rtc_fold_order(const std::vector<std::set<std::size_t>>& links);

// The labels of `acc` and `operand` (in that order, each once) that synchronise when the leaves
// `joined` have been folded: "__b{n}…" where binding n exists and all its leaves have joined.
std::vector<lts::LabelId> rtc_sync_labels(const lts::Lts& acc, const lts::Lts& operand,
                                          const BindingLeaves& bindings,
                                          const std::set<std::string>& joined);

// Whether a product of `states` states is reduced.
bool rtc_reduces(std::uint64_t states, const RtcFoldOptions& options);

// Folds the operands of one level in the order their bindings give; a debug line names each
// operand by its index in `operands`. Nothing when there is none.
std::optional<RtcOperand> rtc_fold_operands(std::vector<RtcOperand> operands,
                                            const BindingLeaves& bindings,
                                            const RtcFoldOptions& options);

struct RtcInputs {
    const LeafCache* cache = nullptr;
    const FlatSystem* flat = nullptr;
    RtcFoldOptions options;
};

// One level of the fold: the leaves `paths`, whose direct leaves have `depth` dots.
std::optional<RtcOperand> rtc_product_fold(std::span<const std::string> paths, std::size_t depth,
                                           const RtcInputs& in, const BindingLeaves& bindings);

// The system's LTS, on the calling thread's worker pool; nothing when there are no leaves.
std::optional<search::SearchLts> compose_rtc_product(const RtcInputs& in);

} // namespace corvane::compose::detail
