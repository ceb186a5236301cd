#include "replay/walk/walker.h"

#include "lib/debug_text.h"
#include "lib/stderr_sink.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "model/core.h"
#include "model/eval.h"
#include "model/state.h"
#include "replay/labels.h"
#include "replay/verdicts.h"
#include "replay/walk/edge_tests.h"
#include "replay/walk/detail/helpers.h"
#include "search/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace corvane::replay::walk {

namespace {

using lts::LabelClass;

constexpr std::size_t equivalence_steps = 255;
constexpr std::size_t silent_chain_nodes = 256;
constexpr std::size_t cycle_search_steps = 4096;

void write_debug(std::FILE* out, const std::string& line) {
    lib::write_stderr(out, line + '\n');
}

std::string debug_pair(const PortEvent& p) {
    return "(" + lib::debug_quoted(p.port) + ", " + lib::debug_quoted(p.event) + ")";
}

std::string debug_pairs(const std::vector<PortEvent>& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i)
            out += ", ";
        out += debug_pair(pairs[i]);
    }
    return out + "]";
}

// A verdict edge ends a walk with its label as the marker.
bool is_verdict_edge(std::string_view text, LabelClass cls) {
    return (cls == LabelClass::Illegal && is_transition_error_label(text)) ||
           lts::in_label_list(lts::LabelList::WalkVerdictEdge, text);
}

// One call of `walk_to_boundary`: the walk state and the walk-local data.
class Walk {
  public:
    Walk(const WalkEnv& env, std::span<const std::string> trace, bool may_stop_at_start,
         WalkState w, WalkBudget& budget)
        : env_(env), ctx_(env.ctx), ix_(env.index), trace_(trace), may_stop_(may_stop_at_start),
          w_(std::move(w)), budget_(budget) {}

    WalkOutcome run();

  private:
    // The walk from here on in state `w`, with this walk's local data; `raced` when it starts at
    // the race it settles (it takes the label there at once).
    WalkOutcome continued(WalkState w, bool raced) const {
        Walk sub(env_, trace_, may_stop_, std::move(w), budget_);
        sub.visit_count_ = visit_count_;
        sub.first_hop_index_ = first_hop_index_;
        sub.cycle_armed_ = cycle_armed_;
        sub.pending_flush_ = pending_flush_;
        sub.dispatch_nondeterministic_ = dispatch_nondeterministic_;
        if (raced)
            sub.raced_at_ = std::pair{sub.w_.current, sub.w_.consumed};
        ++budget_.depth;
        WalkOutcome o = sub.run();
        --budget_.depth;
        return o;
    }
    std::optional<WalkOutcome> silent_step_race();
    // ---- moves ----
    model::StateRecord state_of(NodeId node) const {
        return node_snapshot(env_.graph, env_.overrides, node, w_.state);
    }
    void take_hop(std::uint32_t e, StepKind kind, bool completion = false) {
        const NodeId target = ix_.edge(e).target;
        model::StateRecord st = state_of(target);
        w_.hops.push_back({std::string(ix_.text(e)), st, std::move(kind), target, completion});
        w_.state = std::move(st);
        w_.current = target;
        w_.stands = target;
        w_.visited_silent.clear();
    }
    // A silent step inside a run that puts an external port's event into its queue is kept as
    // a hop of its own, so that the replay shows the arrival where it happens.
    void note_silent_arrival(WalkState& w, NodeId target) const {
        const model::ModelCore& core = ctx_.model();
        if (w.hops.empty() || !shows_silent_arrivals(core))
            return;
        const model::StateRecord after = node_snapshot(env_.graph, env_.overrides, target, w.state);
        // Records of a graph built by hand may hold less than the model's layout.
        std::vector<std::uint32_t> offsets;
        if (!model::variable_offsets(core, w.state.view(), offsets) ||
            !model::variable_offsets(core, after.view(), offsets))
            return;
        const model::DecodedState a = model::decode_state(core, w.state.view());
        const model::DecodedState b = model::decode_state(core, after.view());
        for (const model::PortQueue& q : b.queues) {
            const auto was = std::find_if(a.queues.begin(), a.queues.end(), [&](const auto& o) {
                return o.port_name == q.port_name;
            });
            const std::size_t before = was == a.queues.end() ? 0 : was->entries.size();
            // One more than the queue holds is its overflow, no arrival.
            if (q.entries.size() != before + 1 || q.entries.size() > ctx_.queue_size_external ||
                !std::equal(q.entries.begin(), q.entries.end() - 1,
                            was == a.queues.end() ? q.entries.begin() : was->entries.begin()))
                continue;
            const std::string label = fmt::format("{}.{}", core.text(q.port_name),
                                                  core.text(q.entries.back().event));
            w.hops.push_back({label, after, StepKind::silent_arrival(), target, false});
            return;
        }
    }
    void silent_move(NodeId node) {
        note_silent_arrival(w_, node);
        w_.state = state_of(node);
        w_.visited_silent.insert(node);
        w_.current = node;
    }
    // The hop kind of an arrival: QueueIn (and the pair queued) for a requires out event.
    StepKind arrival_kind(std::string_view label, bool also_spq) {
        auto parts = requires_out_label_parts(ctx_, label);
        if (!parts)
            return StepKind::observable();
        PortEvent pair{std::move(parts->first), std::move(parts->second)};
        if (also_spq && w_.sp_open)
            w_.spq.push_back(pair);
        w_.qp.push_back(std::move(pair));
        return StepKind::queue_in();
    }

    // ---- the next label ----
    std::optional<std::string_view> next_label() const {
        if (env_.reach)
            env_.reach->note(trace_, w_.consumed);
        if (w_.consumed < trace_.size())
            return std::string_view(trace_[w_.consumed]);
        return std::nullopt;
    }
    lts::LabelId next_id() {
        if (cached_at_ != w_.consumed) {
            if (env_.reach)
                env_.reach->note(trace_, w_.consumed);
            cached_id_ = lts::plain_label(lts::intern_label(trace_[w_.consumed]));
            cached_at_ = w_.consumed;
        }
        return cached_id_;
    }
    bool hop_or_may_stop() const { return may_stop_ || !w_.hops.empty(); }

    // ---- ends ----
    WalkOutcome end(std::optional<std::string> marker, model::StateRecord state,
                    std::optional<std::vector<std::string>> eligible = std::nullopt) {
        WalkOutcome o;
        o.hops = std::move(w_.hops);
        o.state = std::move(state);
        o.eligible = std::move(eligible);
        o.marker = std::move(marker);
        o.consumed = w_.consumed;
        o.sp_open = w_.sp_open;
        o.stop = w_.current;
        return o;
    }
    WalkOutcome livelock(std::size_t loop_start) {
        WalkOutcome o = end(std::string(lts::text::livelock), state_of(w_.current));
        o.end = WalkOutcome::End::Livelock;
        o.loop_start = loop_start;
        return o;
    }
    WalkOutcome branch(std::vector<WalkState> states, std::string_view kind) {
        return choose_branch(env_, trace_, may_stop_, std::move(states), kind, budget_);
    }

    // ---- rules ----
    std::optional<WalkOutcome> stop_rules(std::span<const std::uint32_t> out);
    std::optional<WalkOutcome> trace_label_rules(const std::vector<std::uint32_t>& cands,
                                                 std::span<const std::uint32_t> out, bool& moved);
    WalkOutcome observable_choice(const std::vector<std::uint32_t>& cands);
    std::optional<WalkOutcome> take_trace_label(std::uint32_t e, std::span<const std::uint32_t> out,
                                                bool& moved);
    bool flush_label_rule(std::optional<std::string_view> next, std::span<const std::uint32_t> out);
    std::optional<WalkOutcome> obligation_rules(std::optional<std::string_view> next,
                                                std::span<const std::uint32_t> out, bool& moved);
    std::optional<WalkOutcome> handler_nondeterminism(const std::vector<std::uint32_t>& cands);
    std::optional<WalkOutcome> queue_rules(bool& moved);
    void write_q2_lines(const PortEvent& pair, std::span<const std::uint32_t> out,
                        std::optional<std::string_view> next) const;
    std::optional<WalkOutcome> dispatch_at_node(const PortEvent& pair,
                                                std::span<const std::uint32_t> out,
                                                std::optional<std::string_view> next, bool& moved);
    std::optional<WalkOutcome> dispatch_in_obligation(std::span<const std::uint32_t> out,
                                                      std::optional<std::string_view> next,
                                                      bool& moved);
    std::optional<WalkOutcome> external_edge(std::span<const std::uint32_t> out,
                                             std::optional<std::string_view> next, bool& moved);
    std::optional<WalkOutcome> silent_rules(bool& moved);
    WalkOutcome end_rules(bool& moved);
    // What the end rules of one pass look at.
    struct EndView {
        std::span<const std::uint32_t> out;
        std::optional<std::string_view> next;
        std::vector<std::uint32_t> plain; // the plain edges out of the current node
    };
    WalkOutcome end_hop(const EndView& v, std::uint32_t e, StepKind kind, bool& moved,
                        bool completion = false);
    std::optional<WalkOutcome> last_port_action(const EndView& v, bool& moved);
    std::optional<WalkOutcome> last_provides_out(const EndView& v, std::uint32_t e, bool& moved);
    void report_forking(std::pair<std::string_view, std::string_view> trigger,
                        std::pair<std::string_view, std::string_view> edge_parts);
    std::optional<WalkOutcome> last_plain_edge(const EndView& v, bool& moved);
    std::optional<WalkOutcome> repeated_requires_out(const EndView& v, bool& moved);
    std::optional<WalkOutcome> choice_at_end(const EndView& v, bool has_output,
                                             std::vector<std::string>& eligible);
    std::optional<WalkOutcome> verdict_or_deadlock(const EndView& v);
    bool flush_inside_step(const EndView& v);
    std::optional<WalkOutcome> unmatched_label(const EndView& v,
                                               const std::vector<std::string>& eligible);
    std::optional<WalkOutcome> livelock_after_end(const EndView& v, bool& moved);
    std::optional<WalkOutcome> claimed_livelock();
    bool equivalent_targets(NodeId a, NodeId b) const;
    bool silent_chain_reaches_boundary(NodeId start) const;
    bool cycle_ahead() const;
    // The run from `start` (silent and modal steps, short of a stored state) reaches an edge of
    // `label`.
    bool run_reaches_label(NodeId start, lts::LabelId label) const;
    void implied_dispatch(std::uint32_t candidate);
    void edgeless_dispatches();
    std::size_t handlers_on(const PortEvent& pair) const;
    WalkOutcome stuck();
    void write_ll_lines(std::size_t loop_start) const;

    const WalkEnv& env_;
    const model::ModelContext& ctx_;
    const EdgeIndex& ix_;
    std::span<const std::string> trace_;
    bool may_stop_;
    WalkState w_;
    WalkBudget& budget_;

    std::unordered_map<NodeId, std::uint32_t> visit_count_;
    std::unordered_map<NodeId, std::size_t> first_hop_index_;
    bool cycle_armed_ = false;
    std::optional<std::string> pending_flush_;
    bool dispatch_nondeterministic_ = false;
    // The point (node, consumed) whose race a parent walk settles.
    std::optional<std::pair<NodeId, std::size_t>> raced_at_;

    std::size_t cached_at_ = static_cast<std::size_t>(-1);
    lts::LabelId cached_id_{};
};

std::size_t Walk::handlers_on(const PortEvent& pair) const {
    return detail::count_clauses_on_trigger(model_handlers(ctx_), pair.port, pair.event);
}

// R0: the queued events the run takes at this node without an edge of their own, in order. The
// hop before such a dispatch shows the state the dispatch starts from: the handlers between
// them ran without a step of their own.
void Walk::edgeless_dispatches() {
    const auto it = env_.dispatch_map.find(w_.current);
    if (it == env_.dispatch_map.end())
        return;
    if (w_.edgeless_node != w_.current) {
        w_.edgeless_node = w_.current;
        w_.edgeless_taken = 0;
    }
    const std::vector<NodeDispatch>& list = it->second;
    while (w_.edgeless_taken < list.size() && list[w_.edgeless_taken].edgeless && !w_.qp.empty() &&
           w_.qp.front() == list[w_.edgeless_taken].pair) {
        const NodeDispatch& d = list[w_.edgeless_taken++];
        w_.qp.erase(w_.qp.begin());
        if (!w_.spq.empty() && w_.spq.front() == d.pair)
            w_.spq.erase(w_.spq.begin());
        if (!w_.hops.empty() && w_.hops.back().node == w_.current &&
            w_.hops.back().kind.as_dispatch())
            w_.hops.back().state = d.before;
        w_.state = d.before;
        w_.hops.push_back({std::string(lts::text::tau), d.before,
                           StepKind::dispatch(d.pair.port, d.pair.event), w_.current, false});
    }
}

WalkOutcome Walk::run() {
    for (;;) {
        edgeless_dispatches();
        const std::span<const std::uint32_t> out = ix_.out(w_.current);
        if (auto o = stop_rules(out))
            return std::move(*o);
        // R6: candidates, one per target.
        const std::optional<std::string_view> next = next_label();
        std::vector<std::uint32_t> cands;
        if (next) {
            std::vector<NodeId> seen;
            cands = detail::distinct_target_transitions(ix_, w_.current, next_id(), seen);
        }
        bool moved = false;
        if (auto o = trace_label_rules(cands, out, moved))
            return std::move(*o);
        if (moved || flush_label_rule(next, out))
            continue;
        if (auto o = obligation_rules(next, out, moved))
            return std::move(*o);
        if (moved)
            continue;
        // R13: queue dispatch and external edges.
        if (auto o = queue_rules(moved))
            return std::move(*o);
        if (moved)
            continue;
        // R14: silent moves.
        if (auto o = silent_rules(moved))
            return std::move(*o);
        if (moved)
            continue;
        // R15: end of trace, verdicts and stuck walks.
        WalkOutcome o = end_rules(moved);
        if (moved)
            continue;
        return o;
    }
}

// R1 to R5: the walk ends before it looks at the next label.
std::optional<WalkOutcome> Walk::stop_rules(std::span<const std::uint32_t> out) {
    // R1: boundary.
    if (env_.graph.snapshots.contains(w_.current) && hop_or_may_stop()) {
        std::optional<std::string> marker;
        if (pending_flush_)
            marker = match_flush_marker(*pending_flush_);
        return end(std::move(marker), env_.graph.snapshots.at(w_.current));
    }
    // R2: chain limit.
    if (w_.hops.size() > walk_hop_limit)
        return WalkOutcome::fail(
            render_failure_from_str("RTC chain too long (possible internal loop)"));
    if (budget_.exhausted || ++budget_.passes > walk_pass_budget) {
        budget_.exhausted = true;
        return WalkOutcome::fail(render_failure_from_str(walk_budget_message));
    }
    // R3: count the visit.
    const std::uint32_t visits = ++visit_count_[w_.current];
    first_hop_index_.try_emplace(w_.current, w_.hops.size());
    // R4: livelock by revisit.
    if (cycle_armed_ && visits > 1)
        return livelock(first_hop_index_.at(w_.current));
    // R5: queue overflow. Where the node offers a visible label too, the overflow is one way the
    // model may go from here, not the only one: never taken where the trail goes on along that
    // label, and in a session that extends the trail only where the trail claims it (a plain
    // replay whose trail ends there shows where the model may go).
    if (w_.hops.empty() || std::none_of(out.begin(), out.end(), [&](std::uint32_t e) {
            return ix_.text(e) == lts::text::queue_full;
        }))
        return std::nullopt;
    const std::optional<std::string_view> next = next_label();
    const bool on_the_trail =
        next && std::any_of(out.begin(), out.end(),
                            [&](std::uint32_t e) { return ix_.plain_id(e) == next_id(); });
    const auto other_way = [&](std::uint32_t e) {
        return ix_.facts(e).plain && !is_verdict_label(ix_.text(e));
    };
    if (!on_the_trail &&
        (w_.claimed_verdict == lts::text::queue_full || next || ctx_.extend_mode == 0 ||
         std::none_of(out.begin(), out.end(), other_way)))
        return end(std::string(lts::text::queue_full), state_of(w_.current));
    return std::nullopt;
}

// R7 to R10: the edges that carry the next label.
std::optional<WalkOutcome> Walk::trace_label_rules(const std::vector<std::uint32_t>& cands,
                                                   std::span<const std::uint32_t> out,
                                                   bool& moved) {
    // R7: handler non-determinism.
    if (cands.size() >= 2 && !ctx_.model().is_interface) {
        if (auto o = handler_nondeterminism(cands))
            return o;
    }
    // R8: observable choice.
    if (cands.size() >= 2)
        return observable_choice(cands);
    if (cands.size() == 1)
        return take_trace_label(cands.front(), out, moved);
    return std::nullopt;
}

WalkOutcome Walk::observable_choice(const std::vector<std::uint32_t>& cands) {
    std::vector<WalkState> states;
    for (const std::uint32_t e : cands) {
        WalkState b = w_;
        std::swap(b, w_);
        const StepKind kind = arrival_kind(ix_.text(e), true);
        take_hop(e, kind);
        ++w_.consumed;
        w_.prefer_tau = false;
        std::swap(b, w_);
        states.push_back(std::move(b));
    }
    return branch(std::move(states), "observable-choice");
}

// R9 and R10: the one edge of the next label, after a silent step the walk prefers.
std::optional<WalkOutcome> Walk::take_trace_label(std::uint32_t e,
                                                  std::span<const std::uint32_t> out, bool& moved) {
    // R9: tau first.
    if (w_.prefer_tau) {
        auto tau = std::find_if(out.begin(), out.end(), [&](std::uint32_t t) {
            return ix_.facts(t).cls == LabelClass::Tau &&
                   !w_.visited_silent.contains(ix_.edge(t).target);
        });
        if (tau != out.end()) {
            silent_move(ix_.edge(*tau).target);
            w_.prefer_tau = false;
            moved = true;
            return std::nullopt;
        }
    }
    if (auto o = silent_step_race())
        return o;
    // R10: take the trace label.
    implied_dispatch(e);
    const std::string label(ix_.text(e));
    take_hop(e, arrival_kind(label, true));
    ++w_.consumed;
    if (pending_flush_ && label_is_requires_in(ctx_, label))
        return end(match_flush_marker(*pending_flush_), w_.state);
    moved = true;
    return std::nullopt;
}

// R10 where a silent step of the model's own (an external port's event, an internal choice)
// may come before the trace label: the label is taken at once, unless that leads to a verdict
// that cuts the trace short, or misses the verdict the trail claims after its last label, where
// taking the silent step first follows the trace further or reaches that verdict.
std::optional<WalkOutcome> Walk::silent_step_race() {
    if (raced_at_ == std::pair{w_.current, w_.consumed} ||
        budget_.depth >= walk_branch_depth_limit)
        return std::nullopt;
    std::vector<NodeId> first;
    for (const std::uint32_t t : ix_.out(w_.current))
        if (ix_.facts(t).cls == LabelClass::Tau && ix_.edge(t).target != w_.current &&
            !w_.visited_silent.contains(ix_.edge(t).target))
            first.push_back(ix_.edge(t).target);
    if (first.empty())
        return std::nullopt;
    WalkOutcome direct = continued(w_, true);
    if (direct.failed() || budget_.exhausted)
        return direct;
    direct.raced_past = true;
    const bool cut_short = direct.marker && is_verdict_label(*direct.marker) &&
                           direct.consumed < trace_.size();
    const std::optional<std::string>& claimed = w_.claimed_verdict;
    const bool misses_claim =
        claimed && direct.consumed == trace_.size() && !marker_may_conclude(direct.marker, claimed);
    // A verdict the trail does not claim where it ends gives way to a silent step of the
    // model's own after which the trail goes as far without one (the model need not go there).
    const bool unclaimed = !claimed && direct.marker && is_verdict_label(*direct.marker) &&
                           direct.consumed == trace_.size();
    // Alternatives for a claimed verdict, or for the search of a way along the whole trail,
    // only while the walk has budget to spare for them.
    const bool collect = (claimed || w_.collect_ways) && budget_.passes < walk_pass_budget / 4;
    if (!cut_short && !misses_claim && !collect && !unclaimed)
        return direct;
    for (const NodeId t : first) {
        WalkState b = w_;
        note_silent_arrival(b, t);
        b.state = state_of(t);
        b.visited_silent.insert(t);
        b.current = t;
        WalkOutcome o = continued(std::move(b), false);
        if (budget_.exhausted)
            return o;
        if (o.failed())
            continue;
        if ((cut_short && o.consumed > direct.consumed) ||
            (misses_claim && o.consumed == trace_.size() && marker_may_conclude(o.marker, claimed)) ||
            (unclaimed && !o.marker && o.consumed == trace_.size()))
            return o;
        // Whether this walk leads to the claimed verdict may show only in later runs, or at
        // rest after the run where the direct walk misses it.
        if (collect && !cut_short && !o.marker) {
            o.after_missed_claim = misses_claim;
            std::vector<std::shared_ptr<const WalkOutcome>> later = std::move(o.raced);
            direct.raced.push_back(std::make_shared<const WalkOutcome>(std::move(o)));
            for (std::shared_ptr<const WalkOutcome>& r : later)
                direct.raced.push_back(std::move(r));
        }
    }
    return direct;
}

// R11: flush label. A port's flush edge is the trail's flush label of that name (as `traces -f`
// writes it), whether or not a retry asked for flush edges. True when the walk took it.
bool Walk::flush_label_rule(std::optional<std::string_view> next,
                            std::span<const std::uint32_t> out) {
    if (!next || !(w_.flush_label_edges || next->ends_with(lts::text::flush_suffix)))
        return false;
    const lts::LabelId want = next_id();
    auto flush = std::find_if(out.begin(), out.end(), [&](std::uint32_t e) {
        return ix_.facts(e).cls == LabelClass::Flush && ix_.plain_id(e) == want;
    });
    if (flush == out.end())
        return false;
    take_hop(*flush, StepKind::flush());
    ++w_.consumed;
    return true;
}

// R12: obligation labels.
std::optional<WalkOutcome> Walk::obligation_rules(std::optional<std::string_view> next,
                                                  std::span<const std::uint32_t> out, bool& moved) {
    if (!next)
        return std::nullopt;
    const lts::LabelId want = next_id();
    std::vector<std::uint32_t> modal;
    for (const std::uint32_t e : out)
        if (ix_.facts(e).modal && ix_.plain_id(e) == want)
            modal.push_back(e);
    if (modal.size() == 1) {
        ++w_.consumed;
        w_.sp_open = true;
        const NodeId t = ix_.edge(modal.front()).target;
        w_.state = state_of(t);
        w_.current = t;
        w_.stands = t;
        w_.visited_silent.clear();
        moved = true;
        return std::nullopt;
    }
    if (modal.size() < 2)
        return std::nullopt;
    std::vector<WalkState> states;
    for (const std::uint32_t e : modal) {
        WalkState b = w_;
        const NodeId t = ix_.edge(e).target;
        ++b.consumed;
        b.sp_open = true;
        b.state = state_of(t);
        b.current = t;
        b.stands = t;
        b.visited_silent.clear();
        b.prefer_tau = false;
        states.push_back(std::move(b));
    }
    return branch(std::move(states), "obligation-opener");
}

std::optional<WalkOutcome> Walk::handler_nondeterminism(const std::vector<std::uint32_t>& cands) {
    // Where the trail goes on (or claims another verdict), its next labels tell which arm ran:
    // the choice is followed, not ended.
    if (w_.consumed + 1 < trace_.size() ||
        (w_.claimed_verdict && *w_.claimed_verdict != lts::text::non_deterministic))
        return std::nullopt;
    const std::uint32_t first = cands.front();
    const std::string_view label = ix_.text(first);
    // Out events sent into the queue: which edge the run took shows only in what follows (a
    // second event, or the reply), so every edge is followed and the trail decides.
    if (label_is_requires_out(ctx_, label))
        return std::nullopt;
    auto parts = split_label(ctx_, label);
    if (!parts)
        return std::nullopt;
    // The guards are evaluated in the state of the current node, in a copy of the context.
    model::ModelContext at = ctx_;
    const model::StateRecord here = state_of(w_.current);
    model::restore_model_state(at, here.view());
    std::size_t enabled = 0;
    for (const model::HandlerArm& arm : model_handlers(ctx_)) {
        if (arm.port != parts->first || arm.event != parts->second)
            continue;
        bool holds = true;
        if (arm.guard_code) {
            model::LocalScopes scopes;
            model::EvalEnv eval{at, scopes, 0};
            holds = model::eval_bool(*arm.guard_code, eval);
        }
        enabled += holds;
    }
    if (enabled <= 1)
        return std::nullopt;
    w_.hops.push_back({std::string(label), here, StepKind::observable(), w_.current, false});
    ++w_.consumed;
    return end(std::string(lts::text::non_deterministic), here);
}

void Walk::implied_dispatch(std::uint32_t candidate) {
    if (w_.qp.empty() || !w_.sp_open)
        return;
    const PortEvent head = w_.qp.front();
    for (const WalkStep& h : w_.hops)
        if (const auto* d = h.kind.as_dispatch();
            d && d->port == head.port && d->event == head.event)
            return;
    auto parts = split_label(ctx_, ix_.text(candidate));
    if (!parts || !handler_calls_event(ctx_, head, parts->first, parts->second))
        return;
    if (env_.dispatch_map.contains(w_.current) || dispatches_anywhere(env_.dispatch_map, head))
        return;
    for (const std::uint32_t e : ix_.out(w_.current))
        if (ix_.facts(e).silent)
            return;
    w_.qp.erase(w_.qp.begin());
    if (!w_.spq.empty() && w_.spq.front() == head)
        w_.spq.erase(w_.spq.begin());
    w_.hops.push_back({std::string(lts::text::tau), state_of(w_.current),
                       StepKind::dispatch(head.port, head.event), w_.current, false});
}

std::optional<WalkOutcome> Walk::queue_rules(bool& moved) {
    const std::span<const std::uint32_t> out = ix_.out(w_.current);
    const std::optional<std::string_view> next = next_label();
    if (const NodeDispatch* d = edge_dispatch_at(env_.dispatch_map, w_.current);
        d && !w_.qp.empty() && w_.qp.front() == d->pair)
        return dispatch_at_node(d->pair, out, next, moved);
    if (auto o = dispatch_in_obligation(out, next, moved); o || moved)
        return o;
    return external_edge(out, next, moved);
}

void Walk::write_q2_lines(const PortEvent& pair, std::span<const std::uint32_t> out,
                          std::optional<std::string_view> next) const {
    write_debug(env_.options.debug_out,
                fmt::format("[q2] dispatch {}.{} at node {} next_ev={}; ALL edges:", pair.port,
                            pair.event, w_.current, lib::debug_optional_quoted(next)));
    for (const std::uint32_t e : out)
        write_debug(env_.options.debug_out,
                    fmt::format("[q2]   --{}--> {} kind={}", ix_.text(e), ix_.edge(e).target,
                                lts::debug_name(ix_.facts(e).cls)));
}

// Q3: dispatch at a dispatch node.
std::optional<WalkOutcome> Walk::dispatch_at_node(const PortEvent& pair,
                                                  std::span<const std::uint32_t> out,
                                                  std::optional<std::string_view> next,
                                                  bool& moved) {
    std::vector<std::uint32_t> silent;
    for (const std::uint32_t e : out)
        if (ix_.facts(e).silent)
            silent.push_back(e);
    if (silent.size() == 1) {
        if (env_.options.q2_debug)
            write_q2_lines(pair, out, next);
        const std::uint32_t e = silent.front();
        const NodeId t = ix_.edge(e).target;
        w_.state = state_of(t);
        w_.qp.erase(w_.qp.begin());
        if (!w_.spq.empty() && w_.spq.front() == pair)
            w_.spq.erase(w_.spq.begin());
        w_.hops.push_back({std::string(ix_.text(e)), w_.state,
                           StepKind::dispatch(pair.port, pair.event), t, false});
        w_.current = t;
        w_.visited_silent.clear();
        moved = true;
        return std::nullopt;
    }
    // A dispatch whose run is itself a verdict (an event no enabled handler takes) has no
    // silent edge: the verdict edge is where the dispatch leads.
    if (silent.empty())
        for (const std::uint32_t e : out)
            if (is_verdict_edge(ix_.text(e), ix_.facts(e).cls)) {
                w_.qp.erase(w_.qp.begin());
                if (!w_.spq.empty() && w_.spq.front() == pair)
                    w_.spq.erase(w_.spq.begin());
                model::StateRecord st = state_of(w_.current);
                w_.hops.push_back({std::string(lts::text::tau), st,
                                   StepKind::dispatch(pair.port, pair.event), w_.current, false});
                return end(std::string(ix_.text(e)), std::move(st));
            }
    // Several silent edges are a choice only between several handlers of the event; with
    // no silent edge at all there is nothing to take, however many handlers there are.
    if (silent.empty() || handlers_on(pair) < 2)
        return WalkOutcome::fail(
            render_failure_from_str("queue-dispatch node has ambiguous silent continuation"));
    const std::uint32_t e = silent.front();
    const NodeId t = ix_.edge(e).target;
    model::StateRecord st = state_of(t);
    w_.hops.push_back(
        {std::string(ix_.text(e)), st, StepKind::dispatch(pair.port, pair.event), t, false});
    return end(std::string(lts::text::non_deterministic), std::move(st));
}

// Q4: dispatch of a queued event while an obligation is open.
std::optional<WalkOutcome> Walk::dispatch_in_obligation(std::span<const std::uint32_t> out,
                                                        std::optional<std::string_view> next,
                                                        bool& moved) {
    if (!w_.sp_open || w_.qp.empty() || w_.spq.empty() || !(w_.qp.front() == w_.spq.front()) ||
        env_.dispatch_map.contains(w_.current))
        return std::nullopt;
    std::vector<std::uint32_t> silent;
    for (const std::uint32_t e : out)
        if (ix_.facts(e).silent && !w_.visited_silent.contains(ix_.edge(e).target))
            silent.push_back(e);
    if (silent.size() != 1 || ix_.facts(silent.front()).cls != LabelClass::Tau)
        return std::nullopt;
    const std::uint32_t e = silent.front();
    const bool typed_before = std::any_of(
        w_.hops.begin(), w_.hops.end(), [](const WalkStep& h) { return !h.kind.is_observable(); });
    const bool called = (ctx_.extend_mode != 0 || w_.resume_requires_call) &&
                        handler_call_reachable(ctx_, ix_, silent, w_.spq.front());
    // The silent step is the dispatch whether or not the handler's call shows later: a
    // walk that passed it without saying so would leave the event queued in the display
    // while the model has worked it off.
    const PortEvent pair = w_.spq.front();
    w_.spq.erase(w_.spq.begin());
    if (!w_.qp.empty() && w_.qp.front() == pair)
        w_.qp.erase(w_.qp.begin());
    take_hop(e, StepKind::dispatch(pair.port, pair.event), called && typed_before && !next);
    if (dispatch_nondeterministic_)
        return end(std::string(lts::text::non_deterministic), w_.state);
    dispatch_nondeterministic_ = false;
    moved = true;
    return std::nullopt;
}

// Q5: external edges.
std::optional<WalkOutcome> Walk::external_edge(std::span<const std::uint32_t> out,
                                               std::optional<std::string_view> next, bool& moved) {
    for (const std::uint32_t e : out) {
        if (ix_.facts(e).cls != LabelClass::External)
            continue;
        const NodeId t = ix_.edge(e).target;
        if (w_.visited_silent.contains(t))
            continue;
        const bool at_boundary = env_.graph.snapshots.contains(t);
        const bool chained =
            !next && !at_boundary && ctx_.extend_mode == 1 && silent_chain_reaches_boundary(t);
        if (!next && !at_boundary && !chained)
            continue;
        const std::string_view label = ix_.text(e);
        constexpr std::string_view suffix = lts::text::external_suffix;
        if (label.size() <= 10 || !label.ends_with(suffix))
            break;
        const std::string port(label.substr(0, label.size() - suffix.size()));
        const std::string prefix = port + ".";
        for (auto h = w_.hops.rbegin(); h != w_.hops.rend(); ++h) {
            if (!h->kind.is_queue_in() || !h->label.starts_with(prefix))
                continue;
            const std::string event = h->label.substr(h->label.find('.') + 1);
            // The delivery takes the event off its queue: the handler's run after it is no
            // second dispatch of it.
            const PortEvent pair{port, event};
            for (std::vector<PortEvent>* q : {&w_.qp, &w_.spq})
                if (auto it = std::find(q->begin(), q->end(), pair); it != q->end())
                    q->erase(it);
            take_hop(e, StepKind::dispatch(port, event), chained);
            if (chained)
                w_.sp_open = true;
            moved = true;
            return std::nullopt;
        }
        break;
    }
    return std::nullopt;
}

bool Walk::silent_chain_reaches_boundary(NodeId start) const {
    std::unordered_set<NodeId> seen;
    NodeId node = start;
    for (std::size_t n = 0; n < silent_chain_nodes; ++n) {
        if (env_.graph.snapshots.contains(node))
            return true;
        if (!seen.insert(node).second)
            return false;
        const std::span<const std::uint32_t> out = ix_.out(node);
        if (out.empty())
            return false;
        std::optional<NodeId> single;
        for (const std::uint32_t e : out) {
            const std::string_view text = ix_.text(e);
            if (ix_.facts(e).cls == LabelClass::Illegal ||
                (lts::is_special_label(text) && text != lts::text::flush))
                return false;
            if (single && *single != ix_.edge(e).target)
                return false;
            single = ix_.edge(e).target;
        }
        node = *single;
    }
    return false;
}

bool Walk::equivalent_targets(NodeId a, NodeId b) const {
    for (std::size_t step = 0;; ++step) {
        if (a == b)
            return true;
        if (step == equivalence_steps)
            return false;
        const std::span<const std::uint32_t> oa = ix_.out(a);
        const std::span<const std::uint32_t> ob = ix_.out(b);
        if (oa.size() != 1 || ob.size() != 1)
            return false;
        const std::uint32_t ea = oa.front();
        const std::uint32_t eb = ob.front();
        if (ix_.plain_id(ea) != ix_.plain_id(eb) || ix_.facts(ea).cls != ix_.facts(eb).cls)
            return false;
        if (!env_.overrides.empty()) {
            auto sa = env_.overrides.find(a);
            auto sb = env_.overrides.find(b);
            const bool ha = sa != env_.overrides.end();
            const bool hb = sb != env_.overrides.end();
            if (ha != hb || (ha && sa->second != sb->second))
                return false;
        }
        a = ix_.edge(ea).target;
        b = ix_.edge(eb).target;
    }
}

std::optional<WalkOutcome> Walk::silent_rules(bool& moved) {
    std::vector<std::uint32_t> conts;
    for (const std::uint32_t e : ix_.out(w_.current)) {
        if (!ix_.facts(e).silent || w_.visited_silent.contains(ix_.edge(e).target))
            continue;
        const bool repeat = std::any_of(conts.begin(), conts.end(), [&](std::uint32_t c) {
            return ix_.plain_id(c) == ix_.plain_id(e) && ix_.facts(c).cls == ix_.facts(e).cls &&
                   equivalent_targets(ix_.edge(c).target, ix_.edge(e).target);
        });
        if (!repeat)
            conts.push_back(e);
    }
    if (conts.empty())
        return std::nullopt;
    const std::optional<std::string_view> next = next_label();
    // R14a: two modal continuations with one label that both lead to the next label are one
    // obligation whichever way it is met; follow the first and let the dispatch decide.
    if (conts.size() >= 2 && next && !ctx_.model().is_interface) {
        const lts::LabelId want = next_id();
        std::vector<std::uint32_t> leading;
        for (const std::uint32_t e : conts)
            if (ix_.facts(e).modal && run_reaches_label(ix_.edge(e).target, want))
                leading.push_back(e);
        for (std::size_t i = 0; i < leading.size(); ++i) {
            const bool twin =
                std::any_of(leading.begin() + i + 1, leading.end(), [&](std::uint32_t o) {
                    return ix_.plain_id(o) == ix_.plain_id(leading[i]);
                });
            if (!twin)
                continue;
            if (w_.hops.empty())
                w_.sp_open = true;
            silent_move(ix_.edge(leading[i]).target);
            dispatch_nondeterministic_ = true;
            moved = true;
            return std::nullopt;
        }
    }
    if (conts.size() >= 2) {
        std::vector<WalkState> states;
        for (const std::uint32_t e : conts) {
            WalkState b = w_;
            b.prefer_tau = false;
            if (b.hops.empty() && ix_.facts(e).modal)
                b.sp_open = true;
            const NodeId t = ix_.edge(e).target;
            note_silent_arrival(b, t);
            b.state = state_of(t);
            b.visited_silent.insert(t);
            b.current = t;
            states.push_back(std::move(b));
        }
        return branch(std::move(states), "silent-split");
    }
    const std::uint32_t e = conts.front();
    if (w_.hops.empty() && ix_.facts(e).modal)
        w_.sp_open = true;
    if (!next && ctx_.extend_mode == 1 && ix_.facts(e).cls == LabelClass::Flush && !may_stop_ &&
        ctx_.flush_mode)
        take_hop(e, StepKind::flush(), true);
    else
        silent_move(ix_.edge(e).target);
    moved = true;
    return std::nullopt;
}

bool Walk::run_reaches_label(NodeId start, lts::LabelId label) const {
    // Within the run the step opens: a stored state it reaches ends it (from there another step
    // of the port's, not this one, would go on to the label).
    const lts::LabelId want = lts::plain_label(label);
    std::vector<NodeId> todo{start};
    std::unordered_set<NodeId> seen{start};
    while (!todo.empty() && seen.size() <= silent_chain_nodes) {
        const NodeId n = todo.back();
        todo.pop_back();
        for (const std::uint32_t e : ix_.out(n)) {
            if (ix_.facts(e).plain) {
                if (ix_.plain_id(e) == want)
                    return true;
                continue;
            }
            const NodeId t = ix_.edge(e).target;
            if (!env_.graph.snapshots.contains(t) && seen.insert(t).second)
                todo.push_back(t);
        }
    }
    return false;
}

bool Walk::cycle_ahead() const {
    std::unordered_set<NodeId> seen{w_.current};
    NodeId node = w_.current;
    for (std::size_t step = 0; step < cycle_search_steps; ++step) {
        const std::span<const std::uint32_t> out = ix_.out(node);
        if (out.size() != 1)
            return false;
        node = ix_.edge(out.front()).target;
        if (seen.contains(node) || visit_count_.contains(node))
            return true;
        seen.insert(node);
    }
    return false;
}

void Walk::write_ll_lines(std::size_t loop_start) const {
    std::vector<NodeId> keys;
    for (const auto& [node, pair] : env_.dispatch_map)
        keys.push_back(node);
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i)
        list += (i ? ", " : "") + std::to_string(keys[i]);
    list += "]";
    write_debug(env_.options.debug_out,
                fmt::format("[ll] stuck-close current={} lp={} hops={} dispatch_map={}", w_.current,
                            loop_start, w_.hops.size(), list));
    for (const lts::Transition& t : ix_.edges())
        write_debug(env_.options.debug_out,
                    fmt::format("[ll]   {} --{}--> {} kind={}", t.source, lts::label_text(t.label),
                                t.target, lts::debug_name(lts::label_class(t.label))));
}

WalkOutcome Walk::stuck() {
    const std::optional<std::string_view> next = next_label();
    if (env_.options.wk_debug) {
        std::string hops = "[";
        for (std::size_t i = 0; i < w_.hops.size(); ++i) {
            if (i)
                hops += ", ";
            lib::append_debug_quoted(hops,
                                     step_kind_debug(w_.hops[i].kind) + ":" + w_.hops[i].label);
        }
        hops += "]";
        write_debug(env_.options.debug_out,
                    fmt::format("[wk] STUCK current={} consumed={} next={} hops={} spq={} qp={} "
                                "sp_open={}",
                                w_.current, w_.consumed, lib::debug_optional_quoted(next), hops,
                                debug_pairs(w_.spq), debug_pairs(w_.qp), w_.sp_open));
    }
    if (!next)
        return WalkOutcome::fail(
            render_failure_mid_rtc("trace ended mid-RTC (handler not at a boundary)"));
    RenderFailure f = render_failure_mid_rtc(
        fmt::format("trace event {} not reachable in this RTC (mid-RTC split or off-LTS)",
                    lib::debug_quoted(*next)));
    // What the model offers where the trail stands: after the last hop, silent and modal steps
    // still ahead (the labels behind them are named as a walk of the LTS names them).
    f.stuck_node = w_.stands;
    if (next->ends_with(lts::text::flush))
        f.detail = StuckOnFlush{};
    else
        f.detail = StuckOnEvent{};
    return WalkOutcome::fail(std::move(f));
}

WalkOutcome Walk::end_rules(bool& moved) {
    EndView v{ix_.out(w_.current), next_label(), {}};
    for (const std::uint32_t e : v.out)
        if (ix_.facts(e).plain)
            v.plain.push_back(e);
    if (!v.next) {
        if (auto o = claimed_livelock())
            return std::move(*o);
        if (auto o = last_port_action(v, moved))
            return std::move(*o);
        if (auto o = last_plain_edge(v, moved))
            return std::move(*o);
        if (auto o = repeated_requires_out(v, moved))
            return std::move(*o);
    }
    // Eligible labels: the plain edges that are no output of the component.
    std::vector<std::string> eligible;
    bool has_output = false;
    for (const std::uint32_t e : v.plain) {
        const std::string_view label = ix_.text(e);
        if (!ctx_.model().is_interface && label_matches_port_events(ctx_, label) &&
            !label_is_requires_out(ctx_, label))
            has_output = true;
        else
            eligible.emplace_back(label);
    }
    if (auto o = choice_at_end(v, has_output, eligible))
        return std::move(*o);
    if (auto o = verdict_or_deadlock(v))
        return std::move(*o);
    if (flush_inside_step(v)) {
        moved = true;
        return WalkOutcome{};
    }
    if (auto o = unmatched_label(v, eligible))
        return std::move(*o);
    if (auto o = livelock_after_end(v, moved))
        return std::move(*o);
    // E11: stuck.
    return stuck();
}

// A hop of the end rules. A plain replay shows no label the trace does not hold: where the trace
// ends inside a run, the run stops before the label it would go on with, which may come next.
WalkOutcome Walk::end_hop(const EndView& v, std::uint32_t e, StepKind kind, bool& moved,
                          bool completion) {
    if (!v.next && ctx_.extend_mode == 0 && !w_.hops.empty())
        return end(std::nullopt, state_of(w_.current),
                   std::vector<std::string>{std::string(ix_.text(e))});
    take_hop(e, std::move(kind), completion);
    moved = true;
    return WalkOutcome{};
}

// E1: the trace ended and one port action is left.
std::optional<WalkOutcome> Walk::last_port_action(const EndView& v, bool& moved) {
    std::vector<std::uint32_t> actions;
    for (const std::uint32_t e : v.plain)
        if (label_matches_port_events(ctx_, ix_.text(e)))
            actions.push_back(e);
    if (actions.size() != 1)
        return std::nullopt;
    const std::uint32_t e = actions.front();
    const std::string_view label = ix_.text(e);
    if (label_is_requires_in(ctx_, label))
        return end_hop(v, e, StepKind::observable(), moved);
    if (label_not_provides_in(ctx_, label)) {
        const auto vout = ix_.out(ix_.edge(e).target);
        if (std::any_of(vout.begin(), vout.end(), [&](std::uint32_t t) {
                return (ix_.facts(t).cls == LabelClass::Illegal &&
                        is_transition_error_label(ix_.text(t))) ||
                       ix_.text(t) == lts::text::non_compliance;
            })) {
            // The verdict the model's own action leads to shows even in a plain replay.
            take_hop(e, StepKind::observable());
            moved = true;
            return WalkOutcome{};
        }
    }
    if (label_is_provides_out(ctx_, label))
        return last_provides_out(v, e, moved);
    return std::nullopt;
}

// E1, a provides out event: on the trigger's port it is the reply; on another provides port the
// handler forks.
std::optional<WalkOutcome> Walk::last_provides_out(const EndView& v, std::uint32_t e, bool& moved) {
    const std::string_view label = ix_.text(e);
    if (w_.sp_open)
        return end_hop(v, e, StepKind::observable(), moved);
    auto edge_parts = split_label(ctx_, label);
    // The trigger: the port of the first hop, when it is a provides port.
    std::optional<std::pair<std::string_view, std::string_view>> trigger;
    if (!w_.hops.empty()) {
        trigger = split_label(ctx_, w_.hops.front().label);
        if (trigger && !detail::provides_port_or_none(std::string(trigger->first), ctx_))
            trigger.reset();
    }
    if (trigger && edge_parts) {
        if (trigger->first == edge_parts->first)
            return end_hop(v, e, StepKind::observable(), moved);
        report_forking(*trigger, *edge_parts);
        take_hop(e, StepKind::observable());
        return end(std::string(lts::text::non_compliance), w_.state);
    }
    if (ctx_.extend_mode != 0)
        return end_hop(v, e, StepKind::observable(), moved, true);
    return std::nullopt;
}

// A handler of one provides port that replies on another: the messages name the action and
// the handler.
void Walk::report_forking(std::pair<std::string_view, std::string_view> trigger,
                          std::pair<std::string_view, std::string_view> edge_parts) {
    const bool is_interface = ctx_.model().is_interface;
    const model::HandlerArm* handler = nullptr;
    for (const model::HandlerArm& arm : model_handlers(ctx_))
        if ((arm.port == trigger.first ||
             (is_interface && arm.port == ctx_.model().default_port_name)) &&
            arm.event == trigger.second) {
            handler = &arm;
            break;
        }
    if (!handler)
        return;
    std::int64_t counter = 1;
    const std::optional<frontend::syntax::SrcLoc> call =
        handler->sites.nth_call(edge_parts.second, counter);
    if (call)
        env_.slots.set_messages(std::vector<std::string>{
            fmt::format("{}: forking not allowed, action on port: {}",
                        model::location_text(*call), edge_parts.first),
            fmt::format("{}: for trigger on port {}",
                        model::location_text(handler->loc), trigger.first)});
}

// E2: the trace ended and one plain edge is left.
std::optional<WalkOutcome> Walk::last_plain_edge(const EndView& v, bool& moved) {
    if (v.plain.size() != 1)
        return std::nullopt;
    const std::uint32_t e = v.plain.front();
    const std::string_view label = ix_.text(e);
    const bool requires_out = label_is_requires_out(ctx_, label);
    if (label_port_in_port_set(ctx_, label) || !requires_out) {
        if (env_.graph.snapshots.contains(ix_.edge(e).target) || requires_out)
            return end_hop(v, e, StepKind::observable(), moved);
        return std::nullopt;
    }
    const StepKind kind = arrival_kind(label, true);
    return end_hop(v, e, kind, moved);
}

// E3: the trace ended at a repeated requires out event of an open session.
std::optional<WalkOutcome> Walk::repeated_requires_out(const EndView& v, bool& moved) {
    const std::vector<std::uint32_t>& plain = v.plain;
    if (plain.size() < 2 || ctx_.model().is_interface || ctx_.extend_mode != 1)
        return std::nullopt;
    const std::string_view first = ix_.text(plain.front());
    // Only where the edges come to the same: otherwise what the environment sends next decides
    // between them, and the session waits for it.
    const NodeId to = ix_.edge(plain.front()).target;
    if (label_is_requires_out(ctx_, first) &&
        std::all_of(plain.begin(), plain.end(),
                    [&](std::uint32_t e) {
                        return ix_.plain_id(e) == ix_.plain_id(plain.front()) &&
                               equivalent_targets(to, ix_.edge(e).target);
                    }) &&
        !label_port_in_port_set(ctx_, first))
        return end_hop(v, plain.front(), StepKind::observable(), moved, true);
    return std::nullopt;
}

// E4: the trace ended at a choice.
std::optional<WalkOutcome> Walk::choice_at_end(const EndView& v, bool has_output,
                                               std::vector<std::string>& eligible) {
    if (v.next || w_.hops.empty() || has_output || eligible.empty())
        return std::nullopt;
    const bool distinct = std::any_of(eligible.begin(), eligible.end(),
                                      [&](const std::string& l) { return l != eligible[0]; });
    const std::string& one = eligible.front();
    // Several edges of one out event the environment sends into the queue: which one it takes
    // shows only in what it sends next, so the trail stops before them, as before one.
    const bool several_edges_of_one_out_event =
        !distinct && eligible.size() >= 2 && label_is_requires_out(ctx_, one);
    if (several_edges_of_one_out_event)
        eligible.resize(1);
    // A reply on a requires port answers the run's open call, whatever port it is bound to.
    if (distinct || several_edges_of_one_out_event ||
        (!label_is_requires_out(ctx_, one) && requires_event_direction(ctx_, one) != -1) ||
        label_port_in_port_set(ctx_, one) || label_hop_kind(ctx_, one) == HopKind::RequiresReturn)
        return end(std::nullopt, state_of(w_.current), std::move(eligible));
    return std::nullopt;
}

// E5: verdict edges. (A "<range-error>" edge is a verdict in every model the walker replays:
// components and interfaces.) E6: deadlock.
std::optional<WalkOutcome> Walk::verdict_or_deadlock(const EndView& v) {
    if (!v.next || !w_.hops.empty())
        for (const std::uint32_t e : v.out)
            if (is_verdict_edge(ix_.text(e), ix_.facts(e).cls))
                return end(std::string(ix_.text(e)), state_of(w_.current));
    if (!v.next && !w_.hops.empty() && v.out.empty())
        return end(std::string(lts::text::deadlock), state_of(w_.current));
    return std::nullopt;
}

// E8: a flush label inside the step, passed over. A batch of out events ahead that the
// interface sends in one step goes on to E9.
bool Walk::flush_inside_step(const EndView& v) {
    if (!v.next || !v.next->ends_with(lts::text::flush_suffix) || !hop_or_may_stop())
        return false;
    if (env_.reach) // the batch check may read up to the end
        env_.reach->note(trace_, trace_.size());
    if (provides_out_batch_check(trace_, w_.consumed, ctx_, w_.state) == 1)
        return false;
    if (!pending_flush_) {
        pending_flush_ = std::string(*v.next);
        env_.slots.set_label(
            v.plain.empty() ? std::nullopt : std::optional<std::string>(ix_.text(v.plain.front())));
    }
    ++w_.consumed;
    return true;
}

// E9: a label of no event of the model, left to the engine to match.
std::optional<WalkOutcome> Walk::unmatched_label(const EndView& v,
                                                 const std::vector<std::string>& eligible) {
    const std::optional<std::string_view> next = v.next;
    // A "<defer>" is a step of the model, never a label to match: where no deferred block can
    // run (inside a run, before its replies) the walk is stuck on it.
    if (!next || pending_flush_ || !hop_or_may_stop() || !classify_label_event(ctx_, *next) ||
        lts::is_defer_label(*next) || next->find(".<") != std::string_view::npos ||
        eligible.empty() ||
        std::find(eligible.begin(), eligible.end(), *next) != eligible.end())
        return std::nullopt;
    std::optional<std::string> fallback;
    for (auto h = w_.hops.rbegin(); h != w_.hops.rend() && !fallback; ++h)
        if (h->kind.is_observable() && label_is_requires_in(ctx_, h->label))
            fallback = h->label;
    env_.slots.set_label(fallback ? std::move(fallback) : std::optional(eligible.front()));
    return end(std::string(lts::text::match), state_of(w_.current));
}

// E10: a livelock after the end of the trace.
// The trail claims a livelock and ends inside a run at a node on a loop of steps the client does
// not see (silent steps, the calls, returns and events of requires ports): the run may go round
// it for ever, where the environment chooses so.
std::optional<WalkOutcome> Walk::claimed_livelock() {
    if (w_.claimed_verdict != lts::text::livelock || w_.hops.empty() ||
        env_.graph.snapshots.contains(w_.current))
        return std::nullopt;
    const auto internal = [&](std::uint32_t e) {
        if (ix_.facts(e).silent)
            return true;
        if (!ix_.facts(e).plain)
            return false;
        const HopKind kind = label_hop_kind(ctx_, ix_.text(e));
        return kind == HopKind::RequiresCallOut || kind == HopKind::RequiresReturn ||
               kind == HopKind::RequiresOut;
    };
    std::unordered_set<NodeId> seen;
    std::vector<NodeId> todo{w_.current};
    while (!todo.empty()) {
        const NodeId n = todo.back();
        todo.pop_back();
        for (const std::uint32_t e : ix_.out(n)) {
            const NodeId t = ix_.edge(e).target;
            if (!internal(e) || env_.graph.snapshots.contains(t))
                continue;
            if (t == w_.current)
                return livelock(w_.hops.size());
            if (seen.insert(t).second)
                todo.push_back(t);
        }
    }
    return std::nullopt;
}

std::optional<WalkOutcome> Walk::livelock_after_end(const EndView& v, bool& moved) {
    if (v.next || ctx_.extend_mode == 2)
        return std::nullopt;
    if (visit_count_[w_.current] >= 2) {
        auto first = first_hop_index_.find(w_.current);
        const std::size_t lp = first != first_hop_index_.end() ? first->second : w_.hops.size();
        if (env_.options.ll_debug)
            write_ll_lines(lp);
        return livelock(lp);
    }
    if (!cycle_armed_ && !cycle_ahead())
        return std::nullopt;
    std::vector<std::uint32_t> silent;
    for (const std::uint32_t e : v.out)
        if (ix_.facts(e).silent)
            silent.push_back(e);
    if (v.plain.size() == 1) {
        const std::uint32_t e = v.plain.front();
        const StepKind kind = arrival_kind(ix_.text(e), false);
        take_hop(e, kind);
    } else if (silent.size() == 1) {
        const NodeId t = ix_.edge(silent.front()).target;
        w_.state = state_of(t);
        w_.current = t;
    } else {
        return stuck();
    }
    cycle_armed_ = true;
    moved = true;
    return WalkOutcome{};
}

} // namespace

WalkOutcome walk_to_boundary(const WalkEnv& env, std::span<const std::string> trace,
                             bool may_stop_at_start, WalkState w, WalkBudget& budget) {
    return Walk(env, trace, may_stop_at_start, std::move(w), budget).run();
}

std::vector<std::string> offered_labels(const EdgeIndex& index, NodeId node) {
    // As a walk of the model's LTS names them: the visible labels behind silent steps.
    search::WalkLabels labels(false);
    const search::SuccessorMap map(index.edges(), labels);
    std::vector<std::string> offered;
    for (const std::string_view l : search::weak_outgoing_labels(node, map, labels))
        offered.emplace_back(l);
    return offered;
}

void note_offered_labels(RenderFailure& failure, const EdgeIndex& index) {
    if (!failure.stuck_node || failure.offered)
        return;
    failure.offered = offered_labels(index, *failure.stuck_node);
}

} // namespace corvane::replay::walk
