#include "compose/leaf_cache.h"

#include "exec/expand.h"
#include "exec/program.h"
#include "exec/session.h"
#include "lib/failure.h"
#include "lib/result.h"
#include "lts/label_lists.h"
#include "lts/labels.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <vector>

namespace corvane::compose {

bool stops_the_system(lts::LabelId label) {
    return std::holds_alternative<lts::BasicLabelKind<std::string_view>::Verdict>(
               lts::label_kind(label)) &&
           !lts::label_in(label, lts::LabelList::IllegalLoop) &&
           label != lts::known_label::invariant;
}

void folded_edges(const LeafExpansion& e, std::vector<FoldedEdge>& out) {
    const std::size_t locals = e.local_states.size();
    auto inside = [&](std::uint32_t local) {
        return local < locals && e.local_states[local] == no_leaf_state;
    };
    out.assign(e.transitions.size(), FoldedEdge::Keep);
    bool looped = false;
    for (std::size_t k = 0; k < e.transitions.size(); ++k) {
        const LeafEdge& t = e.transitions[k];
        if ((inside(t.source) && stops_the_system(t.label)) ||
            (lts::label_in(t.label, lts::LabelList::FreshStateStop) && inside(t.target))) {
            out[k] = FoldedEdge::Loop;
            looped = true;
        }
    }
    if (!looped)
        return;
    // What only a verdict led to goes with it (the "<illegal>" loop behind "<queue-full>").
    std::vector<std::uint8_t> reached(locals, 0);
    reached[0] = 1;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t k = 0; k < e.transitions.size(); ++k) {
            const LeafEdge& t = e.transitions[k];
            if (out[k] == FoldedEdge::Keep && reached[t.source] && !reached[t.target]) {
                reached[t.target] = 1;
                grew = true;
            }
        }
    }
    for (std::size_t k = 0; k < e.transitions.size(); ++k)
        if (!reached[e.transitions[k].source])
            out[k] = FoldedEdge::Drop;
}

namespace {

enum class Explored : std::uint8_t { Done, TooLarge, Cancelled };

// Explores one leaf breadth first. The table of states is the queue as well: states are
// expanded in the order they were first met, successors met in ascending local id. This is the
// one place the composer runs the executor.
class LeafExplorer {
  public:
    explicit LeafExplorer(const exec::ExecOptions& options) : options_(options) {}

    // `cancelled` is asked between expansions; a leaf given up on leaves `out` incomplete. Each
    // leaf runs in a session of its own; `queued_shown`: the events its external ports' queues
    // take in show (`ExecOptions::queued_events_shown`).
    template <typename Cancelled>
    Explored explore(model::ModelContext& ctx, std::span<const std::uint32_t> initial, LeafLts& out,
                     bool queued_shown, Cancelled&& cancelled) {
        exec::ExecOptions options = options_;
        options.queued_events_shown = queued_shown;
        // A leaf's provides ports answer other leaves, each call on its own.
        options.calls_hold_other_ports = false;
        exec::Session session(exec::compile_exec_program(ctx.core), options);
        out.states.insert(initial);
        for (LeafStateIndex s = 0; s < out.states.size(); ++s) {
            if (cancelled())
                return Explored::Cancelled;
            model::reset_queues(ctx);
            // Every state gets the range and invariant checks the leaf's own search gives it, so
            // that a variable out of its range ends there rather than counting on state after
            // state.
            if (s == 0)
                exec::explore_initial_state(session, ctx, out.state(s), found_);
            else
                exec::explore_reached_state(session, ctx, out.state(s), found_);
            if (!record(out))
                return Explored::TooLarge;
        }
        return Explored::Done;
    }

  private:
    // Enters the expansion just explored; false when it takes the leaf past its bound.
    bool record(LeafLts& out) {
        constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
        CRV_ASSERT(found_.next_id < none, "an expansion of {} local states", found_.next_id);
        const auto locals = static_cast<std::uint32_t>(found_.next_id);
        by_local_.assign(locals, none);
        for (std::size_t k = 0; k < found_.size(); ++k)
            by_local_[found_.id(k)] = static_cast<std::uint32_t>(k);
        locals_.clear();
        for (std::uint32_t local = 0; local < locals; ++local) {
            if (by_local_[local] == none) {
                locals_.push_back(no_leaf_state);
                continue;
            }
            locals_.push_back(out.states.insert(found_.record(by_local_[local])).first);
            if (out.states.size() > max_leaf_states)
                return false;
        }
        edges_.clear();
        for (const lts::Transition& t : found_.transitions)
            edges_.push_back({static_cast<std::uint32_t>(t.source),
                              static_cast<std::uint32_t>(t.target), t.label});
        out.add_expansion(edges_, locals_);
        return true;
    }

    const exec::ExecOptions& options_;
    exec::Successors found_;
    std::vector<std::uint32_t> by_local_;
    std::vector<LeafStateIndex> locals_;
    std::vector<LeafEdge> edges_;
};

} // namespace

void LeafLts::add_expansion(std::span<const LeafEdge> transitions,
                            std::span<const LeafStateIndex> locals) {
    edges.insert(edges.end(), transitions.begin(), transitions.end());
    edge_begin.push_back(static_cast<std::uint32_t>(edges.size()));
    local_states.insert(local_states.end(), locals.begin(), locals.end());
    local_begin.push_back(static_cast<std::uint32_t>(local_states.size()));
}

std::optional<std::size_t> LeafCache::position(std::string_view leaf_path) const {
    auto it = std::lower_bound(leaf_paths.begin(), leaf_paths.end(), leaf_path);
    if (it == leaf_paths.end() || *it != leaf_path)
        return std::nullopt;
    return static_cast<std::size_t>(it - leaf_paths.begin());
}

namespace {

// Whether an external requires port of leaf `path` is served by another leaf, or bound to a
// component without behaviour or to nothing: the events its queue takes in then show in the
// leaf's LTS, as the steps the serving leaf takes part in, or as the device's own, which it sends
// whenever the port's interface allows, at rest as well as in a run.
bool shows_external_arrivals(const FlatSystem& flat, const std::string& path,
                             const LeafContext& leaf) {
    for (const model::ModelPort& port : leaf.context.model().ports) {
        if (!port.external)
            continue;
        const auto route = flat.routes.find(LeafPort{path, port.name});
        if (route == flat.routes.end())
            continue;
        const RouteTarget::External* ext = route->second.external();
        if (route->second.leaf() || (ext && ext->is_foreign))
            return true;
    }
    return false;
}

} // namespace

lib::Result<LeafCache> build_leaf_cache(FlatSystem& flat, const LeafCacheOptions& options) {
    LeafCache cache;
    std::vector<LeafContext*> contexts;
    for (auto& [path, leaf] : flat.leaves) {
        cache.leaf_paths.push_back(path);
        contexts.push_back(&leaf);
    }
    const std::size_t n = contexts.size();
    cache.leaves.resize(n);
    cache.explored_states.resize(n);

    // The first leaf, in leaf order, that ends the exploration: found too large, or its run
    // stopped (a fault of the model met with the checks skipped, a bound of the engine). Leaves
    // after it give up; leaves before it run to their end, so the one reported does not depend
    // on timing.
    std::atomic<std::size_t> ended{n};
    std::vector<std::optional<lib::Error>> stops(n);
    auto end_at = [&](std::size_t i) {
        std::size_t seen = ended.load();
        while (i < seen && !ended.compare_exchange_weak(seen, i)) {
        }
    };
    auto explore = [&](std::size_t i, LeafExplorer& explorer) {
        try {
            const Explored result = explorer.explore(
                contexts[i]->context, contexts[i]->initial_state.view(), cache.leaves[i],
                shows_external_arrivals(flat, cache.leaf_paths[i], *contexts[i]),
                [&] { return ended.load() < i; });
            if (result == Explored::TooLarge)
                end_at(i);
        } catch (lib::RunStopped& stopped) {
            stops[i] = std::move(stopped.error);
            end_at(i);
        }
    };
    const std::uint64_t workers = std::clamp<std::uint64_t>(options.workers, 1, n == 0 ? 1 : n);
    if (workers == 1) {
        LeafExplorer explorer(options.exec);
        for (std::size_t i = 0; i < n && ended.load() == n; ++i)
            explore(i, explorer);
    } else {
        // Memory or a thread that runs out here is the user's news (lib/out_of_memory.h).
        tbb::task_arena pool(static_cast<int>(std::min<std::uint64_t>(workers, 1024)));
        pool.initialize();
        pool.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  LeafExplorer explorer(options.exec);
                                  for (std::size_t i = r.begin(); i != r.end(); ++i)
                                      explore(i, explorer);
                              });
        });
    }
    if (const std::size_t i = ended.load(); i < n) {
        if (stops[i])
            throw lib::RunStopped{std::move(*stops[i])};
        return lib::Error{fmt::format("leaf {} needs more than {} expanded states",
                                      cache.leaf_paths[i], max_leaf_states)};
    }

    if (options.compress_leaves && options.compress) {
        for (std::size_t i = 0; i < n; ++i) {
            if (cache.leaves[i].size() < 2)
                continue;
            CompressedLeaf compressed = options.compress(cache.leaves[i]);
            cache.explored_states[i] = std::move(cache.leaves[i].states);
            cache.leaves[i] = std::move(compressed.lts);
            // The initial state is the first state explored.
            if (!compressed.representative.empty()) {
                const auto words = cache.explored_states[i]->get(compressed.representative[0]);
                contexts[i]->initial_state.words.assign(words.begin(), words.end());
            }
        }
    }
    return cache;
}

std::vector<LeafStateIndex> initial_product_state(const FlatSystem& flat, const LeafCache& cache) {
    std::vector<LeafStateIndex> row;
    row.reserve(cache.leaf_paths.size());
    for (std::size_t i = 0; i < cache.leaf_paths.size(); ++i) {
        auto leaf = flat.leaves.find(cache.leaf_paths[i]);
        CRV_ASSERT(leaf != flat.leaves.end(), "leaf {} is not in the flattened system",
                   cache.leaf_paths[i]);
        std::optional<LeafStateIndex> s = cache.leaves[i].find(leaf->second.initial_state.view());
        CRV_ASSERT(s.has_value(), "the initial state of leaf {} is not in its cache",
                   cache.leaf_paths[i]);
        row.push_back(*s);
    }
    for (const PassthroughPort& port : flat.passthrough_ports)
        row.push_back(port.initial);
    return row;
}

} // namespace corvane::compose
