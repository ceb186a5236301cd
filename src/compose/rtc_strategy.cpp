/*
 * Composes the cached leaves into one transition system by repeated products. compose_rtc_product
 * first turns the routes into a map from each binding to its leaves, then rtc_product_fold walks
 * the dotted paths level by level, folding each nested instance into a single operand before its
 * parent level uses it. At each level rtc_fold_operands merges the operands in the order
 * rtc_fold_order picks, synchronising on the labels rtc_sync_labels finds complete. An empty
 * result at any depth travels up and empties the whole composition.
 */
#include "compose/detail/rtc_strategy.h"

#include "compose/detail/debug_line.h"
#include "lib/env.h"
#include "lib/failure.h"
#include "ltskit/product.h"
#include "ltskit/quotient.h"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <chrono>
#include <cstdio>
#include <unordered_set>

namespace corvane::compose::detail {

namespace {

std::size_t dots_in(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '.'));
}

// Segment `d` of a dotted path (empty past the last one).
std::string path_segment(std::string_view path, std::size_t d) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < d; ++i) {
        const std::size_t dot = path.find('.', begin);
        if (dot == std::string_view::npos)
            return {};
        begin = dot + 1;
    }
    // For "a.b.c" and d = 1, begin is 2 and the next dot is at 3, so this yields "b". For the last
    // segment find returns npos, and substr clamps the huge length to the end of the path.
    return std::string(path.substr(begin, path.find('.', begin) - begin));
}

// The binding a "__b{n}…" label names.
std::optional<std::uint64_t> bound_label_binding(std::string_view text) {
    if (!text.starts_with("__b"))
        return std::nullopt;
    text.remove_prefix(3);
    // "__b12.x" is cut to "12.x" and then to "12". Without a dot the whole remainder is parsed.
    return lib::parse_env_number(text.substr(0, text.find('.')));
}

} // namespace

// Records the leaf on the key side of a route under the target's binding. Routes whose target is
// not a leaf are skipped, and several ports of one leaf count once because the values are sets.
BindingLeaves binding_leaves(const std::map<LeafPort, RouteTarget>& routes) {
    BindingLeaves out;
    for (const auto& [key, target] : routes)
        if (const RouteTarget::Leaf* to = target.leaf())
            out[to->binding_idx].insert(key.first);
    return out;
}

// Greedy order from operand 0: next comes the lowest unused index linked to anything already
// taken, or the lowest unused one when no link remains. With links 0-2 and an isolated 1, the
// order is 0, 2, 1. Entries of links must be valid operand indices, since they index linked
// directly.
std::vector<std::size_t> rtc_fold_order(const std::vector<std::set<std::size_t>>& links) {
    const std::size_t n = links.size();
    std::vector<std::size_t> order;
    if (n == 0)
        return order;
    std::vector<bool> used(n, false), linked(n, false);
    auto take = [&](std::size_t k) {
        order.push_back(k);
        used[k] = true;
        for (const std::size_t j : links[k])
            linked[j] = true;
    };
    take(0);
    while (order.size() < n) {
        std::size_t pick = n;
        for (std::size_t k = 0; k < n && pick == n; ++k)
            if (!used[k] && linked[k])
                pick = k;
        for (std::size_t k = 0; k < n && pick == n; ++k)
            if (!used[k])
                pick = k;
        take(pick);
    }
    return order;
}

// A label qualifies once every leaf of its binding is in joined, so joined must already contain
// the operand's leaves. For a binding of leaves A, B and C, joining A with B leaves its labels
// out; they are returned when C comes in.
std::vector<lts::LabelId> rtc_sync_labels(const lts::Lts& acc, const lts::Lts& operand,
                                          const BindingLeaves& bindings,
                                          const std::set<std::string>& joined) {
    std::vector<lts::LabelId> out;
    std::unordered_set<std::uint32_t> seen;
    auto consider = [&](const lts::Lts& lts) {
        for (const lts::Transition& t : lts.transitions) {
            if (!seen.insert(t.label.value).second)
                continue;
            const std::optional<std::uint64_t> b = bound_label_binding(lts::label_text(t.label));
            if (!b)
                continue;
            const auto it = bindings.find(*b);
            if (it == bindings.end())
                continue;
            if (std::all_of(it->second.begin(), it->second.end(),
                            [&](const std::string& leaf) { return joined.contains(leaf); }))
                out.push_back(lts::plain_label(t.label));
        }
    };
    consider(acc);
    consider(operand);
    return out;
}

bool rtc_reduces(std::uint64_t states, const RtcFoldOptions& options) {
    return !options.no_reduce && states <= options.reduce_cap;
}

std::optional<RtcOperand> rtc_fold_operands(std::vector<RtcOperand> operands,
                                            const BindingLeaves& bindings,
                                            const RtcFoldOptions& options) {
    if (operands.empty())
        return std::nullopt;
    // A lone operand goes back as it came, with its own leaves and without a reduction.
    if (operands.size() == 1)
        return std::move(operands.front());
    std::vector<std::set<std::size_t>> links(operands.size());
    for (const auto& [binding, leaves] : bindings) {
        std::vector<std::size_t> sharing;
        for (std::size_t k = 0; k < operands.size(); ++k)
            if (std::any_of(leaves.begin(), leaves.end(), [&](const std::string& leaf) {
                    return operands[k].leaves.contains(leaf);
                }))
                sharing.push_back(k);
        // Links are symmetric: if operands 0 and 2 both hold leaves of one binding, each gets the
        // other in its set.
        for (const std::size_t i : sharing)
            for (const std::size_t j : sharing)
                if (i != j)
                    links[i].insert(j);
    }

    std::optional<RtcOperand> acc;
    std::set<std::string> joined;
    for (const std::size_t k : rtc_fold_order(links)) {
        RtcOperand& op = operands[k];
        // Must precede rtc_sync_labels, so that a binding whose last leaf arrives with this
        // operand already counts as complete.
        joined.insert(op.leaves.begin(), op.leaves.end());
        if (!acc) {
            acc = RtcOperand{std::move(op.lts), std::move(op.flags), {}};
            continue;
        }
        std::vector<ltskit::SyncPair> pairs;
        for (const lts::LabelId l : rtc_sync_labels(acc->lts, op.lts, bindings, joined))
            pairs.push_back({l, l});
        const auto product_start = detail::DebugClock::now();
        ltskit::FlaggedLts product =
            ltskit::rtc_product(acc->lts, acc->flags, op.lts, op.flags, pairs,
                                ltskit::ProductOptions{options.debug});
        end_at_verdicts(product.lts, &product.flags);
        const double product_time = detail::seconds_since(product_start);
        const auto reduce_start = detail::DebugClock::now();
        // Taken after end_at_verdicts, so the cap applies to the states that call leaves, and kept
        // because the quotient overwrites product. A product above the cap goes into the next
        // round unreduced.
        const std::uint64_t product_states = product.lts.num_states;
        if (rtc_reduces(product_states, options))
            product = ltskit::quotient_with_flags(std::move(product.lts), product.flags);
        if (options.debug)
            detail::write_debug_line(fmt::format("[rtcprod-fold] +op{} -> product {} ({:.2f}s) -> reduced {} "
                                   "({:.2f}s)\n",
                                   k, product_states, product_time, product.lts.num_states,
                                   detail::seconds_since(reduce_start)));
        acc->lts = std::move(product.lts);
        acc->flags = std::move(product.flags);
        // The operand is folded in; free it before the next, larger product.
        op = RtcOperand{};
    }
    // acc holds a value here, as the order covers at least two operands. Its leaves stayed empty
    // during the loop while joined gathered them; the level above needs them to find links and
    // complete bindings.
    acc->leaves = std::move(joined);
    return acc;
}

// Expects paths that agree on their first depth segments. At depth 0, "a" is direct while "b.x"
// and "b.y.z" form group "b"; at depth 1, "b.x" is direct and "b.y.z" goes to group "y".
std::optional<RtcOperand> rtc_product_fold(std::span<const std::string> paths, std::size_t depth,
                                           const RtcInputs& in, const BindingLeaves& bindings) {
    std::vector<std::string> direct;
    std::map<std::string, std::vector<std::string>> groups;
    for (const std::string& path : paths) {
        if (dots_in(path) == depth)
            direct.push_back(path);
        else
            groups[path_segment(path, depth)].push_back(path);
    }
    // Makes the operand order independent of the input order; the fold starts from operand 0, so
    // the order shapes the products.
    std::sort(direct.begin(), direct.end());

    std::vector<RtcOperand> operands;
    for (const std::string& path : direct) {
        const std::optional<std::size_t> i = in.cache->position(path);
        const auto context = in.flat->leaves.find(path);
        if (!i || context == in.flat->leaves.end())
            return std::nullopt;
        const LeafLts& leaf = in.cache->leaves[*i];
        const std::optional<LeafStateIndex> start = leaf.find(context->second.initial_state.view());
        const model::ModelCore& core = context->second.context.model();
        const std::vector<LeafStateIndex> order = operand_state_order(leaf, core);
        RtcOperandLts op =
            rtc_product_operand(path, leaf, order, start.value_or(no_leaf_state),
                                in.flat->routes, in.options.defer_origin, &core);
        operands.push_back({std::move(op.lts), std::move(op.flags), {path}});
    }

    // Each instance below this level folds on its own, in parallel on the calling thread's
    // pool; the results stand in the order of the instance names.
    std::vector<const std::vector<std::string>*> members;
    // The pointers stay valid because groups is not changed after this.
    for (const auto& [name, list] : groups)
        members.push_back(&list);
    std::vector<std::optional<RtcOperand>> folded(members.size());
    // Each task writes only its own slot of the presized vector, so no lock is needed.
    tbb::parallel_for(std::size_t{0}, members.size(), [&](std::size_t g) {
        folded[g] = rtc_product_fold(*members[g], depth + 1, in, bindings);
    });
    for (std::optional<RtcOperand>& f : folded) {
        if (!f)
            return std::nullopt;
        operands.push_back(std::move(*f));
    }
    // Direct leaves stand before the groups. A binding that spans several groups can only complete
    // here, where their leaf sets meet.
    return rtc_fold_operands(std::move(operands), bindings, in.options);
}

std::optional<search::SearchLts> compose_rtc_product(const RtcInputs& in) {
    if (in.cache->leaf_paths.empty())
        return std::nullopt;
    const BindingLeaves bindings = binding_leaves(in.flat->routes);
    std::optional<RtcOperand> folded = rtc_product_fold(in.cache->leaf_paths, 0, in, bindings);
    if (!folded)
        return std::nullopt;
    search::SearchLts out;
    // Assigns only the Lts base; end_states is filled separately below from the flags.
    static_cast<lts::Lts&>(out) = std::move(folded->lts);
    // The second bound covers a flag list shorter than the state count: states without a flag are
    // not end states.
    for (std::uint64_t s = 0; s < out.num_states && s < folded->flags.size(); ++s)
        if (folded->flags[s])
            out.end_states.insert(s);
    return out;
}

} // namespace corvane::compose::detail
