// Spontaneous events: a requires port's interface sends a group of out events to the component
// (the first handled at once, the others queued ahead of what its handler queues, all in one
// run), an interface model takes one of its own modal steps, and an external requires port
// queues a group for later delivery.
#include "exec/detail/tries.h"
#include "lib/failure.h"

#include <algorithm>

namespace corvane::exec::detail {

using frontend::syntax::PortDirection;
using lts::LabelId;
using known = lts::known_label;

void complete_spontaneous_leaf(Session& s, ModelContext& ctx, const Outcomes& outcomes,
                               std::size_t i, const SpontaneousRequest& rq, Successors& out) {
    const ExecProgram& program = s.program();
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;
    const Outcomes::Record& r = outcomes[i];
    const std::uint64_t x = r.state_id;
    // 1.-2.
    load_outcome(ctx, outcomes, i, true);
    const auto run_labels = outcomes.labels(i);

    // 3.-5. The closing labels: the run's verdict. The group's later events waited in the queue
    // ahead of what the first one's handler queued, and the run took them as it drained it:
    // their labels are the run's own.
    std::vector<LabelId>& closing = buf.closing;
    closing.clear();
    append_outcome_verdict(closing, r);
    // 6. All labels of the step.
    std::vector<LabelId>& all = buf.all;
    all.assign(rq.chain.begin(), rq.chain.end());
    all.insert(all.end(), run_labels.begin(), run_labels.end());

    auto emit_closing = [&](std::uint64_t target) { emit_chain(out, x, target, closing); };
    // A chain that does not end in a verdict would lead to the target 0, the initial state:
    // its last label leads to a fresh dead end instead.
    auto emit_final = [&] {
        if (closing.empty())
            return;
        const std::uint64_t target = lts::has_error_label(closing) ? 0 : out.next_id++;
        emit_closing(target);
    };

    // 7.1 A verdict ends the step.
    if (r.verdict || any_in(all, lts::LabelList::EarlyVerdict)) {
        emit_final();
        return;
    }
    // 7.2-7.4 Compliance of the out events sent on provides ports.
    if (scan_from_pre_states(ctx, program, rq.pre_states, all, std::nullopt)) {
        closing.push_back(crossport_verdict(s, ctx, all));
        emit_final();
        return;
    }
    {
        const std::size_t before = all.size();
        all.insert(all.end(), closing.begin(), closing.end());
        const std::size_t with_closing = all.size();
        queue_flush_labels(program, ctx, all);
        closing.insert(closing.end(), all.begin() + static_cast<std::ptrdiff_t>(with_closing),
                       all.end());
        apply_flush_markers(ctx, program, std::span(all).subspan(with_closing));
        all.resize(before);
    }
    // 8. The successor.
    std::vector<std::uint32_t>& after = buf.after;
    if (closing.empty()) {
        s.capture(ctx, after);
        if (auto known_id = out.find(after)) {
            if (*known_id != x)
                out.transitions.push_back(lts::Transition{x, *known_id, known::tau});
        } else {
            out.add(x, after);
        }
    } else if (lts::label_in(closing.back(), lts::LabelList::TerminalVerdict)) {
        emit_closing(0);
    } else {
        s.capture(ctx, after);
        const std::uint64_t n = out.intern(after);
        emit_closing(n);
    }
}

namespace {

// The recorder's notes of one handler's chain: the interface values after each event of the
// group at the state the event label reached, and the chain's states.
void record_chain(ModelContext& ctx, StepRecorder& rec, TextId port, std::span<const TextId> events,
                  std::span<const std::uint32_t> pre_states,
                  std::span<const lts::Transition> chain_transitions,
                  std::span<const std::uint64_t> chain_states, const ExecProgram& program,
                  std::span<const std::uint32_t> after) {
    const model::ModelCore& core = *ctx.core;
    const std::optional<PortIndex> pi = core.find_port(port);
    if (pi && *pi < pre_states.size() && core.ports[*pi].automaton) {
        const model::InterfaceLts& lts = *core.ports[*pi].automaton;
        const model::SpontaneousTransition* found = nullptr;
        for (const model::SpontaneousTransition& sp : lts.states.at(pre_states[*pi]).spontaneous)
            if (std::equal(sp.emitted.begin(), sp.emitted.end(), events.begin(), events.end())) {
                found = &sp;
                break;
            }
        const auto* per_event = found ? &found->transition.out_event_vars : nullptr;
        if (per_event && events.size() >= 2) {
            bool all_equal = per_event->size() >= 2;
            for (std::size_t k = 1; all_equal && k < per_event->size(); ++k)
                all_equal = (*per_event)[k].event == (*per_event)[k - 1].event &&
                            (*per_event)[k].values == (*per_event)[k - 1].values;
            if (per_event->size() < 2 || all_equal)
                per_event = nullptr;
        }
        if (per_event) {
            std::size_t k = 0;
            std::vector<std::uint64_t> targets;
            for (const lts::Transition& t : chain_transitions) {
                if (k >= events.size())
                    break;
                if (t.label == program.event_label(port, events[k])) {
                    targets.push_back(t.target);
                    ++k;
                }
            }
            for (std::size_t j = 0; j < targets.size(); ++j)
                if (j < per_event->size() && (*per_event)[j].event == events[j])
                    rec.recorded_port_values.try_emplace({targets[j], events[j]}, *pi,
                                                         (*per_event)[j].values);
        }
    }
    for (std::uint64_t s : chain_states)
        if (!rec.recorded_states.contains(s))
            rec.recorded_states.emplace(s, model::StateRecord{{after.begin(), after.end()}});
}

// An interface step that sends nothing moves the port along this very transition (another one
// of the state may send nothing as well); a port without automaton takes its first modal arm.
void move_port_silently(ModelContext& ctx, PortIndex p, const PortTrigger& trigger) {
    const model::ModelPort& port = ctx.core->ports[p];
    if (!trigger.step || !port.automaton) {
        advance_behaviour_state(ctx, p, trigger.events);
        return;
    }
    const model::InterfaceLts& lts = *port.automaton;
    std::uint32_t t = trigger.step->transition.target;
    if (const model::IfaceTransition* f = lts.flush(t))
        t = f->target;
    ctx.port_states[p] = t;
    auto vars = lts.vars(t);
    std::copy(vars.begin(), vars.end(), ctx.port_vars(p).begin());
}

} // namespace

bool try_spontaneous_requires_event(Session& s, ModelContext& ctx, TextId port,
                                    const PortTrigger& trigger, std::uint64_t state_id,
                                    Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    const lts::Modality modality = trigger.modality;
    const std::span<const TextId> events = trigger.events;
    // 1. Refusals.
    if (core.is_system) {
        s.record_bail(BailFamily::Spontaneous, "is_system");
        return false;
    }
    if (core.is_interface) {
        s.record_bail(BailFamily::Spontaneous, "is_interface");
        return false;
    }
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;
    std::vector<LabelId>& chain = buf.chain;
    std::vector<std::uint32_t>& before = buf.before;
    std::vector<std::uint32_t>& after = buf.after;
    const std::optional<PortIndex> pi = core.find_port(port);
    // An interface step that ends in a range error: its modal label, the events it sent before
    // the error, then the verdict. No handler runs.
    if (trigger.range_error) {
        chain.clear();
        chain.push_back(program.modal_label(port, modality));
        for (TextId e : events)
            chain.push_back(program.event_label(port, e));
        chain.push_back(known::range_error);
        emit_chain(out, state_id, 0, chain);
        return true;
    }
    // An interface step that sends nothing: the port's own move, drawn as the interface draws
    // it, its modal label and its flush, into the state where only the port has moved. No
    // handler runs. (Not "tau": such a step that keeps the port where it was would be a loop of
    // internal steps, a livelock the component does not have.)
    if (events.empty()) {
        s.capture(ctx, before);
        if (pi)
            move_port_silently(ctx, *pi, trigger);
        s.capture(ctx, after);
        model::restore_model_state(ctx, before);
        const LabelId silent[] = {program.modal_label(port, modality), program.flush_label(port)};
        const std::uint64_t target = out.intern(after);
        emit_chain(out, state_id, target, silent);
        return true;
    }
    // 2.
    s.capture(ctx, before);
    // 4. The port moves; 5. the handlers enabled after the move.
    auto move_port = [&] {
        if (pi)
            advance_behaviour_state(ctx, *pi, events);
    };
    move_port();
    std::vector<std::uint32_t>& arms = buf.arms;
    enabled_arms(s, ctx, port, events[0], arms);
    // 6.
    model::restore_model_state(ctx, before);
    // The chain: modal label, the events, the port's flush, "tau".
    chain.clear();
    chain.push_back(program.modal_label(port, modality));
    for (TextId e : events)
        chain.push_back(program.event_label(port, e));
    chain.push_back(program.flush_label(port));
    chain.push_back(known::tau);
    // 7. Nobody handles the first event.
    if (arms.empty()) {
        chain.push_back(known::illegal);
        const std::size_t chain_mark = out.transitions.size();
        emit_chain(out, state_id, 0, chain);
        // The events were sent all the same: the recorder notes their values as it notes a
        // handled group's, so that a replay shows them as it shows those.
        if (out.recorder) {
            buf.pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
            record_chain(ctx, *out.recorder, port, events, buf.pre_states,
                         std::span(out.transitions).subspan(chain_mark), {}, program, {});
        }
        chain.pop_back();
        model::restore_model_state(ctx, before);
        return true;
    }
    // 8.
    if (arms.size() > 1)
        s.notes.ambiguous_triggers.emplace_back(
            state_id, std::string(lts::label_text(program.event_label(port, events[0]))));
    // 9.
    const Successors::Mark mark = out.mark();
    std::vector<std::uint32_t>& pre_states = buf.pre_states;
    auto roll_back = [&](std::string_view reason) {
        s.record_bail(BailFamily::Spontaneous, reason);
        out.rollback(mark);
        model::restore_model_state(ctx, before);
        return false;
    };
    for (std::uint32_t a : arms) {
        // 10.1-10.2
        model::restore_model_state(ctx, before);
        pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
        // 10.3 The chain to the handler's entry state.
        const std::uint64_t entry = out.next_id++;
        const std::size_t chain_mark = out.transitions.size();
        emit_chain(out, state_id, entry, chain);
        // 10.4 The chain's states: the entry, then the intermediate ones.
        std::vector<std::uint64_t> chain_states;
        if (out.recorder) {
            chain_states.push_back(entry);
            for (std::uint64_t id = entry + 1; id < out.next_id; ++id)
                chain_states.push_back(id);
        }
        // 10.5-10.7 What an earlier arm's run queued is not this arm's.
        restore_at_rest(ctx, before);
        move_port();
        expect_spontaneous_out_values(ctx, program);
        // The group's later events wait in the queue, in order, ahead of what the first one's
        // handler queues: the run drains them as it drains any.
        for (std::size_t k = 1; k < events.size(); ++k)
            ctx.pending[0].push_back(model::PendingCall{port, events[k], std::nullopt});
        const model::SavedSlotLists slots = model::save_slot_lists(ctx);
        s.capture(ctx, after);
        // 10.8
        if (out.recorder)
            record_chain(ctx, *out.recorder, port, events, pre_states,
                         std::span(out.transitions).subspan(chain_mark), chain_states, program,
                         after);
        // 10.9-10.12
        const EnumerateRequest rq{.start_state = after,
                                  .start_slot_lists = &slots,
                                  .body = program.arm_bodies[0][a],
                                  .state_id = entry,
                                  .expanded_id = state_id,
                                  .recorder = out.recorder};
        const SpontaneousRequest srq{pre_states, chain};
        const bool ok =
            for_each_arm_outcome(s, ctx, rq, lts::text::tau, out, buf.outcomes, [&](std::size_t i) {
                complete_spontaneous_leaf(s, ctx, buf.outcomes, i, srq, out);
            });
        if (!ok)
            return roll_back("enumerate_unsupported");
    }
    // 11.
    model::restore_model_state(ctx, before);
    return true;
}

bool try_interface_spontaneous(Session& s, ModelContext& ctx, lts::Modality modality,
                               std::uint64_t state_id, std::span<const std::uint32_t> state,
                               Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    // 1.
    if (!core.is_interface)
        return false;
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;
    // 2.-3.
    const TextId port = program.intern(core.default_port_name);
    std::vector<std::uint32_t>& before = buf.before;
    s.capture(ctx, before);
    const Successors::Mark mark = out.mark();
    const bool inevitable = modality == lts::Modality::Inevitable;
    static const LabelId optional_label = lts::intern_label(lts::text::optional);
    static const LabelId inevitable_label = lts::intern_label(lts::text::inevitable);
    const LabelId label = inevitable ? inevitable_label : optional_label;
    const TextId trigger = inevitable ? program.inevitable_text : program.optional_text;
    // 4.
    std::vector<std::uint32_t>& arms = buf.arms;
    enabled_arms(s, ctx, port, trigger, arms);
    // 5.-6.
    if (arms.empty()) {
        model::restore_model_state(ctx, before);
        return true;
    }
    if (arms.size() > 1)
        s.notes.ambiguous_triggers.emplace_back(state_id, std::string(lts::label_text(label)));
    // 7.
    std::vector<std::uint32_t>& after = buf.after;
    for (std::uint32_t a : arms) {
        restore_at_rest(ctx, before);
        const std::uint64_t g = out.next_id++;
        out.transitions.push_back(lts::Transition{state_id, g, label});
        const model::SavedSlotLists slots = model::save_slot_lists(ctx);
        const EnumerateRequest rq{.start_state = state,
                                  .start_slot_lists = &slots,
                                  .body = program.arm_bodies[0][a],
                                  .state_id = g,
                                  .expanded_id = state_id,
                                  .trigger_port = port,
                                  .recorder = out.recorder};
        const bool ok = for_each_arm_outcome(
            s, ctx, rq, lts::label_text(label), out, buf.outcomes, [&](std::size_t i) {
                const Outcomes::Record& r = buf.outcomes[i];
                load_outcome(ctx, buf.outcomes, i, false);
                // A step that replied or ended in a verdict is a dead end.
                if (r.replied || r.reply_value || r.verdict)
                    return;
                s.capture(ctx, after);
                const std::uint64_t n = out.intern(after);
                out.transitions.push_back(lts::Transition{r.state_id, n, known::flush});
            });
        if (!ok) {
            out.rollback(mark);
            model::restore_model_state(ctx, before);
            return false;
        }
    }
    // 8.
    model::restore_model_state(ctx, before);
    return true;
}

void enqueue_async_event(Session& s, ModelContext& ctx, TextId port, PortIndex port_index,
                         const PortTrigger& trigger, std::uint64_t state_id, Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    const std::span<const TextId> events = trigger.events;
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;
    // 1.-2.
    std::vector<std::uint32_t>& before = buf.before;
    s.capture(ctx, before);
    model::PortQueue* queue = nullptr;
    for (model::PortQueue& q : ctx.queues)
        if (q.port_name == port) {
            queue = &q;
            break;
        }
    if (!queue) {
        model::restore_model_state(ctx, before);
        return;
    }
    // 3. The interface moves whether the events fit or not.
    advance_behaviour_state(ctx, port_index, events);
    // 4. A step that ends in a range error of the interface queues nothing and ends in that
    // verdict; one that sends nothing is the port's silent move.
    const bool fits =
        !trigger.range_error && queue->entries.size() + events.size() <= ctx.queue_size_external;
    if (fits)
        for (TextId e : events)
            queue->entries.push_back(model::QueueEntry{port, e});
    // 5.
    std::vector<std::uint32_t>& after = buf.after;
    s.capture(ctx, after);
    const LabelId fitted[] = {known::tau};
    const LabelId overflow[] = {known::tau, known::queue_full};
    const LabelId range_error[] = {known::tau, known::range_error};
    std::span<const LabelId> labels = fits                  ? std::span<const LabelId>(fitted)
                                      : trigger.range_error ? range_error
                                                            : overflow;
    // Shown, the events come in one step each, before the overflow they cause.
    std::vector<LabelId>& shown = buf.tail;
    if (s.options().queued_events_shown && !events.empty() && !trigger.range_error) {
        shown.clear();
        for (TextId e : events)
            shown.push_back(program.queued_label(port, e));
        if (!fits)
            shown.push_back(known::queue_full);
        labels = shown;
    }
    lts::filter_cycle_break(labels, state_id, out.transitions, out.next_id,
                            [&](std::uint64_t&) { return out.intern(after); });
    // 6. Two unguarded handlers for a queued event: its delivery will be ambiguous.
    if (fits && out.size() > 0)
        if (auto x = out.find(after)) {
            if (core.slots.empty())
                lib::internal_error("a context without instances");
            for (TextId e : events) {
                int count = 0;
                for (const model::HandlerArm& arm : core.slots[0].arms)
                    if (arm.port_id == port && arm.event_id == e && !arm.guard_code)
                        ++count;
                if (count >= 2)
                    s.notes.ambiguous_triggers.emplace_back(
                        *x, std::string(lts::label_text(program.event_label(port, e))));
            }
        }
    // 7.
    model::restore_model_state(ctx, before);
}

} // namespace corvane::exec::detail
