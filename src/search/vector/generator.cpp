// The vector generator: the driver (numbering, queue, cap, chains, sinks) and the successors of
// a state between handler runs and of a state with a run in progress.
//
// Runs started by a provides event or a deferred block are spread over states: one interpreter
// step, one reply, one value or one firing per transition. A finished run is completed by the
// executor's own completion of its kind (reply label, compliance verdicts, flush markers), and
// the other triggers (spontaneous requires events, external deliveries, an interface's own modal
// steps) are run by the executor's tries whole: what those routines append to a local graph is
// unfolded into chains of single-label transitions, so that both generators agree on every
// verdict and label shape.
#include "search/vector/vector.h"

#include "exec/behaviour.h"
#include "exec/expand.h"
#include "exec/interpreter.h"
#include "exec/program.h"
#include "exec/vector_support.h"
#include "lib/env.h"
#include "lib/failure.h"
#include "lib/result.h"
#include "lib/stderr_sink.h"
#include "model/checks.h"
#include "model/eval.h"
#include "model/state.h"
#include "search/vector/detail/checkpoint.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>

namespace corvane::search::vector {

std::string unusable_max_states_warning(std::string_view text) {
    return fmt::format("warning: CRV_MAX_STATES={} is not a number; no state cap", text);
}

std::string cut_at_max_states_warning(std::string_view model, std::uint64_t cap,
                                      std::uint64_t states, std::uint64_t unexpanded) {
    return fmt::format(
        "warning: CRV_MAX_STATES={} cut the state space of {}: {} of its {} states not expanded",
        cap, model, unexpanded, states);
}

namespace {

using detail::Checkpoint;
using detail::RunOrigin;
using detail::RunPart;
using exec::ChoiceKind;
using exec::ExecRun;
using exec::FrameKind;
using exec::TextId;
using model::ModelContext;
using known = lts::known_label;
using Words = std::vector<std::uint32_t>;

// Ids the interpreter and the executor give the states inside one move; the numbered states
// stay far below.
constexpr std::uint64_t vector_local_base = std::uint64_t{1} << 62;

struct Successor {
    lts::LabelId label;
    Checkpoint cp;
    std::optional<std::uint64_t> to; // a numbered state, instead of `cp`
};

// What one of the executor's routines appended to a local graph: its transitions by source,
// and the states it registered with their records. Its inner states become states of the
// generator as they are (`Checkpoint::fragment_node`), so that every shape the routine drew (a
// verdict repeated on a state that goes on, paths that meet again) comes through unchanged.
struct Fragment {
    std::map<std::uint64_t, std::vector<lts::Transition>> edges;
    std::map<std::uint64_t, Words> records;
    std::uint64_t source = 0; // the node of the expanded state
    std::uint64_t origin = 0; // that state's number
};

class Generator {
  public:
    Generator(const ModelContext& selection, const VectorOptions& options,
              const exec::ExecOptions& exec_options, std::shared_ptr<exec::ExecReport> report)
        : ctx_(selection),
          s_(exec::compile_exec_program(selection.core), exec_options, std::move(report)),
          p_(s_.program()), opt_(options) {
        for (const exec::DeclaredPort& decl : p_.declared_ports) {
            if (decl.direction != frontend::syntax::PortDirection::Requires)
                continue;
            if (decl.external)
                has_external_ = true;
            else if (decl.port != exec::kNone)
                has_spontaneous_ = has_spontaneous_ || !ctx_.core->ports[decl.port].automaton ||
                                   ctx_.core->ports[decl.port].automaton->has_spontaneous;
        }
    }

    SearchLts run() {
        const model::ModelCore& core = *ctx_.core;
        if (core.slots.empty())
            lib::internal_error("a context without instances");
        model::reset_queues(ctx_);
        model::clear_eval_caches(ctx_.eval_caches);
        Checkpoint initial;
        s_.capture(ctx_, initial.state);
        number(std::move(initial));

        const std::uint64_t cap = opt_.max_states.value_or(~std::uint64_t{0});
        SearchLts lts;
        std::uint64_t s = 0;
        for (; s < numbered_; ++s) {
            if (numbered_ >= cap) {
                lts.stopped_early = true;
                for (std::uint64_t u = s; u < numbered_; ++u)
                    lts.unexplored.insert(u);
                break;
            }
            expand(s);
        }
        lts.transitions = std::move(transitions_);
        lts.initial = 0;
        lts.num_states = numbered_;
        lts.reached_statements.insert(s_.notes.reached_tags.begin(), s_.notes.reached_tags.end());
        for (const auto& [state, text] : s_.notes.ambiguous_triggers)
            lts.state_notes.push_back({state, lts::intern_label(text)});
        return lts;
    }

  private:
    // ---- the driver ----

    std::uint64_t number(Checkpoint cp) {
        detail::checkpoint_key(p_, cp, key_);
        auto [id, fresh] = table_.insert(key_);
        if (fresh) {
            if (numbered_ >= vector_state_limit)
                lib::stop_run(fmt::format(
                    "the state space has more than {} states, more than one search can number",
                    vector_state_limit));
            queue_.push_back(std::move(cp));
            ++numbered_;
        }
        return id;
    }

    Checkpoint fresh_sink(std::optional<lts::LabelId> loop = std::nullopt) {
        Checkpoint cp;
        cp.sink_id = sink_counter_++;
        cp.self_loop_label = loop;
        return cp;
    }

    void expand(std::uint64_t s) {
        succ_.clear();
        // The queue holds the checkpoints of the states not expanded yet, in id order; a state's
        // checkpoint is dropped once it is expanded (its key stays in the state table).
        CRV_ASSERT(!queue_.empty(), "vector state {} has no stored checkpoint", s);
        const Checkpoint& c = queue_.front();
        if (c.self_loop_label) {
            transitions_.push_back({s, s, *c.self_loop_label});
            queue_.pop_front();
            return;
        }
        if (c.sink_id != 0) {
            queue_.pop_front();
            return;
        }
        if (c.fragment_node) {
            fragment_successors(c.fragment_node->first, c.fragment_node->second, s);
        } else if (!c.pending_labels.empty()) {
            chain_step(c);
        } else if (!c.run) {
            internal(s, c);
        } else {
            external(s, c);
        }
        std::vector<Successor> found = std::move(succ_);
        succ_.clear();
        for (Successor& x : found) {
            const std::uint64_t to = x.to ? *x.to : number(std::move(x.cp));
            transitions_.push_back({s, to, x.label});
        }
        queue_.pop_front();
    }

    void chain_step(const Checkpoint& c) {
        const lts::LabelId first = c.pending_labels.front();
        if (c.pending_labels.size() >= 2) {
            Checkpoint next = c;
            next.pending_labels.erase(next.pending_labels.begin());
            succ_.push_back({first, std::move(next), std::nullopt});
            return;
        }
        if (c.ends_in_sink) {
            succ_.push_back({first, fresh_sink(), std::nullopt});
            return;
        }
        if (c.ends_at) {
            succ_.push_back({first, {}, *c.ends_at});
            return;
        }
        Checkpoint end = c;
        end.pending_labels.clear();
        succ_.push_back({first, std::move(end), std::nullopt});
    }

    // ---- successors of a state between runs ----

    // A state between runs: no out event waits in an instance queue. The context may still hold
    // those of the run it held last, which would read as a run under way and hide the state's
    // own verdicts (its range, its invariant, its refusals).
    void restore(const Checkpoint& c) {
        model::restore_model_state(ctx_, c.state);
        for (std::vector<model::PendingCall>& queue : ctx_.pending)
            queue.clear();
    }

    void internal(std::uint64_t s, const Checkpoint& c) {
        const model::ModelCore& core = *ctx_.core;
        restore(c);
        model::clear_eval_caches(ctx_.eval_caches);

        // The state's own verdicts (no run is under way here, so none waits for its end).
        if (model::check_range(ctx_, 0)) {
            succ_.push_back({known::range_error, fresh_sink(), std::nullopt});
            return;
        }
        if (model::check_invariant(ctx_))
            succ_.push_back({known::invariant, fresh_sink(), std::nullopt});
        if (s_.options().native_compliance && !core.is_interface) {
            exec::Successors loc = local_successors(s, c);
            exec::state_compliance_step(s_, ctx_, s, loc);
            for (const lts::Transition& t : loc.transitions)
                succ_.push_back({t.label, {}, s});
            restore(c);
        }

        // A prune of stale deferred blocks is the state's whole expansion, as in the executor:
        // the stale blocks go before anything else can happen.
        if (!ctx_.defer_queue.empty() && !opt_.no_defer && defer_section())
            return;

        restore(c);
        std::vector<std::pair<TextId, TextId>> enabled;
        exec::enabled_provides_triggers(ctx_, p_, enabled);
        // A call the interface forbids now is an illegal call even where the component has a
        // handler for it: it is numbered with the calls the component refuses, before every
        // trigger. (An enabled call has a transition on its event, so `port_forbids` means one
        // of them is marked illegal.)
        std::vector<lts::LabelId> forbidden;
        std::erase_if(enabled, [&](const std::pair<TextId, TextId>& call) {
            const std::optional<exec::PortIndex> pi = core.find_port(call.first);
            if (!pi || !exec::port_forbids(ctx_, *pi, call.second))
                return false;
            forbidden.push_back(core.is_interface ? p_.text_label(call.second)
                                                  : p_.event_label(call.first, call.second));
            return true;
        });
        if (!opt_.no_illegal)
            illegal_section(enabled, forbidden);
        for (const auto& [port, event] : enabled)
            provides_trigger(s, c, port, event);

        whole_sections(s, c);
    }

    exec::Successors local_successors(std::uint64_t s, const Checkpoint& c) {
        exec::Successors loc;
        loc.add(s, c.state);
        loc.next_id = vector_local_base;
        return loc;
    }

    // The common shape: one path of labels from `source` into a registered state or back to
    // `source`, each inner node with that one edge. It becomes a chain of pending labels, and
    // nothing of the graph is kept.
    bool linear_chain(const exec::Successors& loc, std::uint64_t source, std::uint64_t s) {
        const auto& ts = loc.transitions;
        if (ts.empty() || ts.front().source != source)
            return false;
        std::vector<lts::LabelId> labels;
        std::uint64_t node = source;
        for (std::size_t k = 0; k < ts.size(); ++k) {
            // Each edge goes on from where the last one ended, never back into the path's start
            // before the end, and never to itself.
            if (ts[k].source != node || ts[k].target == node ||
                (k > 0 && ts[k].source == source))
                return false;
            labels.push_back(ts[k].label);
            node = ts[k].target;
        }
        Checkpoint cp;
        if (node == source) {
            if (labels.size() == 1) {
                succ_.push_back({labels.front(), {}, s});
                return true;
            }
            cp.ends_at = s;
        } else {
            std::optional<std::size_t> record;
            for (std::size_t k = 0; k < loc.size(); ++k)
                if (loc.id(k) == node)
                    record = k;
            if (!record)
                return false;
            auto words = loc.record(*record);
            cp.state.assign(words.begin(), words.end());
        }
        cp.pending_labels.assign(labels.begin() + 1, labels.end());
        succ_.push_back({labels.front(), std::move(cp), std::nullopt});
        return true;
    }

    // The local graph `loc` from its node `source`, which stands for state `s`: the successors
    // of `source` now, its other inner states kept for later.
    void unfold(const exec::Successors& loc, std::uint64_t source, std::uint64_t s) {
        if (linear_chain(loc, source, s))
            return;
        Fragment f;
        f.source = source;
        f.origin = s;
        for (const lts::Transition& t : loc.transitions)
            f.edges[t.source].push_back(t);
        for (std::size_t k = 0; k < loc.size(); ++k)
            if (loc.id(k) != source) {
                auto rec = loc.record(k);
                f.records.emplace(loc.id(k), Words(rec.begin(), rec.end()));
            }
        if (f.edges.count(source) == 0)
            return;
        const auto index = static_cast<std::uint32_t>(fragments_.size());
        fragments_.push_back(std::move(f));
        fragment_successors(index, source, s);
    }

    // The successors of node `node` of fragment `index`, the node being state `s`.
    void fragment_successors(std::uint32_t index, std::uint64_t node, std::uint64_t s) {
        const Fragment& f = fragments_[index];
        auto it = f.edges.find(node);
        if (it == f.edges.end())
            return;
        for (const lts::Transition& t : it->second) {
            if (t.target == node || t.target == f.source) {
                succ_.push_back({t.label, {}, t.target == node ? s : f.origin});
                continue;
            }
            Checkpoint cp;
            if (auto r = f.records.find(t.target); r != f.records.end())
                cp.state = r->second;
            else
                cp.fragment_node = std::pair(index, t.target);
            succ_.push_back({t.label, std::move(cp), std::nullopt});
        }
    }

    // True when it pruned.
    bool defer_section() {
        std::vector<model::DeferredBlock>& blocks = ctx_.defer_queue.blocks();
        const bool stale = std::any_of(
            blocks.begin(), blocks.end(),
            [&](const model::DeferredBlock& d) { return exec::is_stale_pending_entry(d, ctx_); });
        if (stale && s_.options().lazy_prune) {
            std::erase_if(blocks, [&](const model::DeferredBlock& d) {
                return exec::is_stale_pending_entry(d, ctx_);
            });
            Checkpoint pruned;
            s_.capture(ctx_, pruned.state);
            succ_.push_back({known::tau, std::move(pruned), std::nullopt});
            return true;
        }
        std::optional<exec::DeferredStart> start = exec::start_deferred_block(s_, ctx_);
        if (!start)
            return false;
        Checkpoint started;
        s_.capture(ctx_, started.state);
        exec::append_slot_list_words(started.slots, ctx_);
        RunPart part;
        part.origin = RunOrigin::Defer;
        part.body = start->body;
        part.trigger_label = known::defer;
        part.run = start_run(start->body, start->scope);
        exec::exec_save_subcontext(part.run, ctx_);
        started.run = std::make_shared<const RunPart>(std::move(part));
        started.saved_port_states = std::move(start->pre_states);
        succ_.push_back({known::defer, std::move(started), std::nullopt});
        return false;
    }

    ExecRun start_run(exec::ListId body, std::span<const exec::Binding> scope = {}) {
        ExecRun run;
        exec::Frame frame;
        frame.kind = FrameKind::Body;
        frame.stmts = body;
        run.frames.push_back(frame);
        run.scopes.push();
        for (const exec::Binding& b : scope)
            run.scopes.bind(b.name, b.value);
        run.instance_index = 0;
        return run;
    }

    // The illegal calls in declaration order: each leads to a sink of its own whose one
    // transition is the verdict, "<explicit-illegal>" for a call the interface forbids (as the
    // executor has it), "<declarative-illegal>" for one the component refuses. `enabled` holds
    // the calls taken now, none of the `forbidden` ones.
    void illegal_section(std::span<const std::pair<TextId, TextId>> enabled,
                         std::span<const lts::LabelId> forbidden) {
        std::size_t forbidden_seen = 0;
        for (const lts::LabelId label : exec::refused_call_labels(ctx_, p_, enabled)) {
            const bool by_interface =
                std::find(forbidden.begin(), forbidden.end(), label) != forbidden.end();
            forbidden_seen += by_interface;
            succ_.push_back(
                {label,
                 fresh_sink(by_interface ? known::explicit_illegal : known::declarative_illegal),
                 std::nullopt});
        }
        // The interface forbids only what one of its arms names, so every such call is listed.
        CRV_ASSERT(forbidden_seen == forbidden.size(), "{} forbidden calls, {} listed",
                   forbidden.size(), forbidden_seen);
    }

    void provides_trigger(std::uint64_t s, const Checkpoint& c, TextId port, TextId event) {
        const model::ModelCore& core = *ctx_.core;
        restore(c);
        exec::ProvidesStart start = exec::provides_start(s_, ctx_, port, event);
        if (start.arms.empty())
            lib::internal_error("the vector generator found no handler for {}.{} (state {}); a "
                                "bail is a gap to fix",
                                p_.text(port), p_.text(event), s);
        // An event whose every transition in the interface's current state is a range error
        // ends in that verdict, as the executor has it: the handler never runs on such a call.
        // (One the interface marks illegal went to the illegal section.)
        if (start.forbidden) {
            exec::Successors loc = local_successors(s, c);
            const lts::LabelId chain[] = {start.trigger, *start.forbidden};
            exec::append_chain(loc, s, s, chain);
            unfold(loc, s, s);
            return;
        }
        if (start.arms.size() > 1 && !core.is_interface)
            s_.notes.ambiguous_triggers.emplace_back(s, std::string(label_text(start.trigger)));
        for (std::uint32_t a : start.arms) {
            const model::SavedSlotLists slots =
                exec::prepare_provides_arm(s_, ctx_, port, event, c.state);
            Checkpoint started;
            started.state = c.state;
            exec::append_saved_slot_list_words(started.slots, slots);
            RunPart part;
            part.origin = RunOrigin::Provides;
            part.port = port;
            part.event = event;
            part.body = p_.arm_bodies[0][a];
            part.void_reply = start.void_reply;
            part.trigger_label = start.trigger;
            part.run = start_run(part.body);
            part.run.trigger_port = port;
            part.run.promise = start.promise.mask;
            part.run.promise_from = start.promise.from;
            exec::exec_save_subcontext(part.run, ctx_);
            started.run = std::make_shared<const RunPart>(std::move(part));
            started.saved_port_states = start.pre_states;
            succ_.push_back({start.trigger, std::move(started), std::nullopt});
        }
    }

    // The other triggers, run whole by the executor's routines: spontaneous requires events,
    // external deliveries and what external interfaces send, an interface's own modal steps.
    void whole_sections(std::uint64_t s, const Checkpoint& c) {
        if (!opt_.no_spontaneous && has_spontaneous_) {
            restore(c);
            exec::Successors loc = local_successors(s, c);
            exec::spontaneous_requires_section(s_, ctx_, s, c.state, loc);
            unfold(loc, s, s);
        }
        if (!has_external_ && !ctx_.core->is_interface)
            return;
        restore(c);
        exec::Successors loc = local_successors(s, c);
        exec::external_ports_section(s_, ctx_, s, c.state, loc);
        exec::interface_steps_section(s_, ctx_, s, c.state, loc);
        unfold(loc, s, s);
    }

    // ---- successors of a state with a run in progress ----

    // Puts the checkpoint's run into the workspace and its state into the context.
    ExecRun load(std::uint64_t s, const Checkpoint& c) {
        ws_.reset();
        ExecRun run = c.run->run;
        run.state_off = 0;
        run.state_len = static_cast<std::uint32_t>(c.state.size());
        ws_.words.assign(c.state.begin(), c.state.end());
        run.slots_off = run.state_len;
        run.slots_len = static_cast<std::uint32_t>(c.slots.size());
        ws_.words.insert(ws_.words.end(), c.slots.begin(), c.slots.end());
        run.label_tail = exec::kNone;
        run.label_count = 0;
        for (lts::LabelId l : c.run->labels)
            ws_.append_label(run, l);
        // A call or drain point entered during the move into this state names it now.
        run.state_id = s;
        if (run.active_calls) {
            run.active_calls = std::make_shared<exec::ActiveCalls>(*run.active_calls);
            run.active_calls->retarget_states(vector_local_base, s);
        }
        if (run.drain_visits) {
            run.drain_visits = std::make_shared<exec::DrainVisits>(*run.drain_visits);
            for (auto& [key, value] : *run.drain_visits)
                if (value.second >= vector_local_base)
                    value.second = s;
        }
        exec::load_run(ctx_, ws_, run);
        return run;
    }

    // The checkpoint of the context and `run` after a move, its labels from the workspace.
    Checkpoint snapshot(ExecRun run, const Checkpoint& c, std::vector<exec::Choice> choices) {
        Checkpoint cp;
        s_.capture(ctx_, cp.state);
        exec::append_slot_list_words(cp.slots, ctx_);
        run.reply_value = ctx_.eval_caches.reply_value;
        exec::exec_save_subcontext(run, ctx_);
        RunPart part = *c.run;
        part.labels.clear();
        ws_.labels_of(run, part.labels);
        part.choices = std::move(choices);
        part.run = std::move(run);
        cp.run = std::make_shared<const RunPart>(std::move(part));
        cp.saved_port_states = c.saved_port_states;
        return cp;
    }

    // The labels `run` emitted beyond the first `from`.
    std::vector<lts::LabelId> new_labels(const ExecRun& run, std::size_t from) {
        std::vector<lts::LabelId> all;
        ws_.labels_of(run, all);
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    // A successor through the labels `labels` (a "tau" when there are none) to `cp`.
    void chain_to(std::vector<lts::LabelId> labels, Checkpoint cp) {
        if (labels.empty())
            labels.push_back(known::tau);
        const lts::LabelId first = labels.front();
        cp.pending_labels.assign(labels.begin() + 1, labels.end());
        succ_.push_back({first, std::move(cp), std::nullopt});
    }

    void external(std::uint64_t s, const Checkpoint& c) {
        const RunPart& part = *c.run;
        if (!part.choices.empty()) {
            choice_section(s, c);
            return;
        }
        ExecRun run = load(s, c);
        const std::size_t before = run.label_count;
        std::vector<lts::Transition> emitted;
        std::uint64_t next = vector_local_base;
        exec::StepSink sink{s_, emitted, next, ws_, nullptr, false, {}, {}};
        const exec::StepCode code = exec::step_one(run, ctx_, sink);
        std::vector<lts::LabelId> labels = new_labels(run, before);
        switch (code) {
        case exec::StepCode::Again:
            chain_to(std::move(labels), snapshot(std::move(run), c, {}));
            break;
        case exec::StepCode::Choice: {
            std::vector<exec::Choice> choices = std::move(sink.choices);
            chain_to(std::move(labels), snapshot(std::move(run), c, std::move(choices)));
            break;
        }
        case exec::StepCode::Done:
            complete(s, c, std::move(run), std::move(labels));
            break;
        case exec::StepCode::Merged: {
            // The run folds back into a state it passed: a "tau" to it.
            std::uint64_t target = s;
            for (const lts::Transition& t : emitted)
                if (t.label == known::tau && t.target < vector_local_base)
                    target = t.target;
            if (labels.empty()) {
                succ_.push_back({known::tau, {}, target});
            } else {
                labels.push_back(known::tau);
                Checkpoint cp;
                cp.ends_at = target;
                chain_to(std::move(labels), std::move(cp));
            }
            break;
        }
        case exec::StepCode::Fork: {
            std::vector<ExecRun> forks = std::move(sink.forks);
            for (ExecRun& f : forks)
                chain_to(labels, snapshot(std::move(f), c, {}));
            break;
        }
        case exec::StepCode::Bail:
            sink.session.end_after_bail(fmt::format(
                "the vector generator's step bailed (state {}); a bail is a gap to fix", s));
        case exec::StepCode::Proceed:
            lib::internal_error("step_one answered {}", static_cast<int>(code));
        }
    }

    // One successor per alternative of the choice the run stands at.
    void choice_section(std::uint64_t s, const Checkpoint& c) {
        const RunPart& part = *c.run;
        const exec::Frame top = part.run.frames.back();
        switch (top.kind) {
        case FrameKind::AwaitingReply:
            for (const exec::Choice& a : part.choices) {
                ExecRun run = load(s, c);
                const std::size_t before = run.label_count;
                std::vector<lts::Transition> emitted;
                std::uint64_t next = vector_local_base;
                exec::StepSink sink{s_, emitted, next, ws_, nullptr, false, {}, {}};
                exec::commit(run, ctx_, sink, a);
                finish_or_continue(s, c, std::move(run), new_labels(run, before));
            }
            return;
        case FrameKind::AwaitingValue:
            if (opt_.no_value_choice)
                return;
            for (const exec::Choice& a : part.choices) {
                ExecRun run = load(s, c);
                run.frames.pop_back();
                ws_.append_label(run, known::tau);
                const std::size_t before = run.label_count - 1;
                if (top.target != exec::kNoText) {
                    if (top.target_type == exec::kNoText) {
                        exec::assign_variable(ctx_, run, top.target, a.value);
                    } else if (p_.int_out_of_range(a.value, top.target_type,
                                                   run.instance_index)) {
                        exec::finish_run_with(run, known::range_error);
                    } else {
                        if (run.scopes.empty())
                            lib::internal_error("a declaration without a scope");
                        run.scopes.bind(top.target, a.value);
                    }
                }
                finish_or_continue(s, c, std::move(run), new_labels(run, before));
            }
            return;
        case FrameKind::AwaitingExternalSpontaneous:
            if (opt_.no_external_spontaneous)
                return;
            external_choice(s, c, top);
            return;
        case FrameKind::Body:
        case FrameKind::Block:
        case FrameKind::FunctionCall:
            lib::internal_error("a choice at a frame of kind {}", static_cast<int>(top.kind));
        }
    }

    void external_choice(std::uint64_t s, const Checkpoint& c, const exec::Frame& top) {
        const RunPart& part = *c.run;
        const std::optional<exec::PortIndex> port = ctx_.core->find_port(top.port);
        const lts::LabelId call_label = p_.event_label(top.port, top.event);
        for (const exec::Choice& a : part.choices) {
            if (a.kind == ChoiceKind::Fire) {
                if (!port)
                    lib::internal_error("a firing of an unknown port");
                ExecRun run = load(s, c);
                const std::size_t before = run.label_count;
                std::vector<exec::EnabledTrigger> triggers = exec::enabled_triggers(ctx_, *port);
                if (triggers.empty())
                    lib::internal_error("a firing of a port without trigger");
                const std::optional<lts::LabelId> verdict =
                    exec::fire_spontaneous_step(ctx_, *port, top.port, triggers.front());
                ws_.append_label(run, known::tau);
                if (verdict)
                    exec::finish_run_with(run, *verdict);
                finish_or_continue(s, c, std::move(run), new_labels(run, before));
                continue;
            }
            ExecRun probe = load(s, c);
            std::vector<exec::Choice> replies;
            if (port)
                exec::reply_outcomes(ctx_, *port, top.event, replies);
            if (port && exec::port_forbids(ctx_, *port, top.event)) {
                const std::size_t before = probe.label_count;
                ws_.append_label(probe, call_label);
                exec::finish_run_with(probe, known::illegal);
                finish_or_continue(s, c, std::move(probe), new_labels(probe, before));
                continue;
            }
            if (replies.empty())
                replies.emplace_back();
            // The call is made once; which reply comes back is the next state's choice, as at
            // any other call that waits for its reply (the frame keeps its external flag, so the
            // reply's out events go to the port's queue).
            ExecRun run = load(s, c);
            const std::size_t before = run.label_count;
            ws_.append_label(run, call_label);
            run.frames.back().kind = FrameKind::AwaitingReply;
            chain_to(new_labels(run, before), snapshot(std::move(run), c, std::move(replies)));
        }
    }

    // After a commit or a choice: a run without frames and with a verdict is finished; any
    // other is stepped further from the state it reached.
    void finish_or_continue(std::uint64_t s, const Checkpoint& c, ExecRun run,
                            std::vector<lts::LabelId> labels) {
        if (run.frames.empty() && run.verdict) {
            complete(s, c, std::move(run), std::move(labels));
            return;
        }
        chain_to(std::move(labels), snapshot(std::move(run), c, {}));
    }

    // The end of a run: its last labels, then the executor's completion of its kind.
    void complete(std::uint64_t s, const Checkpoint& c, ExecRun run,
                  std::vector<lts::LabelId> last) {
        const RunPart& part = *c.run;
        if (opt_.no_chain)
            last.clear();
        // No state of the local graph is the expanded one: a run's end is a state between runs.
        exec::Successors loc;
        loc.next_id = vector_local_base;
        const std::uint64_t x = loc.next_id++;
        std::uint64_t y = x;
        for (lts::LabelId l : last) {
            const std::uint64_t n = loc.next_id++;
            loc.transitions.push_back({y, n, l});
            y = n;
        }
        // The finished run as the executor's outcome record.
        run.state_id = y;
        exec::save_run(s_, run, ws_, ctx_);
        exec::Outcomes outcomes;
        outcomes.add(ws_, run);
        model::clear_eval_caches(ctx_.eval_caches);
        const std::span<const std::uint32_t> pre_states =
            c.saved_port_states ? std::span<const std::uint32_t>(*c.saved_port_states)
                                : std::span<const std::uint32_t>();
        std::vector<std::uint32_t> after;
        const std::size_t mark = loc.transitions.size();
        const std::size_t registered = loc.size();
        if (part.origin == RunOrigin::Provides) {
            const std::optional<exec::PortIndex> pi = ctx_.core->find_port(part.port);
            exec::ProvidesCompletion done = exec::complete_provides_run(
                s_, ctx_, outcomes, 0, part.port, part.event, pre_states,
                part.void_reply, part.trigger_label);
            if (opt_.no_advance && pi && ctx_.core->ports[*pi].automaton &&
                c.saved_port_states && *pi < c.saved_port_states->size()) {
                // The handled port stays where it was when the call came.
                const std::uint32_t held = (*c.saved_port_states)[*pi];
                ctx_.port_states[*pi] = held;
                auto vars = ctx_.core->ports[*pi].automaton->vars(held);
                std::copy(vars.begin(), vars.end(), ctx_.port_vars(*pi).begin());
            }
            s_.capture(ctx_, after);
            if (done.terminal) {
                exec::append_chain(loc, y, 0, done.labels);
            } else if (!done.labels.empty()) {
                const std::uint64_t target = loc.intern(after);
                exec::append_chain(loc, y, target, done.labels);
            } else if (auto known_id = loc.find(after)) {
                if (*known_id != y)
                    loc.transitions.push_back({y, *known_id, known::tau});
            } else {
                loc.add(y, after);
            }
        } else {
            exec::complete_deferred_run(s_, ctx_, outcomes, 0, pre_states, mark, loc);
        }
        // A run whose end is its own state again, without a label on the way: a "tau".
        if (x == y && loc.transitions.size() == mark && loc.size() > registered &&
            loc.id(loc.size() - 1) == x) {
            Checkpoint end;
            auto rec = loc.record(loc.size() - 1);
            end.state.assign(rec.begin(), rec.end());
            succ_.push_back({known::tau, std::move(end), std::nullopt});
            return;
        }
        unfold(loc, x, s);
    }

    ModelContext ctx_;
    exec::Session s_;
    const exec::ExecProgram& p_;
    VectorOptions opt_;
    model::StateTable table_;
    std::deque<Checkpoint> queue_; // the states numbered and not expanded, in id order
    std::uint64_t numbered_ = 0;
    lts::Transitions transitions_;
    std::uint64_t sink_counter_ = 1;
    std::vector<std::uint32_t> key_;
    std::vector<Successor> succ_;
    exec::ExecWorkspace ws_;
    std::vector<Fragment> fragments_;
    bool has_spontaneous_ = false; // some requires port that is not external may fire
    bool has_external_ = false;    // some requires port is external
};

} // namespace

lib::Result<SearchLts> vector_bfs_generate(const model::ModelContext& selection,
                                           const VectorOptions& options,
                                           const exec::ExecOptions& exec_options,
                                           std::shared_ptr<exec::ExecReport> report) {
    if (selection.model().is_system)
        lib::internal_error("the vector generator takes components and interfaces only");
    if (options.unusable_max_states)
        lib::write_stderr(unusable_max_states_warning(*options.unusable_max_states) + "\n");
    lib::Result<SearchLts> lts = lib::catch_stop([&]() -> lib::Result<SearchLts> {
        return Generator(selection, options, exec_options, std::move(report)).run();
    });
    // A cut state space reads like a whole one everywhere else (an .aut, a passing verify):
    // the cut is said whether or not -v is given.
    if (lts && !lts->unexplored.empty())
        lib::write_stderr(cut_at_max_states_warning(selection.model().model_decl.name,
                                                    *options.max_states, lts->num_states,
                                                    lts->unexplored.size()) +
                          "\n");
    return lts;
}

} // namespace corvane::search::vector
