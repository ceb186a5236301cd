#include "replay/engine/engine.h"

#include "exec/expand.h"
#include "exec/program.h"
#include "lib/debug_text.h"
#include "lib/failure.h"
#include "lib/result.h"
#include "lib/stderr_sink.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "lts/labels.h"
#include "model/core.h"
#include "model/event_names.h"
#include "model/iface_determinism.h"
#include "model/iteration.h"
#include "model/state.h"
#include "replay/enabled.h"
#include "replay/end_verdicts.h"
#include "replay/engine/detail/engine_parts.h"
#include "replay/engine/detail/stop_verdict.h"
#include "replay/engine/detail/stuck_verdicts.h"
#include "replay/engine/detail/walk_script.h"
#include "replay/engine/detail/walk_verdicts.h"
#include "replay/engine/queue_traffic.h"
#include "replay/labels.h"
#include "replay/lifelines.h"
#include "replay/predicates.h"
#include "replay/searches.h"
#include "replay/verdict_locations.h"
#include "replay/verdict_order.h"
#include "replay/verdicts.h"
#include "replay/visible_state.h"
#include "replay/walk/edge_tests.h"
#include "search/model_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace corvane::replay::engine {

ReplaySession::ReplaySession(const model::ModelContext& ctx, EngineOptions engine,
                             walk::WalkOptions walk, exec::ExecOptions exec)
    : session_(exec::compile_exec_program(ctx.core), std::move(exec)), engine_(engine),
      walk_(walk) {
    session_.exact_states = true;
}
ReplaySession::~ReplaySession() = default;
ReplaySession::ReplaySession(ReplaySession&&) noexcept = default;
ReplaySession& ReplaySession::operator=(ReplaySession&&) noexcept = default;

namespace detail {

TrailCut cut_trail(const model::ModelContext& ctx, std::span<const std::string> trail,
                   std::size_t known) {
    TrailCut cut;
    cut.trail_len = trail.size();
    for (std::size_t i = known; i < trail.size(); ++i) {
        const std::string& entry = trail[i];
        if (lts::is_special_label(entry) || is_verdict_label(entry))
            continue;
        if (classify_label_event(ctx, entry)) {
            cut.first_unknown = entry;
            cut.trail_len = i;
            break;
        }
    }
    cut.event_end = cut.trail_len;
    while (cut.event_end > 0 && is_verdict_label(trail[cut.event_end - 1]))
        --cut.event_end;
    if (cut.event_end < cut.trail_len)
        cut.trailing_verdict = trail[cut.event_end];
    return cut;
}

std::optional<std::size_t> flush_ahead_scan(const model::ModelContext& ctx,
                                            std::span<const std::string> trail, std::size_t cursor,
                                            std::size_t event_end, std::size_t& requires_outs) {
    requires_outs = 0;
    for (std::size_t k = 0; k < 16 && cursor + k < event_end; ++k) {
        const std::string& entry = trail[cursor + k];
        if (entry.size() >= 8 && entry.ends_with(lts::text::flush_suffix))
            return cursor + k;
        if (requires_out_label_parts(ctx, entry))
            ++requires_outs;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, model::ModelValue>> alternatives_value_differences(
    const model::ModelContext& ctx,
    std::span<const std::shared_ptr<const walk::WalkOutcome>> alternatives) {
    std::vector<std::pair<std::string, model::ModelValue>> out;
    if (alternatives.size() < 2)
        return out;
    // The variables of an alternative's end state, one list per instance.
    auto slot_lists = [&](const walk::WalkOutcome& o) {
        model::ModelContext probe = ctx;
        model::restore_model_state(probe, o.state.view());
        std::vector<std::vector<model::Binding>> lists;
        for (model::SlotIndex s = 0; s < probe.model().slots.size(); ++s)
            lists.push_back(probe.slot_variables(s));
        return lists;
    };
    const auto first = slot_lists(*alternatives.front());
    for (std::size_t a = 1; a < alternatives.size(); ++a) {
        const auto later = slot_lists(*alternatives[a]);
        for (std::size_t j = 0; j < later.size() && j < first.size(); ++j)
            for (const model::Binding& var : later[j]) {
                std::size_t at = 0;
                const model::Binding* mine = find_named_entry_at(first[j], var.name, at);
                if (!mine || mine->value == var.value)
                    continue;
                const std::string name(ctx.model().text(var.name));
                if (std::none_of(out.begin(), out.end(),
                                 [&](const auto& d) { return d.first == name; }))
                    out.emplace_back(name, mine->value);
            }
    }
    return out;
}

bool survivors_agree(const walk::WalkOutcome& a, const walk::WalkOutcome& b) {
    if (a.consumed != b.consumed || a.marker != b.marker || a.hops.size() != b.hops.size())
        return false;
    for (std::size_t k = 0; k < a.hops.size(); ++k)
        if (!walk::steps_alike(a.hops[k], b.hops[k]))
            return false;
    return true;
}

std::size_t idle_iteration_bound(std::size_t event_end) {
    return 9 + 4 * (event_end + 1);
}

} // namespace detail

bool same_switches(const model::ModelContext& a, const model::ModelContext& b) {
    return a.core == b.core && a.queue_size == b.queue_size &&
           a.queue_size_defer == b.queue_size_defer &&
           a.queue_size_external == b.queue_size_external && a.extend_mode == b.extend_mode &&
           a.flush_mode == b.flush_mode && a.repl_mode == b.repl_mode &&
           a.defer_any_order == b.defer_any_order &&
           a.foreign_bound_ports == b.foreign_bound_ports &&
           a.skip_reachability_trial == b.skip_reachability_trial &&
           a.verdict_mode == b.verdict_mode && a.interactive_probe == b.interactive_probe &&
           a.model_path == b.model_path;
}

namespace {

constexpr std::string_view kMatch = lts::text::match;
constexpr std::string_view kDefer = lts::text::defer;
constexpr std::size_t kRetryWalks = 256;
constexpr unsigned kSilentAdvances = 8;
// The walks one search for the way to a trail's claim may take, over all the choices it follows.
constexpr std::size_t kClaimSearchWalks = 4096;
constexpr unsigned kClaimSearchDepth = 32;

} // namespace

namespace detail {

// Named, not file-local: the resume point, declared in the header, holds the loop's state.
// A one-shot walker switch armed for one trail position.
struct LoopSwitch {
    bool armed = false;
    std::size_t pos = 0;
    void arm(std::size_t at) {
        armed = true;
        pos = at;
    }
    bool take(std::size_t cursor) {
        if (!armed || pos != cursor)
            return false;
        armed = false;
        return true;
    }
};

struct LoopCheckpoint {
    model::StateRecord state;
    std::size_t cursor = 0;
    std::size_t step_count = 0;
    std::vector<walk::PortEvent> shown_queued;
};

// What the replay's main loop changes besides the steps (members of the replay, named so); a
// resumed replay takes it up whole.
struct LoopState {
    std::size_t cursor_ = 0;
    model::StateRecord current_;
    std::optional<std::vector<std::string>> pending_;
    std::optional<LoopCheckpoint> checkpoint_;
    bool rollback_done_ = false;
    LoopSwitch after_rollback_, flush_ahead_, compliance_relaxed_;
    bool flush_probed_ = false;
    bool relaxed_retried_ = false;
    std::size_t relaxed_retry_pos_ = 0;
    unsigned silent_advances_ = 0;
    std::vector<walk::PortEvent> seen_emitted_pairs_;
    // The arrivals the rendered steps showed whose events are still queued, in arrival order.
    std::vector<walk::PortEvent> shown_queued_;
    // The lines of arrivals at rest, shown at the head of the next rendered step.
    std::vector<StepLine> arrival_lines_;
    std::vector<std::pair<std::string, std::uint32_t>> port_state_hints_;
    // The loop came where a replay with the non-compliance check and one without may part: a
    // point past this serves only replays of its own kind.
    bool nc_asked_ = false;
};

// The main loop's state at the start of one iteration, and what the replay set up before the
// loop: every member of the replay that the loop reads or changes.
struct ResumePoint {
    // The replay that left it, and the trail it had.
    std::shared_ptr<const model::ModelCore> core;
    bool noncompliance_check = false;
    std::size_t trail_size = 0;
    std::string last_entry;
    model::StateRecord initial_state;
    std::vector<Lifeline> lifelines;
    std::vector<StateEntry> initial_view;
    std::vector<std::string> all_labels;

    model::ModelContext ctx;
    std::uint64_t hops = 0; // extension hops counted before this point
    walk::WalkSlots slots;
    std::size_t idle = 0;
    LoopState loop;

    // The steps rendered so far: the first `kept` come from the trace handed back (nothing the
    // replay did after this point changed them), the rest are copies.
    std::size_t kept = 0;
    std::vector<RenderedStep> later;
    std::vector<RenderedStep> steps;
    bool given_back = false;
    // Lent (`ReplayResume::lend`): the steps of the lent trace after the first `kept`.
    bool lent = false;
    std::vector<RenderedStep> lent_rest;
};

} // namespace detail

namespace {

using detail::LoopCheckpoint;
using detail::LoopState;
using detail::LoopSwitch;

// One exploration with the tables a walk reads beside it.
struct Explored {
    exec::RecordedExploration recorded;
    walk::RecordedGraph graph;
    std::unique_ptr<walk::EdgeIndex> index;
};

std::vector<std::pair<std::string, std::string>> pair_list(
    const std::vector<walk::PortEvent>& pairs) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const walk::PortEvent& p : pairs)
        out.emplace_back(p.port, p.event);
    return out;
}

std::string quoted(std::string_view text) {
    std::string out;
    lib::append_debug_quoted(out, text);
    return out;
}

std::string label_list_text(const std::vector<std::string>& labels) {
    std::string out = "[";
    for (std::size_t k = 0; k < labels.size(); ++k)
        out += (k ? ", " : "") + quoted(labels[k]);
    return out + "]";
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Whether the LTS, once `call` is taken from the root of the exploration, reaches a
// non-compliance (any of its kinds) before any visible label: only there does the component's
// answer to the call break its interface where the trail goes another way. Anywhere else the
// trail has left the LTS.
bool call_breaks_interface(const Explored& ex, std::string_view call) {
    const walk::EdgeIndex& ix = *ex.index;
    std::vector<walk::NodeId> todo{ex.graph.graph.root};
    std::set<walk::NodeId> before{ex.graph.graph.root}, after;
    const auto reach = [&](std::set<walk::NodeId>& seen, walk::NodeId n) {
        if (seen.insert(n).second)
            todo.push_back(n);
    };
    // The call, behind the root's silent edges.
    std::vector<walk::NodeId> called;
    while (!todo.empty()) {
        const walk::NodeId n = todo.back();
        todo.pop_back();
        for (const std::uint32_t e : ix.out(n)) {
            const lts::Transition& t = ix.edge(e);
            if (ix.facts(e).silent)
                reach(before, t.target);
            else if (lts::label_text(t.label) == call)
                called.push_back(t.target);
        }
    }
    for (const walk::NodeId n : called)
        reach(after, n);
    while (!todo.empty()) {
        const walk::NodeId n = todo.back();
        todo.pop_back();
        for (const std::uint32_t e : ix.out(n)) {
            const lts::Transition& t = ix.edge(e);
            if (lts::in_label_list(lts::LabelList::NonCompliance, lts::label_text(t.label)))
                return true;
            if (ix.facts(e).silent)
                reach(after, t.target);
        }
    }
    return false;
}

// The stored states that silent edges from the root lead to, in edge order.
std::vector<const model::StateRecord*> silent_boundaries(const Explored& ex) {
    const walk::ExploredGraph& g = ex.graph.graph;
    std::vector<const model::StateRecord*> out;
    for (const std::uint32_t e : ex.index->out(g.root)) {
        const lts::Transition& t = ex.index->edge(e);
        const lts::LabelClass cls = ex.index->facts(e).cls;
        const bool silent = cls == lts::LabelClass::Tau || cls == lts::LabelClass::HandlerEntry ||
                            cls == lts::LabelClass::Flush || cls == lts::LabelClass::External;
        if (!silent || t.target == t.source)
            continue;
        if (auto s = g.snapshots.find(t.target); s != g.snapshots.end())
            out.push_back(&s->second);
    }
    return out;
}

// The first of them, as the silent advance takes it where the trail does not choose.
const model::StateRecord* silent_boundary(const Explored& ex) {
    const std::vector<const model::StateRecord*> all = silent_boundaries(ex);
    return all.empty() ? nullptr : all.front();
}

// An edge of `label` behind silent edges from the root.
bool offered_behind_silence(const Explored& ex, lts::LabelId label) {
    const walk::EdgeIndex& ix = *ex.index;
    std::vector<walk::NodeId> todo{ex.graph.graph.root};
    std::set<walk::NodeId> seen{ex.graph.graph.root};
    while (!todo.empty()) {
        const walk::NodeId n = todo.back();
        todo.pop_back();
        for (const std::uint32_t e : ix.out(n)) {
            if (ix.plain_id(e) == label)
                return true;
            if (ix.facts(e).silent && seen.insert(ix.edge(e).target).second)
                todo.push_back(ix.edge(e).target);
        }
    }
    return false;
}

// `p` with only its steps after the first `kept` and the rest of a lent trace, which leaves
// it: what a replay that leaves the point puts back, once it has the first steps again.
std::unique_ptr<detail::ResumePoint> detached_copy(detail::ResumePoint& p) {
    std::vector<RenderedStep> steps = std::move(p.steps);
    std::vector<RenderedStep> rest = std::move(p.lent_rest);
    auto copy = std::make_unique<detail::ResumePoint>(p);
    copy->steps.assign(steps.begin() + static_cast<std::ptrdiff_t>(p.kept), steps.end());
    copy->lent_rest = std::move(rest);
    p.steps = std::move(steps);
    return copy;
}

class Replay : private LoopState {
  public:
    Replay(ReplaySession& rs, const load::LoadedModel& model, model::ModelContext& ctx,
           std::span<const std::string> trail, bool noncompliance_check, ReplayResume* resume)
        : rs_(rs), model_(model), ctx_(ctx), trail_(trail), nc_check_(noncompliance_check),
          resume_(rs.script ? nullptr : resume) {}

    ReplayResult run();

  private:
    ReplayResult main_loop(std::size_t idle);
    // Where the main loop began, for a second pass that searches the way to a claimed verdict.
    struct LoopRestart {
        LoopState loop;
        std::vector<RenderedStep> steps;
        std::uint64_t hops = 0;
        walk::WalkSlots slots;
        std::size_t idle = 0;
    };
    LoopRestart loop_restart(std::size_t idle) const {
        return {static_cast<const LoopState&>(*this), steps_, ctx_.extension_hops->load(),
                rs_.slots(), idle};
    }
    // A trail that failed: the loop starts again where it began, now following at each choice
    // the way that leads to the verdict the trail claims after its last label, or (without a
    // claim) along the whole trail (true), once. `restart` is kept only for a trail that claims
    // one or a replay that starts afresh: a resumed replay's steps are the whole trace so far,
    // and copying them at every replay would cost what the trail holds.
    bool search_claim(const ReplayResult& result, std::optional<LoopRestart>& restart,
                      std::size_t& idle);
    // A trail that claims a verdict is concluded with it or refused: a replay that ends in
    // another verdict becomes the refusal (which the search for the claim may still mend).
    void refuse_other_verdict(ReplayResult& result);
    // Resuming: whether `p` serves this trail (and then `cut_` is cut), taking it up, and
    // keeping the point where a longer trail could first go another way.
    bool serves(const detail::ResumePoint& p);
    std::size_t resume_at(detail::ResumePoint& p);
    // A replay that leaves the point: `p` as it was, from the copy `again` made before resuming
    // from it (its steps those after the first `kept`) and the first steps that `result` (or
    // the loop) still holds.
    void put_back(std::unique_ptr<detail::ResumePoint> again, ReplayResult& result);
    // `point_` made the main loop's state at the start of this iteration (in the room of the
    // last one's: a point is made at every iteration until one is kept).
    void loop_point(std::size_t idle);
    void note(std::size_t index) {
        if (point_)
            reach_.note(trail_, index);
    }
    bool reached_end() const { return reach_.furthest == trail_.data() + trail_.size(); }
    void keep_point() {
        if (point_ && !point_final_)
            point_final_ = true;
    }

    model::StateRecord capture() const { return rs_.session().capture(ctx_); }
    void restore(const model::StateRecord& r) { model::restore_model_state(ctx_, r.view()); }
    const model::ModelCore& core() const { return ctx_.model(); }

    Explored explore(const model::StateRecord& state);
    walk::WalkOutcome walk(Explored& ex, std::size_t at, std::size_t end, walk::WalkFlags flags);

    std::optional<ReplayResult> interface_checks();
    std::optional<ReplayResult> initial_range_check();
    ReplayResult trail_without_events();
    std::optional<ReplayResult> claimed_queue_full(const model::StateRecord& at);
    std::optional<ReplayResult> claimed_after_modal_step();
    // A trail that claims a livelock where it stands at the stored state `at`: an external port's
    // own silent steps lead from there round a loop of stored states (an optional arm that sends
    // nothing), for ever if the environment so chooses. Located at that arm.
    std::optional<ReplayResult> claimed_livelock_at_rest(const model::StateRecord& at);
    // The deadlock or the livelock a trail that ends at rest in `current_` claims, as `verify`
    // judges them there.
    std::optional<ReplayResult> claimed_at_rest();
    std::optional<model::StateRecord> stale_blocks_pruned(const model::StateRecord& at);
    // The deadlock of the component at rest in `current_`, when it is deadlocked.
    std::optional<ReplayResult> deadlock_at_rest();
    // Whether the stored state `at` is deadlocked as `verify` judges it: none of its steps
    // offers anything but an optional step or a call that ends in an illegal action.
    bool deadlocked_at(const model::StateRecord& at);
    // A state the stop-state judgement finds deadlocked where an external port's own step still
    // overflows a queue: the model goes there, unless the trail claims the deadlock.
    std::optional<ReplayResult> overflow_over_deadlock(const model::StateRecord& at,
                                                       const std::vector<std::string>& deduced);
    std::optional<ReplayResult> silent_queue_full(const model::StateRecord& at);
    // An external port's own steps overflow a queue from the stored state `at`, after silent
    // steps to other stored states: the queue-full verdict's step.
    std::optional<detail::StuckVerdict> silent_overflow(const model::StateRecord& at);
    // The labels the model offers in the stored state `at`, as `lts-walk` names them.
    std::vector<std::string> offered_at(const model::StateRecord& at);
    // The refusal of the trail where it stands in `at`, with what the model offers there.
    RenderFailure refusal_at(std::string message, const model::StateRecord& at) {
        RenderFailure f = render_failure_from_string(std::move(message));
        f.offered = offered_at(at);
        return f;
    }
    // The same where the trail's events end: inside the last step, what the walk stopped at.
    RenderFailure refusal_at_end(std::string message) {
        if (!pending_)
            return refusal_at(std::move(message), current_);
        RenderFailure f = render_failure_from_string(std::move(message));
        f.offered = *pending_;
        return f;
    }
    ReplayResult end_of_trail();
    ReplayResult judge_stop_state();
    ReplayResult match_without_pending();
    std::optional<std::string> stopping_here_line(const std::string& first_pending) const;

    // One iteration of the main loop: a result ends the replay; none runs the loop again.
    std::optional<ReplayResult> iteration(bool& rendered);
    std::optional<ReplayResult>
    take_step(walk::WalkOutcome& step, Explored& ex, const model::StateRecord& pre, bool started_at_defer,
              bool after_rollback,
              const std::vector<std::pair<std::string, model::ModelValue>>& differences);
    std::optional<ReplayResult> step_intake(const walk::WalkOutcome& step, bool& has_queue_event);
    std::optional<RenderFailure> render_hops(const walk::WalkOutcome& step, const QueueTraffic& q,
                                             const std::optional<std::string>& nc_reply,
                                             detail::OpenStep& open);
    std::optional<RenderFailure> hop_lines(const walk::WalkStep& hop, bool last,
                                           const std::optional<std::string>& walk_verdict,
                                           const std::optional<std::string>& nc_reply,
                                           std::vector<StepLine>& lines) const;
    void carry_queued_pairs(const model::StateRecord& pre, const model::StateRecord& post,
                            bool after_rollback);
    // The alternative the rest of the trail keeps; `agreed` false when the survivors took
    // different ways (the one shown is a run of the model, not a blend of their values).
    std::optional<walk::WalkOutcome>
    retry_alternatives(const std::vector<std::shared_ptr<const walk::WalkOutcome>>& alternatives,
                       bool& agreed);
    // Whether the rest of the trail, from the state a walk step from the cursor ends in, leads
    // to the verdict the trail claims (without a claim: whether it is followed to its end).
    bool reaches_claim(const walk::WalkOutcome& step);
    bool claim_reached(const walk::WalkOutcome& step); // the same, leaving `ctx_` anywhere
    // Whether the claimed verdict is the one the end of the trail finds at rest in `state`
    // (leaves `ctx_` anywhere).
    bool claim_holds_at_rest(const model::StateRecord& state);
    // The hop of the walk step that took the last trail label it consumed.
    std::optional<std::size_t> last_trail_hop(const walk::WalkOutcome& step) const;
    // The same from `step` whose end is trail position `index`; `walks` counts the walks of one
    // search, which gives up past its bound, and `depth` the later choices it follows.
    bool claim_reached_from(const walk::WalkOutcome& step, std::size_t index, std::size_t& walks,
                            unsigned depth);
    // Where the rest of the trail from the walk step `step` misses the verdict the trail claims
    // (or, without a claim, leaves the model):
    // one of the walks that let a silent step come first, whose rest reaches it, replaces
    // `step`; else, when a silent step to a stored state leads there, the replay moves there
    // first (true).
    bool claim_way(walk::WalkOutcome& step, const Explored& ex);
    // The replay's end at the verdict the walk step carries.
    ReplayResult walk_verdict_end(const walk::WalkOutcome& step, const Explored& ex,
                                  const model::StateRecord& pre, bool started_at_defer,
                                  const QueueTraffic& q, const std::optional<std::string>& nc_reply,
                                  detail::OpenStep open);
    // The replay's end at a verdict that explains a stuck walk.
    ReplayResult stuck_verdict_end(detail::StuckVerdict v) {
        for (RenderedStep& step : v.steps)
            push_step(std::move(step));
        return trace_with(std::move(steps_), port_event_labels(ctx_), {}, std::move(v.diagnostics));
    }
    bool silent_advance(const Explored& ex);
    // The events an external port put into its queue by the silent steps from `from` to `to`,
    // shown as they arrived, at the head of the next rendered step (no trail label is theirs).
    void show_silent_arrivals(const model::StateRecord& from, const model::StateRecord& to);
    // The stored state a silent advance from `ex` goes to: of several, the first that offers
    // the trail label at `index` behind silent steps, else the first.
    const model::StateRecord* boundary_for_label(const Explored& ex, std::size_t index);
    // Where a look ahead along the rest of the trail is stuck at `index`: the stored state the
    // replay's own silent advance would move to (an external port's arrival or spontaneous
    // step taken in first), while `advances` stays below the replay's bound.
    std::optional<model::StateRecord> silent_way_on(const Explored& ex, std::size_t index,
                                                    unsigned& advances);
    std::optional<ReplayResult> fallbacks(RenderFailure f, bool walk_used_flush_ahead);
    bool noncompliance_unreachable();
    // With the non-compliance check, whether non-compliance is unreachable: the one question on
    // which a replay with the check and one without part.
    bool unreachable_under_check() {
        nc_asked_ = true;
        return nc_check_ && noncompliance_unreachable();
    }
    // The (port, event) pairs queued in a stored state, queue by queue in arrival order.
    std::vector<walk::PortEvent> queued_pairs(const model::StateRecord& r) const;
    // Those of `shown` that the state's queues still hold.
    std::vector<walk::PortEvent> still_queued(const std::vector<walk::PortEvent>& shown,
                                              const model::StateRecord& r) const;

    // Arrivals at rest not shown yet lead the lines.
    void lead_with_arrivals(std::vector<StepLine>& lines) {
        lines.insert(lines.begin(), std::make_move_iterator(arrival_lines_.begin()),
                     std::make_move_iterator(arrival_lines_.end()));
        arrival_lines_.clear();
    }
    void push_step(RenderedStep step) {
        lead_with_arrivals(step.lines);
        steps_.push_back(std::move(step));
    }
    // Arrivals at rest that no rendered step came after are a step of their own at the end.
    RenderedTrace trace_with(std::vector<RenderedStep> steps, std::vector<std::string> labels,
                             std::vector<std::string> eligible,
                             std::vector<std::string> diagnostics) {
        if (!arrival_lines_.empty()) {
            RenderedStep arrivals;
            arrivals.state = arrival_lines_.back().state;
            arrivals.lines = std::move(arrival_lines_);
            arrival_lines_.clear();
            steps.push_back(std::move(arrivals));
        }
        RenderedTrace t;
        t.header = lifelines_;
        t.start_state = initial_view_;
        t.steps = std::move(steps);
        t.labels = std::move(labels);
        t.eligible = std::move(eligible);
        t.diagnostics = std::move(diagnostics);
        return t;
    }

    ReplaySession& rs_;
    const load::LoadedModel& model_;
    model::ModelContext& ctx_;
    std::span<const std::string> trail_;
    bool nc_check_;

    model::StateRecord initial_state_;
    std::vector<Lifeline> lifelines_;
    std::vector<StateEntry> initial_view_;
    std::vector<std::string> all_labels_;
    detail::TrailCut cut_;

    std::vector<RenderedStep> steps_;

    // Resuming (all unused without a `ReplayResume`).
    ReplayResume* resume_;
    bool leaves_point_ = false;
    std::uint64_t hops_at_start_ = 0;
    bool keeps_points_ = false;
    std::unique_ptr<detail::ResumePoint> point_;
    bool point_final_ = false;
    walk::TrailReach reach_;
    bool claim_search_ = false;
    // A walk of this replay took a trail label where a silent step could have come first.
    bool raced_past_ = false;
};

Explored Replay::explore(const model::StateRecord& state) {
    Explored ex;
    model::reset_queues(ctx_);
    ex.recorded = exec::explore_state_recorded(rs_.session(), ctx_, state.view());
    ex.graph = walk::graph_of_exploration(ex.recorded, core());
    ex.index = std::make_unique<walk::EdgeIndex>(ex.graph.graph.edges);
    return ex;
}

walk::WalkOutcome Replay::walk(Explored& ex, std::size_t at, std::size_t end,
                               walk::WalkFlags flags) {
    const std::span<const std::string> rest = trail_.subspan(at, end - at);
    const bool defer = !rest.empty() && rest.front() == kDefer;
    if (detail::WalkScript* script = rs_.script.get()) {
        detail::WalkCall call{at, rest.empty() ? std::string() : rest.front(), flags, defer};
        script->calls.push_back(call);
        if (script->answer)
            if (std::optional<walk::WalkOutcome> o = script->answer(call))
                return std::move(*o);
    }
    const walk::WalkEnv env{ctx_,
                            ex.graph.graph,
                            *ex.index,
                            ex.graph.snapshot_overrides,
                            ex.graph.dispatch_map,
                            rs_.walk_options(),
                            rs_.slots(),
                            point_ ? &reach_ : nullptr};
    note(at);
    if (defer)
        return walk::defer_edges_from_boundary(env, rest, flags);
    return walk::walk_from_snapshot(env, rest, ex.graph.graph.root, false, flags);
}

ReplayResult Replay::run() {
    std::unique_ptr<detail::ResumePoint> from;
    if (resume_) {
        from = std::move(resume_->point);
        resume_->reused_steps = 0;
        hops_at_start_ = ctx_.extension_hops->load();
        leaves_point_ = resume_->leave_point;
    }
    model::reset_queues(ctx_);
    initial_state_ = capture();
    if (from && serves(*from)) {
        if (!leaves_point_)
            return main_loop(resume_at(*from));
        std::unique_ptr<detail::ResumePoint> again = detached_copy(*from);
        ReplayResult result = main_loop(resume_at(*from));
        put_back(std::move(again), result);
        return result;
    }
    // A point this replay does not take up stays where it leaves points.
    if (leaves_point_)
        resume_->point = std::move(from);
    restore(initial_state_);
    lifelines_ = trace_lifelines(ctx_);
    initial_view_ = visible_state(ctx_);
    all_labels_ = port_event_labels(ctx_);
    if (core().is_interface)
        if (std::optional<ReplayResult> r = interface_checks())
            return std::move(*r);
    if (std::optional<ReplayResult> r = initial_range_check())
        return std::move(*r);
    restore(initial_state_);

    cut_ = detail::cut_trail(ctx_, trail_);
    if (cut_.event_end == 0)
        return trail_without_events();

    current_ = initial_state_;
    return main_loop(0);
}

ReplayResult Replay::main_loop(std::size_t idle) {
    // A point is kept only where every entry the loop reads lies inside the trail: no label
    // cuts it, no verdict ends it, and its last entry asks for no non-determinism check.
    keeps_points_ = resume_ && !leaves_point_ && !cut_.first_unknown && !cut_.trailing_verdict &&
                    cut_.event_end == trail_.size() &&
                    trail_.back() != lts::text::non_deterministic;
    // Every retry is bounded per position or per replay; this bound only keeps a fault from
    // hanging the simulator.
    const std::size_t bound = detail::idle_iteration_bound(cut_.event_end);
    std::optional<LoopRestart> restart;
    // A fresh replay has no steps to copy: its trail may be searched without a claim too.
    if (cut_.trailing_verdict || steps_.empty())
        restart = loop_restart(idle);
    std::optional<ReplayResult> result;
    for (;;) {
        if (keeps_points_ && !point_final_)
            loop_point(idle);
        reach_ = {};
        if (cursor_ >= cut_.event_end) {
            keep_point();
            result = end_of_trail();
            refuse_other_verdict(*result);
            if (search_claim(*result, restart, idle))
                continue;
            break;
        }
        bool rendered = false;
        if ((result = iteration(rendered))) {
            refuse_other_verdict(*result);
            keep_point();
            if (search_claim(*result, restart, idle))
                continue;
            break;
        }
        if (point_ && reached_end())
            keep_point();
        if (!rendered && ++idle > bound)
            lib::internal_error("replay made no progress at trail position {} after {} retries",
                                cursor_, idle - 1);
    }
    if (point_final_ && std::holds_alternative<RenderedTrace>(*result)) {
        point_->lifelines = lifelines_;
        point_->initial_view = initial_view_;
        point_->all_labels = all_labels_;
        resume_->point = std::move(point_);
    }
    return std::move(*result);
}

bool Replay::search_claim(const ReplayResult& result, std::optional<LoopRestart>& restart,
                          std::size_t& idle) {
    if (claim_search_ || !restart || point_ || !std::holds_alternative<RenderFailure>(result) ||
        std::get<RenderFailure>(result).ends_run)
        return false;
    // Without a claim, another way exists only past a silent step the first pass did not take.
    if (!cut_.trailing_verdict && !raced_past_)
        return false;
    claim_search_ = true;
    static_cast<LoopState&>(*this) = std::move(restart->loop);
    steps_ = std::move(restart->steps);
    ctx_.extension_hops->store(restart->hops);
    rs_.slots() = std::move(restart->slots);
    idle = restart->idle;
    restart.reset();
    restore(current_);
    return true;
}

void Replay::refuse_other_verdict(ReplayResult& result) {
    const auto* trace = std::get_if<RenderedTrace>(&result);
    if (!cut_.trailing_verdict || !trace || trace->unmatched || trace->steps.empty())
        return;
    const std::vector<std::string>& shown = trace->steps.back().trail;
    std::vector<std::string> verdicts;
    for (const std::string& label : shown)
        if (is_verdict_label(label) && label != lts::text::loop)
            verdicts.push_back(label);
    if (verdicts.empty() || claim_concluded(*cut_.trailing_verdict, verdicts))
        return;
    RenderFailure f = refusal_at(
        fmt::format("deduced verdict {} disagrees with trace-asserted {} (M5, §6.5)",
                    label_list_text(verdicts), *cut_.trailing_verdict),
        current_);
    result = std::move(f);
}

bool Replay::serves(const detail::ResumePoint& p) {
    if (!p.given_back || p.core != ctx_.core ||
        (p.noncompliance_check != nc_check_ && p.loop.nc_asked_) || !same_switches(p.ctx, ctx_) ||
        p.trail_size > trail_.size() || trail_[p.trail_size - 1] != p.last_entry ||
        p.initial_state != initial_state_)
        return false;
    detail::TrailCut cut = detail::cut_trail(ctx_, trail_, p.trail_size);
    if (cut.event_end < p.trail_size || trail_[cut.trail_len - 1] == lts::text::non_deterministic)
        return false;
    cut_ = std::move(cut);
    return true;
}

std::size_t Replay::resume_at(detail::ResumePoint& p) {
    // The context as the loop had it, but counting this replay's hops.
    std::shared_ptr<std::atomic<std::uint64_t>> hops = ctx_.extension_hops;
    ctx_ = std::move(p.ctx);
    ctx_.extension_hops = std::move(hops);
    ctx_.extension_hops->fetch_add(p.hops);
    rs_.slots() = std::move(p.slots);
    lifelines_ = std::move(p.lifelines);
    initial_view_ = std::move(p.initial_view);
    all_labels_ = std::move(p.all_labels);
    static_cast<LoopState&>(*this) = std::move(p.loop);
    steps_ = std::move(p.steps);
    resume_->reused_steps = p.kept;
    return p.idle;
}

void Replay::put_back(std::unique_ptr<detail::ResumePoint> again, ReplayResult& result) {
    const std::size_t kept = again->kept;
    std::vector<RenderedStep> steps;
    if (auto* trace = std::get_if<RenderedTrace>(&result)) {
        if (trace->steps.size() < kept)
            return;
        steps.assign(trace->steps.begin(),
                     trace->steps.begin() + static_cast<std::ptrdiff_t>(kept));
    } else {
        if (steps_.size() < kept)
            return;
        steps = std::move(steps_);
        steps.resize(kept);
    }
    steps.insert(steps.end(), std::make_move_iterator(again->steps.begin()),
                 std::make_move_iterator(again->steps.end()));
    again->steps = std::move(steps);
    resume_->point = std::move(again);
}

void Replay::loop_point(std::size_t idle) {
    if (!point_)
        point_ = std::make_unique<detail::ResumePoint>();
    detail::ResumePoint* p = point_.get();
    p->core = ctx_.core;
    p->noncompliance_check = nc_check_;
    p->trail_size = trail_.size();
    p->last_entry = trail_.back();
    p->initial_state = initial_state_;
    p->ctx = ctx_;
    p->hops = ctx_.extension_hops->load() - hops_at_start_;
    p->slots = rs_.slots();
    p->idle = idle;
    p->loop = static_cast<const LoopState&>(*this);
    // Later the loop changes only the last step, and a rollback drops no step before the
    // checkpoint's.
    std::size_t kept = steps_.size();
    if (checkpoint_ && !rollback_done_)
        kept = std::min(kept, checkpoint_->step_count);
    p->kept = kept == 0 ? 0 : kept - 1;
    p->later.assign(steps_.begin() + static_cast<std::ptrdiff_t>(p->kept), steps_.end());
}

std::optional<ReplayResult> Replay::iteration(bool& rendered) {
    const model::StateRecord pre = current_;
    Explored ex = explore(current_);
    if (rs_.options().sim2_debug) {
        const auto& snaps = ex.graph.graph.snapshots;
        const auto& second = ex.graph.snapshot_overrides;
        std::string text =
            fmt::format("[render::engine] RTC at cursor={} source_id={} transitions={}\n", cursor_,
                        ex.graph.graph.root, ex.graph.graph.edges.size());
        for (const lts::Transition& t : ex.graph.graph.edges)
            text +=
                fmt::format("  {} --{} {}--> {} interned={} hasState={}\n", t.source,
                            lts::debug_name(lts::label_class(t.label)), lts::label_text(t.label),
                            t.target, snaps.contains(t.target), second.contains(t.target));
        for (const exec::RecordedEnqueue& op : ex.recorded.recorded.recorded_enqueues)
            text += fmt::format("  queue_op at_state={} dispatch={} {}.{}\n", op.state_id,
                                op.dequeue, core().text(op.port), core().text(op.event));
        lib::write_stderr(rs_.debug_out, text);
    }
    walk::WalkFlags flags;
    flags.prefer_tau = after_rollback_.take(cursor_);
    flags.flush_label_edges = flush_ahead_.take(cursor_);
    flags.resume_requires_call = compliance_relaxed_.take(cursor_);
    if (claim_search_) {
        flags.claimed_verdict = cut_.trailing_verdict;
        flags.collect_ways = true;
    }
    note(cursor_);
    const bool started_at_defer = trail_[cursor_] == kDefer;
    walk::WalkOutcome o = walk(ex, cursor_, cut_.event_end, flags);
    raced_past_ = raced_past_ || (!o.failed() && o.raced_past);
    // A verdict the model reaches while the trail goes on: the trail's next label is no step of
    // the model there (its verdict state offers no way on), refused as any label off the LTS.
    if (!o.failed() && o.marker && is_verdict_label(*o.marker) &&
        cursor_ + o.consumed < cut_.event_end) {
        RenderFailure f = render_failure_mid_rtc(fmt::format(
            "trace event {} not reachable in this RTC (mid-RTC split or off-LTS)",
            lib::debug_quoted(trail_[cursor_ + o.consumed])));
        f.stuck_node = o.stop;
        f.detail = StuckOnEvent{};
        o = walk::WalkOutcome::fail(std::move(f));
    }
    if (!o.failed()) {
        rendered = true;
        if (claim_search_ && claim_way(o, ex))
            return std::nullopt;
        return take_step(o, ex, pre, started_at_defer, flags.prefer_tau, {});
    }
    RenderFailure f = std::move(*o.failure);
    // A walk stuck on a trail event may be explained by a verdict before any retry.
    const bool stuck = !std::holds_alternative<std::string>(f.detail);
    const std::vector<walk::PortEvent> shown = still_queued(shown_queued_, current_);
    const detail::StuckInputs in{trail_, cursor_, cut_.event_end, current_, shown};
    // A requires notification the port's interface cannot send now is off the model's LTS: it
    // is refused where it stands, as every label the LTS does not offer, not taken in first.
    // What follows may read the trail to its end.
    note(cut_.event_end);
    bool agreed = true;
    if (!f.alternatives.empty())
        if (std::optional<walk::WalkOutcome> chosen = retry_alternatives(f.alternatives, agreed)) {
            rendered = true;
            // The values shown are the chosen way's, where the ways differ in them (none where
            // the survivors took different ways: the one shown is a run of the model).
            std::vector<std::shared_ptr<const walk::WalkOutcome>> ways{
                std::make_shared<const walk::WalkOutcome>(*chosen)};
            ways.insert(ways.end(), f.alternatives.begin(), f.alternatives.end());
            const auto differences =
                agreed ? detail::alternatives_value_differences(ctx_, ways)
                       : std::vector<std::pair<std::string, model::ModelValue>>{};
            return take_step(*chosen, ex, pre, started_at_defer, flags.prefer_tau, differences);
        }
    if (silent_advance(ex))
        return std::nullopt;
    if (stuck && !unreachable_under_check()) {
        if (std::holds_alternative<StuckOnFlush>(f.detail))
            if (std::optional<detail::StuckVerdict> v = detail::try_flush_noncompliance(ctx_, in))
                return stuck_verdict_end(std::move(*v));
        // A provides call answered on a requires port is the component's fault only where the
        // call's run breaks its interface at once; else the trail has left the LTS.
        if (cursor_ < cut_.event_end && call_breaks_interface(ex, trail_[cursor_]))
            if (std::optional<detail::StuckVerdict> v =
                    detail::try_provides_call_noncompliance(ctx_, in))
                return stuck_verdict_end(std::move(*v));
    }
    std::optional<ReplayResult> end = fallbacks(std::move(f), flags.flush_label_edges);
    if (end)
        if (auto* failure = std::get_if<RenderFailure>(&*end))
            walk::note_offered_labels(*failure, *ex.index);
    return end;
}

std::optional<walk::WalkOutcome> Replay::retry_alternatives(
    const std::vector<std::shared_ptr<const walk::WalkOutcome>>& alternatives, bool& agreed) {
    std::vector<const walk::WalkOutcome*> survivors;
    // The survivors that reach the verdict the trail claims after its last label.
    std::vector<const walk::WalkOutcome*> claiming;
    bool all_whole = true;
    // The survivors that end in a verdict the trail does not claim, with that verdict.
    std::vector<std::pair<const walk::WalkOutcome*, std::string>> unclaimed;
    walk::WalkFlags flags;
    if (claim_search_) {
        flags.claimed_verdict = cut_.trailing_verdict;
        flags.collect_ways = true;
    }
    for (const std::shared_ptr<const walk::WalkOutcome>& alt : alternatives) {
        if (alt->consumed == 0 || cursor_ + alt->consumed > cut_.event_end)
            continue;
        model::StateRecord state = alt->state;
        std::size_t index = cursor_ + alt->consumed;
        bool survives = false;
        // Followed to the trail's end or to a verdict, not left at a later choice.
        bool whole = true;
        unsigned advances = 0;
        bool at_rest = !alt->eligible;
        for (std::size_t k = 0; k < kRetryWalks; ++k) {
            if (index >= cut_.event_end) {
                survives = true;
                // A way that ends the trail at rest in the state of the claimed verdict.
                if (claim_search_ && cut_.trailing_verdict && at_rest &&
                    claim_holds_at_rest(state))
                    claiming.push_back(alt.get());
                restore(current_);
                break;
            }
            Explored ex = explore(state);
            walk::WalkOutcome o = walk(ex, index, cut_.event_end, flags);
            if (o.failed()) {
                survives = !o.failure->alternatives.empty();
                whole = !survives;
                if (!survives)
                    if (std::optional<model::StateRecord> on = silent_way_on(ex, index, advances)) {
                        state = std::move(*on);
                        continue;
                    }
                break;
            }
            if (o.marker) {
                const bool verdict = is_verdict_label(*o.marker);
                // A verdict before the trail's end: the trail's next label is no step of the
                // model there, so this way leaves the trail.
                if (o.end != walk::WalkOutcome::End::Livelock && verdict &&
                    index + o.consumed < cut_.event_end)
                    break;
                survives = true;
                if (claim_search_ && marker_may_conclude(o.marker, cut_.trailing_verdict) &&
                    index + o.consumed >= cut_.event_end)
                    claiming.push_back(alt.get());
                else if (verdict && !marker_may_conclude(o.marker, cut_.trailing_verdict))
                    unclaimed.emplace_back(alt.get(), *o.marker);
                break;
            }
            if (o.consumed == 0)
                break;
            if (o.consumed > cut_.event_end - index)
                lib::internal_error("a walk consumed {} trail entries with {} left", o.consumed,
                                    cut_.event_end - index);
            state = o.state;
            index += o.consumed;
            at_rest = !o.eligible;
        }
        if (!survives && index >= cut_.event_end)
            survives = true;
        if (survives)
            survivors.push_back(alt.get());
        all_whole = all_whole && (!survives || whole);
    }
    const auto verdict_of = [&](const walk::WalkOutcome* s) -> const std::string* {
        const auto it = std::find_if(unclaimed.begin(), unclaimed.end(),
                                     [&](const auto& u) { return u.first == s; });
        return it == unclaimed.end() ? nullptr : &it->second;
    };
    if (!claiming.empty())
        survivors = std::move(claiming);
    // A verdict the trail does not claim gives way to a way that follows the trail as far
    // without one: the model need not go there, and the trail may go on from the other. Where
    // every way ends in such a verdict, it gives way to one `verify` reports before it: that is
    // the verdict `verify` names for the trail.
    else if (survivors.size() > unclaimed.size())
        std::erase_if(survivors, [&](const walk::WalkOutcome* s) { return verdict_of(s); });
    else if (!unclaimed.empty()) {
        const std::string* first = &unclaimed.front().second;
        for (const auto& u : unclaimed)
            if (reported_before(u.second, *first))
                first = &u.second;
        std::erase_if(survivors, [&](const walk::WalkOutcome* s) {
            return reported_before(*first, *verdict_of(s));
        });
    }
    if (survivors.empty())
        return std::nullopt;
    agreed = std::all_of(survivors.begin(), survivors.end(), [&](const walk::WalkOutcome* s) {
        return detail::survivors_agree(*survivors.front(), *s);
    });
    // Survivors that took different ways, each followed along the whole trail, are each a run
    // of the model the trail allows (a silent choice it cannot tell apart): the one the branch
    // choice prefers is shown. One left at a later choice is not known to be such a run.
    if (!agreed && !all_whole)
        return std::nullopt;
    if (!agreed) {
        const walk::WalkOutcome* best = survivors.front();
        for (const walk::WalkOutcome* s : survivors)
            if (walk::preferred_over(ctx_, *s, *best))
                best = s;
        return *best;
    }
    if (survivors.size() == 1)
        return *survivors.front();
    const auto differences = detail::alternatives_value_differences(ctx_, alternatives);
    for (const walk::WalkOutcome* s : survivors) {
        model::ModelContext probe = ctx_;
        model::restore_model_state(probe, s->state.view());
        if (probe.model().slots.empty() && !differences.empty())
            continue;
        const bool all = std::all_of(differences.begin(), differences.end(), [&](const auto& d) {
            for (model::SlotIndex slot = 0; slot < probe.model().slots.size(); ++slot)
                for (const model::Binding& b : probe.slot_variables(slot))
                    if (probe.model().text(b.name) == d.first && b.value == d.second)
                        return true;
            return false;
        });
        if (all)
            return *s;
    }
    return *survivors.front();
}

bool Replay::reaches_claim(const walk::WalkOutcome& step) {
    const bool reached = claim_reached(step);
    restore(current_);
    return reached;
}

bool Replay::claim_reached(const walk::WalkOutcome& step) {
    std::size_t walks = 0;
    return claim_reached_from(step, cursor_ + step.consumed, walks, 0);
}

bool Replay::claim_reached_from(const walk::WalkOutcome& step, std::size_t index,
                                std::size_t& walks, unsigned depth) {
    walk::WalkFlags flags;
    flags.claimed_verdict = cut_.trailing_verdict;
    flags.collect_ways = true;
    model::StateRecord state = step.state;
    // Without a claim, the way is one along the whole trail, to whatever end.
    const auto concludes = [&](const std::optional<std::string>& marker) {
        return index >= cut_.event_end &&
               (!cut_.trailing_verdict || marker_may_conclude(marker, cut_.trailing_verdict));
    };
    if (step.marker)
        return concludes(step.marker);
    bool at_rest = !step.eligible;
    unsigned advances = 0;
    for (std::size_t k = 0; k < kRetryWalks && index < cut_.event_end; ++k) {
        if (++walks > kClaimSearchWalks)
            return false;
        Explored ex = explore(state);
        const walk::WalkOutcome o = walk(ex, index, cut_.event_end, flags);
        if (o.failed() && o.failure->alternatives.empty())
            if (std::optional<model::StateRecord> on = silent_way_on(ex, index, advances)) {
                state = std::move(*on);
                continue;
            }
        if (o.failed() || o.consumed == 0)
            return false;
        // A later step where a silent step of the model's own may come first: the way may
        // need it too, so each of its walks is followed on.
        if (!o.raced.empty() && depth < kClaimSearchDepth) {
            if (claim_reached_from(o, index + o.consumed, walks, depth + 1))
                return true;
            for (const std::shared_ptr<const walk::WalkOutcome>& r : o.raced)
                if (r->consumed > 0 && index + r->consumed <= cut_.event_end &&
                    claim_reached_from(*r, index + r->consumed, walks, depth + 1))
                    return true;
            return false;
        }
        index += o.consumed;
        if (o.marker)
            return concludes(o.marker);
        state = o.state;
        at_rest = !o.eligible;
    }
    if (!cut_.trailing_verdict)
        return index >= cut_.event_end;
    // Only a trail that ends at a stored state is judged there: the verdict the state shows, or
    // an external port's overflow after silent steps.
    if (index < cut_.event_end || !at_rest)
        return false;
    return claim_holds_at_rest(state);
}

bool Replay::claim_holds_at_rest(const model::StateRecord& state) {
    restore(state);
    if (auto v = detail::render_stop_verdict(ctx_, false, visible_state(ctx_));
        v && contains(v->first.trail, *cut_.trailing_verdict))
        return true;
    // A deadlock is judged at rest as the end of the trail judges it.
    if (cut_.trailing_verdict == lts::text::deadlock && !core().is_interface &&
        deadlocked_at(state))
        return true;
    return cut_.trailing_verdict == lts::text::queue_full && silent_overflow(state).has_value();
}

bool Replay::claim_way(walk::WalkOutcome& step, const Explored& ex) {
    if (reaches_claim(step))
        return false;
    const auto take_raced = [&](bool after_missed_claim) {
        for (const std::shared_ptr<const walk::WalkOutcome>& other : step.raced)
            if (other->after_missed_claim == after_missed_claim && other->consumed > 0 &&
                cursor_ + other->consumed <= cut_.event_end && reaches_claim(*other)) {
                const walk::WalkOutcome chosen = *other;
                step = chosen;
                return true;
            }
        return false;
    };
    if (take_raced(false))
        return false;
    if (silent_advances_ < kSilentAdvances)
        if (const model::StateRecord* boundary = silent_boundary(ex)) {
            walk::WalkOutcome first;
            first.state = *boundary;
            if (reaches_claim(first)) {
                show_silent_arrivals(current_, *boundary);
                current_ = *boundary;
                ++silent_advances_;
                return true;
            }
        }
    take_raced(true);
    return false;
}

void Replay::show_silent_arrivals(const model::StateRecord& from, const model::StateRecord& to) {
    if (!walk::shows_silent_arrivals(core()))
        return;
    std::vector<walk::PortEvent> before = queued_pairs(from);
    std::vector<walk::PortEvent> arrived;
    for (walk::PortEvent& pair : queued_pairs(to))
        if (auto at = std::find(before.begin(), before.end(), pair); at != before.end())
            before.erase(at);
        else
            arrived.push_back(std::move(pair));
    // Only arrivals: a silent way that also took an event from a queue shows none. An arrival
    // the trail delivers next shows with its delivery.
    if (arrived.empty() || !before.empty() ||
        std::any_of(arrived.begin(), arrived.end(), [&](const walk::PortEvent& pair) {
            return cursor_ < cut_.event_end && pair.port + "." + pair.event == trail_[cursor_];
        }))
        return;
    std::vector<walk::PortEvent> shown = still_queued(shown_queued_, from);
    std::vector<StepLine> lines;
    restore(to);
    for (walk::PortEvent& pair : arrived) {
        if (label_instance_path(ctx_, pair.port + "." + pair.event, lines))
            return restore(current_);
        shown.push_back(std::move(pair));
        set_slot_name_pairs(ctx_, pair_list(shown));
        lines.push_back(StepLine::state_line(visible_state(ctx_)));
    }
    arrival_lines_.insert(arrival_lines_.end(), std::make_move_iterator(lines.begin()),
                          std::make_move_iterator(lines.end()));
    shown_queued_ = std::move(shown);
    set_slot_name_pairs(ctx_, {});
    restore(current_);
}

std::vector<walk::PortEvent> Replay::still_queued(const std::vector<walk::PortEvent>& shown,
                                                 const model::StateRecord& r) const {
    if (shown.empty())
        return {};
    std::vector<walk::PortEvent> queued = queued_pairs(r);
    std::vector<walk::PortEvent> out;
    for (const walk::PortEvent& pair : shown)
        if (auto at = std::find(queued.begin(), queued.end(), pair); at != queued.end()) {
            queued.erase(at);
            out.push_back(pair);
        }
    return out;
}

std::vector<walk::PortEvent> Replay::queued_pairs(const model::StateRecord& r) const {
    model::ModelContext probe = ctx_;
    model::restore_model_state(probe, r.view());
    std::vector<walk::PortEvent> out;
    for (const model::PortQueue& q : probe.queues)
        for (const model::QueueEntry& e : q.entries)
            out.push_back(
                {std::string(core().text(q.port_name)), std::string(core().text(e.event))});
    return out;
}

bool Replay::silent_advance(const Explored& ex) {
    if (silent_advances_ >= kSilentAdvances || ex.graph.graph.edges.empty() ||
        ex.graph.graph.snapshots.empty())
        return false;
    const model::StateRecord* target = boundary_for_label(ex, cursor_);
    if (!target)
        return false;
    if (rollback_done_) {
        const std::vector<walk::PortEvent> before = queued_pairs(current_);
        for (const walk::PortEvent& pair : queued_pairs(*target)) {
            if (cursor_ < cut_.event_end && pair.port + "." + pair.event == trail_[cursor_])
                continue;
            if (std::find(before.begin(), before.end(), pair) != before.end() ||
                std::find(seen_emitted_pairs_.begin(), seen_emitted_pairs_.end(), pair) !=
                    seen_emitted_pairs_.end())
                continue;
            const auto& index = core().port_index;
            if (auto p = index.find(pair.port);
                p != index.end() && core().ports.at(p->second).automaton) {
                const model::InterfaceLts& a = *core().ports.at(p->second).automaton;
                const model::TextId event = core().intern(pair.event);
                std::optional<std::uint32_t> only;
                std::size_t hits = 0;
                for (std::uint32_t s = 0; s < a.states.size(); ++s)
                    for (const model::SpontaneousTransition& t : a.states[s].spontaneous)
                        if (std::find(t.emitted.begin(), t.emitted.end(), event) !=
                            t.emitted.end()) {
                            ++hits;
                            only = s;
                            break;
                        }
                if (hits == 1)
                    port_state_hints_.emplace_back(pair.port, *only);
            }
            seen_emitted_pairs_.push_back(pair);
        }
    }
    show_silent_arrivals(current_, *target);
    current_ = *target;
    ++silent_advances_;
    return true;
}

const model::StateRecord* Replay::boundary_for_label(const Explored& ex, std::size_t index) {
    const std::vector<const model::StateRecord*> all = silent_boundaries(ex);
    if (all.size() >= 2 && index < cut_.event_end) {
        const lts::LabelId label = lts::plain_label(lts::intern_label(trail_[index]));
        for (const model::StateRecord* b : all)
            if (offered_behind_silence(explore(*b), label)) {
                restore(current_);
                return b;
            }
        restore(current_);
    }
    return all.empty() ? nullptr : all.front();
}

std::optional<model::StateRecord> Replay::silent_way_on(const Explored& ex, std::size_t index,
                                                        unsigned& advances) {
    if (advances >= kSilentAdvances || ex.graph.graph.edges.empty())
        return std::nullopt;
    const model::StateRecord* b = boundary_for_label(ex, index);
    if (!b)
        return std::nullopt;
    ++advances;
    return *b;
}

bool Replay::noncompliance_unreachable() {
    if (!rs_.noncompliance_reachable) {
        rs_.noncompliance_reachable = detail::check_noncompliance_reachable(model_, ctx_);
        ++rs_.noncompliance_generations;
    }
    return !*rs_.noncompliance_reachable;
}

std::optional<ReplayResult> Replay::fallbacks(RenderFailure f, bool walk_used_flush_ahead) {
    const bool stuck = !std::holds_alternative<std::string>(f.detail);
    if (stuck && !rollback_done_ && checkpoint_) {
        LoopCheckpoint c = std::move(*checkpoint_);
        checkpoint_.reset();
        seen_emitted_pairs_.clear();
        port_state_hints_.clear();
        shown_queued_ = std::move(c.shown_queued);
        arrival_lines_.clear();
        if (steps_.size() >= c.step_count)
            steps_.resize(c.step_count);
        cursor_ = c.cursor;
        current_ = std::move(c.state);
        after_rollback_.arm(cursor_);
        rollback_done_ = true;
        return std::nullopt;
    }
    if (!walk_used_flush_ahead && !(flush_probed_ && flush_ahead_.pos == cursor_)) {
        std::size_t outs = 0;
        note(std::min(cursor_ + 16, cut_.event_end));
        const bool found =
            detail::flush_ahead_scan(ctx_, trail_, cursor_, cut_.event_end, outs).has_value();
        const bool unreachable = outs >= 2 && unreachable_under_check();
        if (found && (outs < 2 || unreachable)) {
            flush_ahead_.arm(cursor_);
            flush_probed_ = true;
            if (unreachable)
                compliance_relaxed_.arm(cursor_);
            return std::nullopt;
        }
    }
    if (stuck && !(relaxed_retried_ && relaxed_retry_pos_ == cursor_) &&
        unreachable_under_check()) {
        compliance_relaxed_.arm(cursor_);
        relaxed_retry_pos_ = cursor_;
        relaxed_retried_ = true;
        return std::nullopt;
    }
    return ReplayResult(std::move(f));
}

std::optional<std::size_t> Replay::last_trail_hop(const walk::WalkOutcome& step) const {
    // The trail's labels are taken in order; the hops after the last one complete the run.
    std::size_t taken = cursor_;
    const std::size_t end = std::min(cursor_ + step.consumed, trail_.size());
    for (std::size_t k = 0; k < step.hops.size() && taken < end; ++k)
        if (step.hops[k].label == trail_[taken] && ++taken == end)
            return k;
    return std::nullopt;
}

std::optional<ReplayResult>
Replay::take_step(walk::WalkOutcome& step, Explored& ex, const model::StateRecord& pre,
                  bool started_at_defer, bool after_rollback,
                  const std::vector<std::pair<std::string, model::ModelValue>>& differences) {
    // A rollback to this walk step drops every step it rendered (one per step break, and the
    // closing one), not only the last.
    const std::size_t steps_before = steps_.size();
    bool has_queue_event = false;
    if (auto r = step_intake(step, has_queue_event))
        return r;
    // A trail that claims a non-compliance and ends at an out event its provides port's
    // interface does not send there ends at that emit (a counter-example stops at the label
    // that breaks the protocol; the run would go on before its end judges it).
    // Without a claim, so does a step that runs on from there into the non-compliance.
    if ((cut_.trailing_verdict == lts::text::non_compliance ||
         (!cut_.trailing_verdict && step.marker == lts::text::non_compliance)) &&
        cursor_ + step.consumed >= cut_.event_end &&
        (!step.marker || step.marker == lts::text::non_compliance))
        if (const std::optional<std::size_t> k =
                detail::interface_breaking_emit(ctx_, step.hops, pre);
            k && step.hops[*k].label == trail_[cut_.event_end - 1] &&
            std::none_of(step.hops.begin() + static_cast<std::ptrdiff_t>(*k) + 1,
                         step.hops.end(),
                         [&](const walk::WalkStep& h) { return h.label == step.hops[*k].label; })) {
            step.hops.resize(*k + 1);
            step.state = step.hops.back().state;
            step.marker = std::string(lts::text::non_compliance);
            restore(pre);
        }
    // The same for an emit on another provides port, outside any call on it, that the trail
    // ends with: its interface never announced it (a run that goes on to the verdict with
    // silent steps alone is shown whole).
    if ((cut_.trailing_verdict == lts::text::non_compliance ||
         (!cut_.trailing_verdict && step.marker == lts::text::non_compliance)) &&
        (!step.marker || step.marker == lts::text::non_compliance) &&
        cursor_ + step.consumed >= cut_.event_end)
        if (const std::optional<std::size_t> k =
                detail::unannounced_trail_emit(ctx_, step.hops, pre);
            k && *k == last_trail_hop(step) &&
            (!step.marker ||
             std::any_of(step.hops.begin() + static_cast<std::ptrdiff_t>(*k) + 1,
                         step.hops.end(),
                         [](const walk::WalkStep& h) { return h.kind.is_observable(); }))) {
            step.hops.resize(*k + 1);
            step.state = step.hops.back().state;
            step.marker = std::string(lts::text::non_compliance);
            restore(pre);
        }
    const std::optional<std::string> nc_reply = detail::noncompliance_reply(ctx_, step, pre);
    detail::OpenStep open;
    lead_with_arrivals(open.lines);
    if (started_at_defer) {
        open.lines.push_back(StepLine::line(StepLineKind::Text, std::string(kDefer)));
        open.trail.emplace_back(kDefer);
    }

    // Rendering.
    // A replay whose trail ends with this step stops here, events still queued or not: a plain
    // one, or an open one with nothing more it could take by itself. A prefix of a trail checked
    // turn by turn goes on.
    const bool at_end = cursor_ + step.consumed >= cut_.event_end;
    const bool trail_end = at_end && ctx_.extend_mode != 2 && !step.marker;
    const std::vector<walk::PortEvent> shown_queued = still_queued(shown_queued_, pre);
    const QueueDisplayOptions options{.break_events = seen_emitted_pairs_,
                                      .held_port_states = port_state_hints_,
                                      .value_overrides = differences,
                                      .settle_provides = started_at_defer,
                                      .leaf_run = false,
                                      .whole_queue_at_end = trail_end,
                                      .queued_at_start = shown_queued};
    std::variant<QueueTraffic, RenderFailure> traffic =
        render_queue_traffic(ctx_, step, ex.recorded.recorded, pre, options, true,
                             rs_.options().q_debug ? rs_.debug_out : nullptr);
    if (RenderFailure* f = std::get_if<RenderFailure>(&traffic))
        return ReplayResult(std::move(*f));
    const QueueTraffic& q = std::get<QueueTraffic>(traffic);
    if (std::optional<RenderFailure> f = render_hops(step, q, nc_reply, open))
        return ReplayResult(std::move(*f));
    if (step.marker)
        return walk_verdict_end(step, ex, pre, started_at_defer, q, nc_reply, std::move(open));

    // Close the walk step.
    restore(step.state);
    note(cursor_ + step.consumed);
    if (has_queue_event) {
        if (!q.queue_pending)
            set_slot_name_pairs(ctx_, pair_list(q.shown_left));
        else if (!(at_end && (ctx_.verdict_mode == model::VerdictMode::Lenient || trail_end)))
            return ReplayResult(render_failure_from_str(
                "queue persists across RTC boundary (defer / async-external queue)"));
    }
    RenderedStep closing;
    closing.lines = std::move(open.lines);
    closing.state = visible_state(ctx_);
    closing.trail = std::move(open.trail);
    closing.queue_at_trail_end = q.whole_queue_shown && !closing.lines.empty() &&
                                 closing.lines.back().kind == StepLineKind::State;
    steps_.push_back(std::move(closing));
    carry_queued_pairs(pre, step.state, after_rollback);
    port_state_hints_.clear();
    checkpoint_ = LoopCheckpoint{pre, cursor_, steps_before, shown_queued_};
    shown_queued_ = q.shown_left;
    cursor_ += step.consumed;
    current_ = std::move(step.state);
    return std::nullopt;
}

// The walk step taken in: its hops beyond the trail counted, the eligible labels kept, and the
// steps the rendering cannot show refused.
std::optional<ReplayResult> Replay::step_intake(const walk::WalkOutcome& step,
                                                bool& has_queue_event) {
    std::uint64_t hops_beyond = 0;
    for (const walk::WalkStep& hop : step.hops)
        hops_beyond += hop.completion ? 1 : 0;
    if (hops_beyond != 0) {
        if (rs_.options().trap2_debug) {
            std::string text;
            for (const walk::WalkStep& hop : step.hops)
                if (hop.completion)
                    text += fmt::format("[trap2] ext hop {} kind={}\n", hop.label,
                                        walk::step_kind_debug(hop.kind));
            lib::write_stderr(rs_.debug_out, text);
        }
        ctx_.extension_hops->fetch_add(hops_beyond);
    }
    // A step taken at the trail's end only to reach the verdict it claims ends the replay.
    const bool completes_claim = step.marker && cursor_ >= cut_.event_end;
    if (step.consumed == 0 && !completes_claim)
        return ReplayResult(render_failure_from_string(
            fmt::format("RTC consumed no trace event at {} (silent-only continuation)",
                        quoted(trail_[cursor_]))));
    pending_ = step.eligible;
    for (const walk::WalkStep& hop : step.hops)
        if (!hop.kind.is_observable()) {
            has_queue_event = true;
            if (core().is_system || core().is_interface)
                return ReplayResult(render_failure_from_str(
                    "queue rendering for system/interface SUTs not yet supported"));
            break;
        }
    return std::nullopt;
}

// The lines of every hop of the walk step, a rendered step closed at each step break.
std::optional<RenderFailure> Replay::render_hops(const walk::WalkOutcome& step,
                                                 const QueueTraffic& q,
                                                 const std::optional<std::string>& nc_reply,
                                                 detail::OpenStep& open) {
    const std::optional<std::string>& walk_verdict = step.marker;
    const std::size_t n = step.hops.size();
    for (std::size_t i = 0; i < n; ++i) {
        const walk::WalkStep& hop = step.hops[i];
        const bool last = i + 1 == n;
        // The delivery label of an arrival shown where it happened: its dispatch follows.
        const bool shown = q.shown_before[i];
        if (!shown)
            if (std::optional<RenderFailure> f =
                    hop_lines(hop, last, walk_verdict, nc_reply, open.lines))
                return f;
        const bool flush = std::holds_alternative<walk::StepKind::Flush>(hop.kind.v);
        const bool verdict_shows_state = last && walk_verdict &&
                                         *walk_verdict != lts::text::livelock &&
                                         *walk_verdict != lts::text::missing_reply;
        if (!flush && !verdict_shows_state && !shown)
            open.lines.push_back(StepLine::state_line(q.visible_states[i]));
        if (!hop.kind.as_dispatch() && !hop.kind.is_silent_arrival())
            open.trail.push_back(hop.label);
        if (q.step_breaks[i]) {
            RenderedStep done;
            if (!open.lines.empty() && open.lines.back().kind == StepLineKind::State)
                done.state = open.lines.back().state;
            done.lines = std::move(open.lines);
            done.trail = std::move(open.trail);
            steps_.push_back(std::move(done));
            open.lines.clear();
            open.trail.clear();
        }
    }
    return std::nullopt;
}

// The lines of one hop before its state line.
std::optional<RenderFailure> Replay::hop_lines(const walk::WalkStep& hop, bool last,
                                               const std::optional<std::string>& walk_verdict,
                                               const std::optional<std::string>& nc_reply,
                                               std::vector<StepLine>& lines) const {
    // (port, event) of the label; an unsplittable label is all event.
    const auto port_event = [&] {
        auto parts = split_label(ctx_, hop.label);
        return parts ? *parts : std::pair<std::string_view, std::string_view>{{}, hop.label};
    };
    if (hop.kind.is_observable() && last && nc_reply) {
        const auto [port, event] = port_event();
        lines.push_back(StepLine::line(StepLineKind::BackFrom, sut_name(ctx_, port, event)));
        lines.push_back(StepLine::from_half_arrow(model::external_left_receive_line(
            core().is_interface ? std::string_view() : port, *nc_reply)));
    } else if (hop.kind.is_observable() && last && walk_verdict &&
               lts::is_match_marker(*walk_verdict) && label_is_requires_in(ctx_, hop.label)) {
        const auto [port, event] = port_event();
        lines.push_back(StepLine::line(StepLineKind::ForwardFrom, sut_name(ctx_, port, event)));
    } else if (hop.kind.is_observable() || hop.kind.is_queue_in()) {
        return label_instance_path(ctx_, hop.label, lines);
    } else if (const walk::StepKind::QueueDispatch* d = hop.kind.as_dispatch()) {
        queue_dispatch_lines(ctx_, d->port, d->event, lines);
    }
    return std::nullopt;
}

// The queued pairs that outlive the step stay break events; after a rollback the newly queued
// ones join them.
void Replay::carry_queued_pairs(const model::StateRecord& pre, const model::StateRecord& post,
                                bool after_rollback) {
    const std::vector<walk::PortEvent> before = queued_pairs(pre);
    const std::vector<walk::PortEvent> after = queued_pairs(post);
    if (after_rollback)
        for (const walk::PortEvent& pair : after)
            if (std::find(before.begin(), before.end(), pair) == before.end() &&
                std::find(seen_emitted_pairs_.begin(), seen_emitted_pairs_.end(), pair) ==
                    seen_emitted_pairs_.end())
                seen_emitted_pairs_.push_back(pair);
    std::erase_if(seen_emitted_pairs_, [&](const walk::PortEvent& p) {
        return std::find(after.begin(), after.end(), p) == after.end();
    });
}

ReplayResult Replay::walk_verdict_end(const walk::WalkOutcome& step, const Explored& ex,
                                      const model::StateRecord& pre, bool started_at_defer,
                                      const QueueTraffic& q,
                                      const std::optional<std::string>& nc_reply,
                                      detail::OpenStep open) {
    const detail::VerdictInputs in{step,
                                   pre,
                                   initial_state_,
                                   ex.graph,
                                   ex.recorded.recorded,
                                   q.visible_states,
                                   trail_,
                                   cursor_,
                                   cut_.event_end,
                                   started_at_defer,
                                   nc_reply,
                                   model_.file.decls,
                                   rs_.slots(),
                                   q.shown_left};
    detail::VerdictEnd end = detail::dispatch_walk_verdict(ctx_, in, open);
    if (RenderFailure* f = std::get_if<RenderFailure>(&end))
        return std::move(*f);
    if (detail::DirectEnd* d = std::get_if<detail::DirectEnd>(&end)) {
        push_step(std::move(d->step));
        return trace_with(std::move(steps_), std::move(d->labels), {}, std::move(d->diagnostics));
    }
    detail::VerdictOutcome& o = std::get<detail::VerdictOutcome>(end);
    std::optional<std::size_t> loop_start;
    if (step.end == walk::WalkOutcome::End::Livelock)
        loop_start = step.loop_start;
    steps_.push_back(
        detail::finish_verdict_step(o, std::move(open), step.hops, loop_start, started_at_defer));
    restore(pre);
    return trace_with(std::move(steps_), port_event_labels(ctx_), {}, std::move(o.lines));
}

// ---- before the main loop ----

std::optional<ReplayResult> Replay::interface_checks() {
    const model::StateRecord s = capture();
    std::optional<model::InterfaceLts> automaton = search::verify_model_lookup(ctx_);
    if (!automaton)
        return std::nullopt;
    std::optional<std::vector<frontend::syntax::SrcLoc>> locations =
        model::interface_nondeterminism_locations(*automaton, *core().pool);
    if (!locations)
        return std::nullopt;
    if (std::optional<model::StuckState> stuck = model::interface_stuck_state(*automaton)) {
        restore(s);
        std::vector<StateEntry> before = visible_state(ctx_);
        const std::string& name = core().model_decl.name;
        for (model::SlotIndex slot = 0; slot < core().slots.size(); ++slot) {
            if (core().slots[slot].component_name != name)
                continue;
            for (const model::Binding& b : stuck->vars)
                if (auto k = core().slot_var_index(slot, b.name))
                    ctx_.slot_vars(slot)[*k] = b.value;
            break;
        }
        std::vector<StateEntry> dead = visible_state(ctx_);
        const std::string e = model::error_line_text(stuck->behavior_loc, "deadlock");
        RenderedStep step =
            detail::make_label_list_entry({std::string(lts::text::deadlock)}, std::move(dead), e);
        RenderedTrace t = trace_with({std::move(step)}, port_event_labels(ctx_), {}, {e});
        t.start_state = std::move(before);
        return ReplayResult(std::move(t));
    }
    restore(s);
    std::vector<StateEntry> before = visible_state(ctx_);
    const std::string m =
        fmt::format("interface {} is unobservably non-deterministic", core().model_decl.name);
    std::vector<std::string> lines;
    for (const frontend::syntax::SrcLoc& loc : *locations)
        lines.push_back(model::error_line_text(loc, m));
    std::string note;
    for (std::size_t k = 0; k < lines.size(); ++k)
        note += (k ? "\n" : "") + lines[k];
    RenderedStep step = detail::make_label_list_entry({std::string(lts::text::non_deterministic)},
                                                      before, std::move(note));
    RenderedTrace t = trace_with({std::move(step)}, port_event_labels(ctx_), {}, std::move(lines));
    t.start_state = std::move(before);
    return ReplayResult(std::move(t));
}

std::optional<ReplayResult> Replay::initial_range_check() {
    const std::string& full = core().model_decl.name;
    const std::string n =
        full.substr(full.rfind('.') == std::string::npos ? 0 : full.rfind('.') + 1);
    std::set<std::string, std::less<>> interfaces;
    for (const frontend::syntax::Port& port : core().model_decl.ports)
        if (!port.interface.segments.empty())
            interfaces.insert(std::string(port.interface.segments.back()));
    std::vector<RangeViolation> found;
    collect_range_violations(*core().pool, model_.file.decls, n, interfaces, found);
    if (found.empty())
        return std::nullopt;
    std::stable_sort(found.begin(), found.end(),
                     [](const RangeViolation& a, const RangeViolation& b) {
                         return std::pair(a.var_loc.line, a.var_loc.col) <
                                std::pair(b.var_loc.line, b.var_loc.col);
                     });
    const RangeViolation& r = found.front();
    const std::string e = model::error_line_text(r.var_loc,
        fmt::format("range-error: invalid value `{}' for variable `{}'", r.init_value, r.var_name));
    RenderedStep step = detail::make_label_list_entry({std::string(lts::text::range_error)}, {}, e);
    const std::string i1 = fmt::format("{}: info: variable `{}' defined here",
                                       model::location_text(r.var_loc), r.var_name);
    const std::string i2 = fmt::format("{}: info: of type `{}' defined here",
                                       model::location_text(r.type_loc), r.type_name);
    RenderedTrace t = trace_with({std::move(step)}, port_event_labels(ctx_), {}, {e, i1, i2});
    t.start_state.clear();
    return ReplayResult(std::move(t));
}

ReplayResult Replay::trail_without_events() {
    const frontend::syntax::SrcLoc decl_loc = core().model_decl.loc;
    if (cut_.first_unknown) {
        const std::string a = model::error_line_text(decl_loc, *cut_.first_unknown);
        const std::string b = model::error_line_text(decl_loc, fmt::format("no match; got input `\"{}\"'", *cut_.first_unknown));
        RenderedStep step = detail::make_label_list_entry({std::string(kMatch)}, initial_view_, a);
        RenderedTrace t = trace_with({std::move(step)}, port_event_labels(ctx_), {}, {a, b});
        t.unmatched = true;
        t.offered = offered_at(initial_state_);
        return t;
    }
    // An intermediate turn of a trace check has entries left to replay: the start is judged
    // only where the trail ends there.
    if (ctx_.verdict_mode == model::VerdictMode::Off ||
        (ctx_.extend_mode == 2 && !cut_.trailing_verdict)) {
        restore(initial_state_);
        return trace_with({}, all_labels_, enabled_labels(ctx_, true), {});
    }
    auto v = detail::render_stop_verdict(ctx_, true, initial_view_);
    // A state that holds two verdicts shows the one the trail claims: its invariant may be broken
    // where the first test finds it deadlocked.
    if (v && cut_.trailing_verdict && !contains(v->first.trail, *cut_.trailing_verdict))
        if (auto w = detail::render_stop_verdict(ctx_, false, initial_view_);
            w && contains(w->first.trail, *cut_.trailing_verdict))
            v = std::move(w);
    if (v) {
        // A trail that claims another verdict is judged by its claim, not the overflow.
        if (!cut_.trailing_verdict || cut_.trailing_verdict == lts::text::queue_full)
            if (std::optional<ReplayResult> r =
                    overflow_over_deadlock(initial_state_, v->first.trail))
                return std::move(*r);
        if (cut_.trailing_verdict && !contains(v->first.trail, *cut_.trailing_verdict)) {
            if (std::optional<ReplayResult> r = claimed_queue_full(initial_state_))
                return std::move(*r);
            // The start may hold the claimed livelock beside the deadlock the first test found.
            current_ = initial_state_;
            if (std::optional<ReplayResult> r = claimed_livelock_at_rest(current_))
                return std::move(*r);
            return refusal_at(
                fmt::format("deduced verdict {} disagrees with trace-asserted {} (M5, §6.5)",
                            label_list_text(v->first.trail), *cut_.trailing_verdict),
                initial_state_);
        }
        restore(initial_state_);
        return trace_with({std::move(v->first)}, all_labels_, enabled_labels(ctx_, true),
                          std::move(v->second));
    }
    if (std::optional<ReplayResult> r = claimed_queue_full(initial_state_))
        return std::move(*r);
    current_ = initial_state_;
    if (std::optional<ReplayResult> r = claimed_at_rest())
        return std::move(*r);
    if (cut_.trailing_verdict)
        return refusal_at(
            fmt::format("trace asserts {} but verdict not deducible at initial state (M5, §6.5)",
                        *cut_.trailing_verdict),
            initial_state_);
    model::reset_queues(ctx_);
    exec::Successors succ = exec::explore_state(rs_.session(), ctx_, initial_state_.view());
    std::vector<std::string_view> labels;
    for (const lts::Transition& t : succ.transitions)
        labels.push_back(lts::label_text(t.label));
    if (std::optional<std::string> g = first_illegal_or_loop_label(labels)) {
        restore(initial_state_);
        if (ctx_.verdict_mode == model::VerdictMode::Strict)
            return render_failure_from_string(
                fmt::format("initial-state verdict {} not yet rendered (M5, §6.5)", *g));
        return trace_with({}, all_labels_, enabled_labels(ctx_, true), {});
    }
    const walk::ExploredGraph graph{succ.transitions, {}, 0};
    const walk::EdgeIndex index(graph.edges);
    // Lenient shows the initial state as it is, as at the end of a trail: one that moves on by
    // itself without a verdict on the way, or one that waits for nothing the environment sends.
    const bool lenient = ctx_.verdict_mode == model::VerdictMode::Lenient;
    // A state that moves on by itself: an overflow it may reach that way is judged where the
    // trail claims it (above); the strict judgement cannot show the state as it is.
    if (std::optional<RenderFailure> f = walk::auto_drivable_edge(graph, index); f && !lenient)
        return std::move(*f);
    restore(initial_state_);
    std::vector<std::string> w = enabled_labels(ctx_, true);
    if (w.empty() && !lenient)
        return render_failure_from_str(
            "initial-state verdict (no eligible action) not yet rendered (M5, §6.5)");
    return trace_with({}, all_labels_, std::move(w), {});
}

// A trail that claims "<queue-full>" where it stands, at the start or where it ends: an
// external port's own silent step overflows its queue from there.
std::optional<ReplayResult> Replay::claimed_queue_full(const model::StateRecord& at) {
    if (cut_.trailing_verdict != lts::text::queue_full)
        return std::nullopt;
    return silent_queue_full(at);
}

std::optional<ReplayResult>
Replay::overflow_over_deadlock(const model::StateRecord& at,
                               const std::vector<std::string>& deduced) {
    if (!contains(deduced, lts::text::deadlock) || cut_.trailing_verdict == lts::text::deadlock)
        return std::nullopt;
    return silent_queue_full(at);
}

std::optional<ReplayResult> Replay::silent_queue_full(const model::StateRecord& at) {
    std::optional<detail::StuckVerdict> v = silent_overflow(at);
    if (!v)
        return std::nullopt;
    return stuck_verdict_end(std::move(*v));
}

std::optional<detail::StuckVerdict> Replay::silent_overflow(const model::StateRecord& at) {
    // The stored states the model's silent steps lead to (the first way, as the silent advance
    // takes it), one after the other: an external port's events may pile up before one more
    // overflows them.
    model::StateRecord state = at;
    for (unsigned k = 0; k < kSilentAdvances; ++k) {
        const std::vector<walk::PortEvent> shown = still_queued(shown_queued_, state);
        const detail::StuckInputs in{trail_, cursor_, cut_.event_end, state, shown};
        if (std::optional<detail::StuckVerdict> v =
                detail::try_queue_full_verdict(rs_.session(), ctx_, in, nullptr, true))
            return v;
        const Explored ex = explore(state);
        const model::StateRecord* next = silent_boundary(ex);
        if (!next)
            break;
        state = *next;
    }
    restore(at);
    return std::nullopt;
}

std::vector<std::string> Replay::offered_at(const model::StateRecord& at) {
    const Explored ex = explore(at);
    std::vector<std::string> offered = walk::offered_labels(*ex.index, ex.graph.graph.root);
    restore(at);
    return offered;
}

// ---- the end of the trail ----

std::optional<std::string> last_port_event_label(const std::vector<RenderedStep>& steps) {
    for (auto s = steps.rbegin(); s != steps.rend(); ++s)
        for (auto l = s->trail.rbegin(); l != s->trail.rend(); ++l)
            if (!lts::is_special_label(*l)) {
                const std::size_t last = l->rfind('.');
                if (last == std::string::npos)
                    return *l;
                const std::size_t second = l->rfind('.', last == 0 ? 0 : last - 1);
                if (second == std::string::npos || last == 0)
                    return *l;
                return l->substr(second + 1);
            }
    return std::nullopt;
}

ReplayResult Replay::end_of_trail() {
    if (!cut_.trailing_verdict && pending_) {
        if (cut_.first_unknown) {
            // The call the last step made last, in its trigger's clause; else the behaviour.
            std::optional<frontend::syntax::SrcLoc> call;
            if (!steps_.empty())
                call =
                    step_call_loc(ctx_, current_, steps_.back().trail, steps_.back().trail.size());
            const frontend::syntax::SrcLoc loc = or_model_location(call, ctx_).value_or(frontend::syntax::SrcLoc{});
            const std::string a = model::error_line_text(loc, *cut_.first_unknown);
            if (!steps_.empty()) {
                RenderedStep& last = steps_.back();
                std::optional<StepLine> state_line;
                if (!last.lines.empty() && last.lines.back().kind == StepLineKind::State) {
                    state_line = std::move(last.lines.back());
                    last.lines.pop_back();
                    if (!last.lines.empty() && last.lines.back().kind == StepLineKind::ForwardTo)
                        last.lines.pop_back();
                }
                last.lines.push_back(StepLine::line(StepLineKind::Text, std::string(kMatch)));
                if (state_line)
                    last.lines.push_back(std::move(*state_line));
                last.trail.emplace_back(kMatch);
                last.note = a;
            }
            // Where the walk stopped, inside the step or at its end.
            std::vector<std::string> offered = *pending_;
            restore(current_);
            ctx_.match_label =
                steps_.empty() ? std::nullopt : last_port_event_label({steps_.back()});
            RenderedTrace t = trace_with(std::move(steps_), port_event_labels(ctx_), {}, {a});
            t.unmatched = true;
            t.offered = std::move(offered);
            return t;
        }
        const std::optional<std::string> first =
            pending_->empty() ? std::nullopt : std::optional(pending_->front());
        std::vector<std::string> sorted = *pending_;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        restore(current_);
        std::vector<std::string> info;
        if (first)
            if (std::optional<std::string> line = stopping_here_line(*first))
                info.push_back(std::move(*line));
        RenderedTrace t = trace_with(std::move(steps_), sorted, sorted, std::move(info));
        t.epilogue = std::string();
        return t;
    }
    if (ctx_.verdict_mode == model::VerdictMode::Off) {
        restore(current_);
        return trace_with(std::move(steps_), all_labels_, enabled_labels(ctx_, true), {});
    }
    return judge_stop_state();
}

std::optional<ReplayResult> Replay::claimed_livelock_at_rest(const model::StateRecord& at) {
    if (cut_.trailing_verdict != lts::text::livelock || core().is_interface)
        return std::nullopt;
    // The stored states silent steps reach, each explored once, until one leads back.
    constexpr std::size_t bound = 64;
    std::vector<model::StateRecord> seen{at};
    bool loops = false;
    for (std::size_t k = 0; k < seen.size() && k < bound && !loops; ++k) {
        const model::StateRecord here = seen[k];
        const Explored ex = explore(here);
        const walk::EdgeIndex& index = *ex.index;
        for (const std::uint32_t e : index.out(ex.graph.graph.root)) {
            if (index.facts(e).cls != lts::LabelClass::Tau)
                continue;
            const walk::NodeId t = index.edge(e).target;
            const auto snap = ex.graph.graph.snapshots.find(t);
            if (t != ex.graph.graph.root && snap == ex.graph.graph.snapshots.end())
                continue;
            const model::StateRecord& next = t == ex.graph.graph.root ? here : snap->second;
            if (std::find(seen.begin(), seen.end(), next) != seen.end()) {
                loops = true;
                break;
            }
            seen.push_back(next);
        }
    }
    restore(at);
    if (!loops)
        return std::nullopt;
    // The arm: a port's optional or inevitable step, enabled here, that sends nothing.
    const std::optional<frontend::syntax::SrcLoc> loc = silent_port_step_loc(ctx_);
    const std::string line = model::error_line_text(loc.value_or(core().model_decl.loc), "livelock");
    push_step(detail::make_label_list_entry(
        {std::string(lts::text::loop), std::string(lts::text::livelock)}, visible_state(ctx_),
        line));
    return trace_with(std::move(steps_), all_labels_, {}, {line});
}

// The state the lazy prune leads to from `at`, where `at` holds a stale deferred block.
std::optional<model::StateRecord> Replay::stale_blocks_pruned(const model::StateRecord& at) {
    if (!rs_.session().options().lazy_prune)
        return std::nullopt;
    restore(at);
    std::vector<model::DeferredBlock>& blocks = ctx_.defer_queue.blocks();
    const auto stale = [&](const model::DeferredBlock& d) {
        return exec::is_stale_pending_entry(d, ctx_);
    };
    std::optional<model::StateRecord> pruned;
    if (std::any_of(blocks.begin(), blocks.end(), stale)) {
        std::erase_if(blocks, stale);
        pruned = model::capture_model_state(ctx_);
    }
    restore(at);
    return pruned;
}

std::optional<ReplayResult> Replay::claimed_at_rest() {
    if (cut_.trailing_verdict == lts::text::deadlock)
        if (std::optional<ReplayResult> r = deadlock_at_rest())
            return r;
    return claimed_livelock_at_rest(current_);
}

std::optional<ReplayResult> Replay::deadlock_at_rest() {
    // A component at rest that offers nothing but optional steps (which the environment may
    // never take) and calls it refuses is deadlocked, as `verify` judges it.
    if (core().is_interface || !deadlocked_at(current_))
        return std::nullopt;
    restore(current_);
    const EndStateVerdict v = deadlock_verdict(ctx_);
    push_step(detail::make_label_list_entry(v.labels, visible_state(ctx_), v.line));
    std::vector<std::string> lines = end_of_trace_verdict(ctx_, std::span(&steps_.back(), 1));
    return trace_with(std::move(steps_), all_labels_, enabled_labels(ctx_, false),
                      std::move(lines));
}

bool Replay::deadlocked_at(const model::StateRecord& at) {
    const Explored ex = explore(at);
    const bool dead = walk::deadlocked_node(*ex.index, ex.graph.graph.root);
    restore(current_);
    return dead;
}

std::optional<ReplayResult> Replay::claimed_after_modal_step() {
    Explored ex = explore(current_);
    const walk::ExploredGraph& g = ex.graph.graph;
    const walk::EdgeIndex& index = *ex.index;
    std::optional<walk::WalkOutcome> found;
    for (const std::uint32_t e : index.out(g.root)) {
        const lts::LabelClass cls = index.facts(e).cls;
        if (cls != lts::LabelClass::Optional && cls != lts::LabelClass::Inevitable)
            continue;
        // Its run ends in the verdict's edge, or, for a deadlock, in a state with no way on.
        const walk::NodeId t = index.edge(e).target;
        const auto out = index.out(t);
        const bool dead = out.empty() && *cut_.trailing_verdict == lts::text::deadlock;
        if (!dead && std::none_of(out.begin(), out.end(), [&](std::uint32_t q) {
                         return index.text(q) == *cut_.trailing_verdict;
                     }))
            continue;
        if (found)
            return std::nullopt; // two such steps: the trail does not say which
        // As a walk passes through such a step: no hop, the node past it where it stopped.
        walk::WalkOutcome o;
        o.state = walk::node_snapshot(g, ex.graph.snapshot_overrides, t, current_);
        o.marker = *cut_.trailing_verdict;
        o.stop = t;
        found = std::move(o);
    }
    if (!found)
        return std::nullopt;
    return take_step(*found, ex, current_, false, false, {});
}

ReplayResult Replay::judge_stop_state() {
    const bool strict = ctx_.verdict_mode == model::VerdictMode::Strict;
    model::reset_queues(ctx_);
    exec::Successors succ = exec::explore_state(rs_.session(), ctx_, current_.view());
    restore(current_);
    const walk::ExploredGraph graph{succ.transitions, {}, 0};
    const walk::EdgeIndex index(graph.edges);
    if (std::optional<RenderFailure> f = walk::auto_drivable_edge(graph, index))
        if (enabled_labels(ctx_, true).empty() && strict)
            return std::move(*f);
    std::vector<std::string_view> labels;
    for (const lts::Transition& t : succ.transitions)
        labels.push_back(lts::label_text(t.label));
    const std::optional<std::string> g = first_illegal_or_loop_label(labels);
    restore(current_);
    // An intermediate turn of a trace check has entries left to replay: the end of the trail is
    // judged only where it ends.
    const bool trail_ends_here = ctx_.extend_mode != 2 || cut_.trailing_verdict;
    if (auto v = trail_ends_here ? detail::render_stop_verdict(ctx_, false, visible_state(ctx_))
                                 : std::nullopt) {
        auto& [n, d] = *v;
        if (!pending_)
            if (std::optional<ReplayResult> r = overflow_over_deadlock(current_, n.trail))
                return std::move(*r);
        // Without a claim, a verdict of the state that `verify` reports after a deadlock (a
        // broken promise) gives way to the deadlock of a component that is deadlocked.
        if (!cut_.trailing_verdict && !pending_ &&
            std::any_of(n.trail.begin(), n.trail.end(), [](const std::string& l) {
                return is_verdict_label(l) && reported_before(lts::text::deadlock, l);
            }))
            if (std::optional<ReplayResult> r = deadlock_at_rest())
                return std::move(*r);
        if (cut_.trailing_verdict && !contains(n.trail, *cut_.trailing_verdict)) {
            if (!pending_)
                if (std::optional<ReplayResult> r = claimed_queue_full(current_))
                    return std::move(*r);
            // `verify` looks for deadlocks and livelocks before it checks compliance: the state
            // may hold the claimed one beside a broken promise.
            if (!pending_)
                if (std::optional<ReplayResult> r = claimed_at_rest())
                    return std::move(*r);
            return refusal_at_end(
                fmt::format("deduced verdict {} disagrees with trace-asserted {} (M5, §6.5)",
                            label_list_text(n.trail), *cut_.trailing_verdict));
        }
        if (contains(n.trail, lts::text::invariant)) {
            if (steps_.empty())
                return render_failure_from_str(
                    "end-of-trace <invariant> with no rendered rounds (M5, §6.5)");
            RenderedStep& last = steps_.back();
            auto state_at =
                std::find_if(last.lines.rbegin(), last.lines.rend(),
                             [](const StepLine& l) { return l.kind == StepLineKind::State; });
            const StepLine marker =
                StepLine::line(StepLineKind::Text, std::string(lts::text::invariant));
            if (state_at != last.lines.rend()) {
                last.lines.insert(std::prev(state_at.base()), marker);
            } else {
                last.lines.push_back(marker);
                last.lines.push_back(StepLine::state_line(n.state));
            }
            last.trail.emplace_back(lts::text::invariant);
            last.note = n.note;
            return trace_with(std::move(steps_), all_labels_, {}, std::move(d));
        }
        std::vector<std::string> eligible =
            enabled_labels(ctx_, !contains(n.trail, lts::text::deadlock));
        push_step(std::move(n));
        return trace_with(std::move(steps_), all_labels_, std::move(eligible), std::move(d));
    }
    if (g) {
        restore(current_);
        if (enabled_labels(ctx_, true).empty() && strict)
            return render_failure_from_string(
                fmt::format("frontier verdict {} not yet rendered (M5, §6.5)", *g));
    }
    // Only where the trail ends at rest: inside a step the port may not move.
    if (!pending_)
        if (std::optional<ReplayResult> r = claimed_queue_full(current_))
            return std::move(*r);
    // An interface at rest is judged by the tests its initial state has (a deadlock where it
    // takes no call and promises nothing, its optional steps aside); a verdict they find is the
    // one a trail that claims it ends with.
    if (cut_.trailing_verdict && !pending_ && core().is_interface) {
        restore(current_);
        if (auto v = detail::render_stop_verdict(ctx_, true, visible_state(ctx_));
            v && contains(v->first.trail, *cut_.trailing_verdict)) {
            auto& [n, d] = *v;
            std::vector<std::string> eligible =
                enabled_labels(ctx_, !contains(n.trail, lts::text::deadlock));
            push_step(std::move(n));
            return trace_with(std::move(steps_), all_labels_, std::move(eligible), std::move(d));
        }
    }
    if (!pending_)
        if (std::optional<ReplayResult> r = claimed_at_rest())
            return std::move(*r);
    // A port's optional or inevitable step shows no label in a trail: one from here whose run
    // ends at once in the claimed verdict is the step the trail ends with.
    if (cut_.trailing_verdict && !pending_)
        if (std::optional<ReplayResult> r = claimed_after_modal_step())
            return std::move(*r);
    // Deferred blocks that a later event made stale are dropped by a silent step of the model's
    // own, which comes before any other: the claim is judged where that step leads.
    if (cut_.trailing_verdict && !pending_)
        if (std::optional<model::StateRecord> pruned = stale_blocks_pruned(current_)) {
            current_ = std::move(*pruned);
            restore(current_);
            return judge_stop_state();
        }
    // A verdict the trail claims that the replay cannot deduce here is refused, whatever the
    // state still offers: the trail is not a path of the model.
    if (cut_.trailing_verdict)
        return refusal_at_end(
            fmt::format("trace asserts {} but verdict not deducible at end of trace (M5, §6.5)",
                        *cut_.trailing_verdict));
    if (cut_.first_unknown)
        return match_without_pending();
    restore(current_);
    std::vector<std::string> w = enabled_labels(ctx_, true);
    if (w.empty()) {
        if (strict)
            return render_failure_from_str(
                "end-of-trace verdict (no eligible action) not yet rendered (M5, §6.5)");
        return trace_with(std::move(steps_), all_labels_, {}, {});
    }
    if (strict && detail::queue_full_within_three(rs_.session(), ctx_, current_)) {
        restore(current_);
        std::erase_if(w, [&](const std::string& l) {
            return label_hop_kind(ctx_, l) == HopKind::RequiresOut;
        });
        if (w.empty())
            return render_failure_from_str(
                "end-of-trace verdict (no eligible action) not yet rendered (M5, §6.5)");
    }
    restore(current_);
    return trace_with(std::move(steps_), all_labels_, std::move(w), {});
}

ReplayResult Replay::match_without_pending() {
    const frontend::syntax::SrcLoc loc = core().model_decl.loc;
    const std::string a = model::error_line_text(loc, *cut_.first_unknown);
    const std::optional<std::string> x = last_port_event_label(steps_);
    const bool last_has_plain =
        !steps_.empty() &&
        std::any_of(steps_.back().trail.begin(), steps_.back().trail.end(),
                    [](const std::string& l) { return !lts::is_special_label(l); });
    const std::string b = model::error_line_text(loc,
        x && last_has_plain
            ? fmt::format("no match; at `\"{}\"', got input `\"{}\"'", *x, *cut_.first_unknown)
            : fmt::format("no match; got input `\"{}\"'", *cut_.first_unknown));
    std::vector<std::string> offered = offered_at(current_);
    push_step(detail::make_label_list_entry({std::string(kMatch)}, visible_state(ctx_), a));
    RenderedTrace t = trace_with(std::move(steps_), port_event_labels(ctx_), {}, {a, b});
    t.unmatched = true;
    t.offered = std::move(offered);
    return t;
}

std::optional<std::string> Replay::stopping_here_line(const std::string& f) const {
    const std::string_view tail =
        std::string_view(f).substr(f.rfind('.') == std::string::npos ? 0 : f.rfind('.') + 1);
    std::optional<frontend::syntax::SrcLoc> loc;
    if (core().is_interface) {
        std::optional<std::string> k;
        for (auto s = steps_.rbegin(); s != steps_.rend() && !k; ++s)
            for (auto l = s->trail.rbegin(); l != s->trail.rend(); ++l)
                if (!lts::is_special_label(*l)) {
                    k = *l;
                    break;
                }
        if (!k)
            return std::nullopt;
        const std::string& name = core().model_decl.name;
        loc = find_handler_stmt(ctx_, name, *k, tail);
        if (!loc)
            loc = model::first_arm_call_loc(std::nullopt, true, std::string(tail), ctx_);
        if (!loc)
            loc = find_named_decl_entry(ctx_, name, *k);
        if (!loc)
            return std::nullopt;
        return fmt::format("{}: info: end of trail; stopping here: {}",
                           model::location_text(*loc), f);
    }
    if (steps_.empty())
        return std::nullopt;
    const auto call = last_requires_call(ctx_, steps_.back().trail);
    if (!call)
        return std::nullopt;
    const std::string& iface = core().ports.at(call->first).interface_name;
    loc = find_handler_stmt(ctx_, iface, call->second, tail);
    if (!loc)
        loc = find_named_decl_entry(ctx_, iface, call->second);
    if (!loc)
        return std::nullopt;
    return fmt::format("{}: info: end of trail; stopping here: <external>.{}",
                       model::location_text(*loc), f);
}
} // namespace

ReplayResult render_trace(ReplaySession& rs, const load::LoadedModel& model,
                          model::ModelContext& ctx, std::span<const std::string> trail,
                          bool noncompliance_check, ReplayResume* resume) {
    CRV_ASSERT(!ctx.model().is_system, "a system's trail reached the component replay");
    return Replay(rs, model, ctx, trail, noncompliance_check, resume).run();
}

ReplayResume::ReplayResume() = default;
ReplayResume::~ReplayResume() = default;
ReplayResume::ReplayResume(ReplayResume&&) noexcept = default;
ReplayResume& ReplayResume::operator=(ReplayResume&&) noexcept = default;

void ReplayResume::give_back(RenderedTrace trace) {
    if (system_point) {
        system_point->give_back(std::move(trace));
        return;
    }
    if (!point || point->given_back || trace.steps.size() < point->kept) {
        point.reset();
        return;
    }
    point->steps = std::move(trace.steps);
    point->steps.resize(point->kept);
    point->steps.insert(point->steps.end(), std::make_move_iterator(point->later.begin()),
                        std::make_move_iterator(point->later.end()));
    point->later.clear();
    point->given_back = true;
}

bool ReplayResume::lend(RenderedTrace& trace) {
    if (system_point || !point || point->given_back || trace.steps.size() < point->kept)
        return false;
    const auto kept = static_cast<std::ptrdiff_t>(point->kept);
    point->lent_rest.assign(std::make_move_iterator(trace.steps.begin() + kept),
                            std::make_move_iterator(trace.steps.end()));
    trace.steps.resize(point->kept);
    point->steps = std::move(trace.steps);
    trace.steps.clear();
    point->steps.insert(point->steps.end(), std::make_move_iterator(point->later.begin()),
                        std::make_move_iterator(point->later.end()));
    point->later.clear();
    point->given_back = true;
    point->lent = true;
    return true;
}

bool ReplayResume::take_back(RenderedTrace& trace) {
    if (!point || !point->lent)
        return false;
    const auto kept = static_cast<std::ptrdiff_t>(point->kept);
    point->later.assign(std::make_move_iterator(point->steps.begin() + kept),
                        std::make_move_iterator(point->steps.end()));
    point->steps.resize(point->kept);
    point->steps.insert(point->steps.end(), std::make_move_iterator(point->lent_rest.begin()),
                        std::make_move_iterator(point->lent_rest.end()));
    trace.steps = std::move(point->steps);
    point->steps.clear();
    point->lent_rest.clear();
    point->given_back = false;
    point->lent = false;
    return true;
}

void ReplayResume::clear() {
    point.reset();
    system_point.reset();
    loop_free = 0;
}

ReplayResult render_with_trial(
    model::ModelContext& ctx,
    const std::function<ReplayResult(model::ModelContext&, bool noncompliance_check)>& replay) {
    if (ctx.skip_reachability_trial && ctx.verdict_mode != model::VerdictMode::Lenient)
        return replay(ctx, false);
    model::ModelContext trial = ctx;
    ReplayResult first = replay(trial, true);
    if (std::holds_alternative<RenderedTrace>(first)) {
        ctx = std::move(trial);
        return first;
    }
    return replay(ctx, false);
}

} // namespace corvane::replay::engine

