#include "replay/walk/walker.h"

#include "lib/failure.h"
#include "model/core.h"
#include "replay/labels.h"
#include "replay/verdicts.h"
#include "replay/walk/detail/helpers.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace corvane::replay::walk {

namespace {

std::string nondeterminism_message(std::size_t count, std::string_view kind) {
    return fmt::format("{} trace-consistent {} branches — genuine non-determinism (§6.2/§9.1b)",
                       count, kind);
}

// Appends `label` unless it is there already.
void add_distinct(std::vector<std::string>& list, const std::string& label) {
    if (std::find(list.begin(), list.end(), label) == list.end())
        list.push_back(label);
}

// The merge of unmarked outcomes that all used the whole trace, or none.
std::optional<WalkOutcome> merge(const std::vector<WalkOutcome>& kept, std::size_t trace_size) {
    for (const WalkOutcome& o : kept)
        if (o.consumed != trace_size)
            return std::nullopt;
    std::size_t common = 0;
    for (;; ++common) {
        bool all = true;
        for (const WalkOutcome& o : kept)
            if (o.hops.size() <= common || !steps_equal(o.hops[common], kept[0].hops[common])) {
                all = false;
                break;
            }
        if (!all)
            break;
    }
    // Then the edges of one out event the environment sends into the queue, which differ in the
    // environment's own state only: what it sends next tells them apart, so the walk stops
    // after them and offers what may follow.
    for (;; ++common) {
        const bool alike = std::all_of(kept.begin(), kept.end(), [&](const WalkOutcome& o) {
            return o.hops.size() > common && o.hops[common].kind.is_queue_in() &&
                   steps_alike(o.hops[common], kept[0].hops[common]);
        });
        if (!alike)
            break;
    }
    const WalkOutcome& first = kept.front();
    WalkOutcome m;
    m.consumed = first.consumed;
    m.sp_open = first.sp_open;
    std::vector<std::string> eligible;
    if (common == 0) {
        if (std::any_of(kept.begin(), kept.end(),
                        [](const WalkOutcome& o) { return o.hops.empty(); }) ||
            detail::first_states_differ(kept))
            return std::nullopt;
        for (const WalkOutcome& o : kept)
            add_distinct(eligible, o.hops[0].label);
        if (eligible.size() < 2)
            return std::nullopt;
        m.state = first.hops[0].state;
    } else {
        // What each may do next: the hop it takes after the prefix, or what it offers where it
        // stops there.
        for (const WalkOutcome& o : kept) {
            if (o.hops.size() > common)
                add_distinct(eligible, o.hops[common].label);
            else if (o.eligible)
                for (const std::string& l : *o.eligible)
                    add_distinct(eligible, l);
            else
                return std::nullopt;
        }
        if (eligible.size() < 2)
            return std::nullopt;
        m.hops.assign(first.hops.begin(), first.hops.begin() + static_cast<std::ptrdiff_t>(common));
        m.state = m.hops.back().state;
        // The prefix must hold every trace label the branches took: one they took after it
        // would be dropped from what the merge shows.
        const std::size_t shown = static_cast<std::size_t>(
            std::count_if(m.hops.begin(), m.hops.end(), [](const WalkStep& h) {
                return !h.kind.as_dispatch() && !h.completion;
            }));
        if (shown < m.consumed)
            return std::nullopt;
    }
    m.eligible = std::move(eligible);
    return m;
}

} // namespace

bool preferred_over(const model::ModelContext& ctx, const WalkOutcome& b, const WalkOutcome& a) {
    const std::size_t n = std::min(a.hops.size(), b.hops.size());
    std::size_t i = 0;
    while (i < n && steps_alike(a.hops[i], b.hops[i]))
        ++i;
    if (i == n)
        return b.hops.size() < a.hops.size();
    const WalkStep& sa = a.hops[i];
    const WalkStep& sb = b.hops[i];
    const bool qa = is_queued_requires_out_step(ctx, sa);
    const bool qb = is_queued_requires_out_step(ctx, sb);
    if (qa != qb)
        return qb;
    constexpr auto far = std::numeric_limits<std::uint32_t>::max();
    auto place = [&](const WalkStep& s) {
        auto loc = handler_location_for_label(ctx, s.label);
        return loc ? std::pair{loc->line, loc->col} : std::pair{far, far};
    };
    const auto pa = place(sa);
    const auto pb = place(sb);
    if (pa != pb)
        return pb < pa;
    return sb.label < sa.label;
}

WalkOutcome choose_branch(const WalkEnv& env, std::span<const std::string> trace,
                          bool may_stop_at_start, std::vector<WalkState> branches,
                          std::string_view kind, WalkBudget& budget) {
    if (budget.exhausted || budget.depth >= walk_branch_depth_limit) {
        budget.exhausted = true;
        return WalkOutcome::fail(render_failure_from_str(walk_budget_message));
    }
    const std::size_t count = branches.size();
    // Where the trail stood when the walk split: what the model offers there, should every
    // branch leave the trail.
    const std::optional<NodeId> stands =
        branches.empty() ? std::nullopt : std::optional(branches.front().stands);
    const std::optional<std::string> claimed =
        branches.empty() ? std::nullopt : branches.front().claimed_verdict;
    std::vector<WalkOutcome> kept;
    bool broken = false;
    ++budget.depth;
    for (WalkState& b : branches) {
        WalkOutcome o = walk_to_boundary(env, trace, may_stop_at_start, std::move(b), budget);
        if (budget.exhausted) {
            --budget.depth;
            return WalkOutcome::fail(render_failure_from_str(walk_budget_message));
        }
        if (!o.failed())
            kept.push_back(std::move(o));
        else if (!o.failure->alternatives.empty())
            // A choice further on that the walk left to the engine: its outcomes are this
            // branch's.
            for (const std::shared_ptr<const WalkOutcome>& a : o.failure->alternatives)
                kept.push_back(*a);
        else
            broken = broken || !o.failure->mid_rtc;
    }
    --budget.depth;
    branches.clear();

    // Outcomes the engine must match itself give way to any others.
    if (std::any_of(kept.begin(), kept.end(),
                    [](const WalkOutcome& o) { return !is_match_marker(o.marker); }))
        std::erase_if(kept, [](const WalkOutcome& o) { return is_match_marker(o.marker); });
    // A verdict the trace does not claim gives way to a branch without one that follows the
    // trace as far to a state the model rests in, or to the trace's end inside a run that may
    // go on without one: the model need not go there, and from that branch the trace may go on.
    std::optional<std::size_t> furthest_unmarked;
    for (const WalkOutcome& o : kept)
        if (!o.marker && (!o.eligible || o.consumed == trace.size()))
            furthest_unmarked = std::max(furthest_unmarked.value_or(0), o.consumed);
    // Where the branches without a verdict disagree, which one the model takes is not the
    // trace's to tell: the verdict stays among them.
    if (furthest_unmarked) {
        std::vector<WalkOutcome> without = kept;
        std::erase_if(without, [&](const WalkOutcome& o) {
            return o.marker && !is_match_marker(o.marker) &&
                   !marker_may_conclude(o.marker, claimed) && o.consumed <= *furthest_unmarked;
        });
        if (std::all_of(without.begin(), without.end(), [&](const WalkOutcome& o) {
                return outcomes_identical(o, without.front());
            }))
            kept = std::move(without);
    }
    // A verdict reached while the trace goes on leaves the trace there: a branch that follows
    // the trace further outweighs it (a later verdict of that branch included).
    std::size_t furthest = 0;
    for (const WalkOutcome& o : kept)
        furthest = std::max(furthest, o.consumed);
    std::erase_if(kept, [&](const WalkOutcome& o) {
        return o.marker && is_verdict_label(*o.marker) && o.consumed < furthest &&
               o.consumed < trace.size();
    });
    // A marked end (a verdict, a match) outweighs an unmarked one.
    if (std::any_of(kept.begin(), kept.end(), [](const WalkOutcome& o) { return o.marker; }))
        std::erase_if(kept, [](const WalkOutcome& o) { return !o.marker; });

    // A refusal names what the model offers where the branches part.
    if (broken) {
        RenderFailure f = render_failure_from_string(
            nondeterminism_message(std::max<std::size_t>(kept.size(), 1), kind));
        f.stuck_node = stands;
        return WalkOutcome::fail(std::move(f));
    }
    if (kept.empty()) {
        RenderFailure f = render_failure_mid_rtc(
            fmt::format("trace diverges from all {} {} branches", count, kind));
        f.stuck_node = stands;
        return WalkOutcome::fail(std::move(f));
    }
    if (std::all_of(kept.begin() + 1, kept.end(),
                    [&](const WalkOutcome& o) { return outcomes_identical(o, kept.front()); }))
        return std::move(kept.front());
    if (kept.front().marker) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < kept.size(); ++i)
            if (preferred_over(env.ctx, kept[i], kept[best]))
                best = i;
        return std::move(kept[best]);
    }
    if (env.reach) // the merge asks which outcomes used the whole trace
        for (const WalkOutcome& o : kept)
            env.reach->note(trace, o.consumed);
    if (auto merged = merge(kept, trace.size()))
        return std::move(*merged);
    RenderFailure f = render_failure_from_string(nondeterminism_message(kept.size(), kind));
    f.stuck_node = stands;
    for (WalkOutcome& o : kept)
        f.alternatives.push_back(std::make_shared<const WalkOutcome>(std::move(o)));
    return WalkOutcome::fail(std::move(f));
}

WalkOutcome walk_from_snapshot(const WalkEnv& env, std::span<const std::string> trace,
                               NodeId start, bool may_stop_at_start, WalkFlags flags) {
    const ExploredGraph& g = env.graph;
    auto snap = g.snapshots.find(start);
    if (snap == g.snapshots.end())
        snap = g.snapshots.find(g.root);
    if (snap == g.snapshots.end())
        return WalkOutcome::fail(render_failure_from_str("source node has no snapshot"));
    WalkState w;
    w.state = snap->second;
    w.current = start;
    w.stands = start;
    w.prefer_tau = flags.prefer_tau;
    w.flush_label_edges = flags.flush_label_edges;
    w.resume_requires_call = flags.resume_requires_call;
    w.claimed_verdict = flags.claimed_verdict;
    w.collect_ways = flags.collect_ways;
    WalkBudget budget;
    return walk_to_boundary(env, trace, may_stop_at_start, std::move(w), budget);
}

WalkOutcome defer_edges_from_boundary(const WalkEnv& env, std::span<const std::string> trace,
                                      const WalkFlags& flags) {
    std::vector<std::uint32_t> defers;
    for (const std::uint32_t e : env.index.out(env.graph.root))
        if (env.index.facts(e).cls == lts::LabelClass::Defer)
            defers.push_back(e);
    if (defers.size() != 1) {
        // Refused where the model rests: what it offers there.
        RenderFailure f = render_failure_from_string(fmt::format(
            "{} <defer> edges from boundary (ambiguous / no pending deferral)", defers.size()));
        f.stuck_node = env.graph.root;
        return WalkOutcome::fail(std::move(f));
    }
    if (env.reach)
        env.reach->note(trace, 0);
    const std::span<const std::string> rest = trace.empty() ? trace : trace.subspan(1);
    // The block's run may end in the verdict the trail claims, as a handler's run may.
    WalkFlags inner;
    inner.claimed_verdict = flags.claimed_verdict;
    inner.collect_ways = flags.collect_ways;
    WalkOutcome o =
        walk_from_snapshot(env, rest, env.index.edge(defers.front()).target, true, inner);
    if (!o.failed())
        ++o.consumed;
    else
        // The ways a later choice left to the engine count the "<defer>" entry as well.
        for (std::shared_ptr<const WalkOutcome>& a : o.failure->alternatives) {
            WalkOutcome counted = *a;
            ++counted.consumed;
            a = std::make_shared<const WalkOutcome>(std::move(counted));
        }
    return o;
}

std::optional<RenderFailure> auto_drivable_edge(const ExploredGraph& graph,
                                                const EdgeIndex& index) {
    using lts::LabelClass;
    for (const std::uint32_t e : index.out(graph.root)) {
        const LabelClass cls = index.facts(e).cls;
        if (cls == LabelClass::Tau || cls == LabelClass::HandlerEntry ||
            cls == LabelClass::Flush || cls == LabelClass::External)
            return render_failure_from_string(fmt::format(
                "non-quiescent node: auto-drivable edge {} needs auto-extension (M3 "
                "auto-extend, §6.3)",
                index.text(e)));
    }
    return std::nullopt;
}

std::optional<frontend::syntax::SrcLoc> handler_location_for_label(const model::ModelContext& ctx,
                                                                   std::string_view label) {
    auto parts = split_label(ctx, label);
    if (!parts)
        return std::nullopt;
    const model::ModelCore& core = ctx.model();
    for (const model::HandlerArm& arm : model_handlers(ctx))
        if (arm.event == parts->second &&
            (arm.port == parts->first ||
             (core.is_interface && arm.port == core.default_port_name)))
            return arm.loc;
    return std::nullopt;
}

bool is_queued_requires_out_step(const model::ModelContext& ctx, const WalkStep& step) {
    if (!step.kind.is_queue_in())
        return false;
    auto parts = requires_out_label_parts(ctx, step.label);
    if (!parts)
        return false;
    const model::ModelCore& core = ctx.model();
    auto it = core.port_index.find(parts->first);
    if (it == core.port_index.end() || it->second >= core.ports.size())
        return false;
    return core.ports[it->second].external;
}

} // namespace corvane::replay::walk
