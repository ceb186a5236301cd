// Spontaneous events: a requires port's interface sends a group of out events to the component
// (each handled to completion), an interface model takes one of its own modal steps, and an
// external requires port queues a group for later delivery.
#include "lib/failure.h"
#include "exec/detail/generation.h"
#include "exec/detail/tries.h"
#include "exec/diagnostics.h"

#include <algorithm>

namespace corvane::exec::detail {

using frontend::PortDirection;
using lts::LabelId;
namespace known = lts::known_label;

namespace {

// The first arm of instance 0 on (port, event) whose guard is absent or holds.
std::optional<std::uint32_t> first_enabled_arm(const ModelContext& ctx, TextId port, TextId event) {
    const auto& arms = ctx.core->slots.at(0).arms;
    for (std::uint32_t a = 0; a < arms.size(); ++a)
        if (arms[a].port_id == port && arms[a].event_id == event && arm_guard_holds(ctx, arms[a]))
            return a;
    return std::nullopt;
}

// Gives every provides port with an automaton the interface values of one event of the group
// (by variable name) and undoes it on destruction.
class PortValuesOverride {
  public:
    PortValuesOverride(ModelContext& ctx, const ExecProgram& program, std::span<const TextId> names,
                       std::span<const ModelValue> values)
        : ctx_(ctx) {
        const model::ModelCore& core = *ctx.core;
        for (const DeclaredPort& decl : program.declared_ports) {
            if (decl.direction != PortDirection::Provides || decl.port == kNone ||
                !core.ports[decl.port].automaton)
                continue;
            const auto& port_names = core.ports[decl.port].var_names;
            auto held = ctx.port_vars(decl.port);
            for (std::size_t k = 0; k < port_names.size(); ++k)
                for (std::size_t j = 0; j < names.size() && j < values.size(); ++j)
                    if (names[j] == port_names[k]) {
                        saved_.push_back({decl.port, static_cast<std::uint32_t>(k), held[k]});
                        held[k] = values[j];
                        break;
                    }
        }
    }
    ~PortValuesOverride() {
        for (std::size_t i = saved_.size(); i-- > 0;)
            ctx_.port_vars(saved_[i].port)[saved_[i].index] = saved_[i].value;
    }
    PortValuesOverride(const PortValuesOverride&) = delete;
    PortValuesOverride& operator=(const PortValuesOverride&) = delete;

  private:
    struct Saved {
        PortIndex port;
        std::uint32_t index;
        ModelValue value;
    };
    ModelContext& ctx_;
    std::vector<Saved> saved_;
};

} // namespace

bool complete_spontaneous_leaf(ModelContext& ctx, const ExecProgram& program,
                               const Outcomes& outcomes, std::size_t i,
                               const SpontaneousRequest& rq, Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const Outcomes::Record& r = outcomes[i];
    const std::uint64_t x = r.state_id;
    // 1.-2.
    load_outcome(ctx, outcomes, i, true);
    thread_local std::vector<LabelId> labels;
    const auto run_labels = outcomes.labels(i);
    labels.assign(run_labels.begin(), run_labels.end());
    const std::size_t base = labels.size();

    // 3. The later events of the group, each by its first enabled handler; their own steps are
    // not emitted, only their labels join the chain.
    const std::optional<PortIndex> pi = core.find_port(rq.port);
    for (std::size_t k = 1; k < rq.events.size(); ++k) {
        if (!labels.empty())
            labels.push_back(known::tau);
        std::optional<std::uint32_t> arm;
        if (k - 1 < rq.event_values.size() && pi && core.ports[*pi].automaton) {
            PortValuesOverride values(ctx, program, core.ports[*pi].automaton->var_names,
                                      rq.event_values[k - 1].values);
            arm = first_enabled_arm(ctx, rq.port, rq.events[k]);
        } else {
            arm = first_enabled_arm(ctx, rq.port, rq.events[k]);
        }
        if (!arm)
            continue;
        std::vector<std::uint32_t> start;
        model::capture_model_state(ctx, start);
        const model::SavedSlotLists slots = model::save_slot_lists(ctx);
        std::vector<lts::Transition> scratch;
        std::uint64_t scratch_next = out.next_id;
        EnumerateRequest erq;
        erq.start_state = start;
        erq.start_slot_lists = &slots;
        erq.body = program.arm_bodies[0][*arm];
        erq.state_id = scratch_next;
        erq.expanded_id = rq.expanded_id;
        erq.instance_index = 0;
        Outcomes later;
        if (!enumerate_successors(ctx, program, erq, scratch, scratch_next, later))
            return true;
        if (later.empty())
            continue;
        const auto later_labels = later.labels(0);
        labels.insert(labels.end(), later_labels.begin(), later_labels.end());
        load_outcome(ctx, later, 0, false);
    }

    // 4.-5. The closing labels: what the later events added, then the run's verdict.
    thread_local std::vector<LabelId> closing;
    closing.assign(labels.begin() + static_cast<std::ptrdiff_t>(base), labels.end());
    append_outcome_verdict(closing, r);
    // 6. All labels of the step.
    thread_local std::vector<LabelId> all;
    all.assign(rq.chain.begin(), rq.chain.end());
    all.insert(all.end(), labels.begin(), labels.end());

    // A chain that does not end in a verdict would lead to the target 0, the initial state:
    // its last label leads to a fresh dead end instead.
    auto emit_final = [&] {
        if (closing.empty())
            return;
        const std::uint64_t target = lts::has_error_label(closing) ? 0 : out.next_id++;
        emit_chain(out, x, target, closing);
    };

    // 7.1 A verdict ends the step.
    if (r.verdict || any_in(all, lts::LabelList::EarlyVerdict)) {
        emit_final();
        return false;
    }
    // 7.2-7.4 Compliance of the out events sent on provides ports.
    if (scan_from_pre_states(ctx, program, rq.pre_states, all, std::nullopt)) {
        closing.push_back(crossport_verdict(program, ctx, all));
        emit_final();
        return false;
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
    thread_local std::vector<std::uint32_t> after;
    if (closing.empty()) {
        model::capture_model_state(ctx, after);
        if (auto s = out.find(after)) {
            if (*s != x)
                out.transitions.push_back(lts::Transition{x, *s, known::tau});
        } else {
            out.add(x, after);
        }
    } else if (lts::label_in(closing.back(), lts::LabelList::TerminalVerdict)) {
        emit_chain(out, x, 0, closing);
    } else {
        model::capture_model_state(ctx, after);
        const std::uint64_t n = out.intern(after);
        emit_chain(out, x, n, closing);
    }
    return false;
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

bool try_spontaneous_requires_event(ModelContext& ctx, const ExecProgram& program, TextId port,
                                    const PortTrigger& trigger, std::uint64_t state_id,
                                    Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const lts::Modality modality = trigger.modality;
    const std::span<const TextId> events = trigger.events;
    // 1. Refusals.
    if (core.is_system) {
        bail_spontaneous("is_system");
        return false;
    }
    if (core.is_interface) {
        bail_spontaneous("is_interface");
        return false;
    }
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    // Per-thread buffers: a try never runs inside another one on the same thread.
    thread_local std::vector<LabelId> chain;
    thread_local std::vector<std::uint32_t> before;
    thread_local std::vector<std::uint32_t> after;
    const std::optional<PortIndex> pi = core.find_port(port);
    // An interface step that ends in a range error: its modal label, the events it sent before
    // the error, then the verdict. No handler runs.
    if (trigger.range_error) {
        chain.clear();
        chain.push_back(modal_label(program, port, modality));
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
        model::capture_model_state(ctx, before);
        if (pi)
            move_port_silently(ctx, *pi, trigger);
        model::capture_model_state(ctx, after);
        model::restore_model_state(ctx, before);
        const LabelId silent[] = {modal_label(program, port, modality), program.flush_label(port)};
        const std::uint64_t target = out.intern(after);
        emit_chain(out, state_id, target, silent);
        return true;
    }
    // 2.
    model::capture_model_state(ctx, before);
    // 3. The interface values after each event of a group of two or more.
    std::span<const model::OutEventVars> event_values;
    if (pi && core.ports[*pi].automaton && events.size() >= 2)
        for (const model::SpontaneousTransition& sp :
             core.ports[*pi].automaton->states.at(ctx.port_states[*pi]).spontaneous)
            if (std::equal(sp.emitted.begin(), sp.emitted.end(), events.begin(), events.end())) {
                event_values = sp.transition.out_event_vars;
                break;
            }
    // 4. The port moves; 5. the handlers enabled after the move.
    auto move_port = [&] {
        if (pi)
            advance_behaviour_state(ctx, *pi, events);
    };
    move_port();
    thread_local std::vector<std::uint32_t> arms;
    arms.clear();
    const auto& slot_arms = core.slots[0].arms;
    for (std::uint32_t a = 0; a < slot_arms.size(); ++a)
        if (slot_arms[a].port_id == port && slot_arms[a].event_id == events[0] &&
            arm_guard_holds(ctx, slot_arms[a]))
            arms.push_back(a);
    // 6.
    model::restore_model_state(ctx, before);
    // The chain: modal label, the events, the port's flush, "tau".
    chain.clear();
    chain.push_back(modal_label(program, port, modality));
    for (TextId e : events)
        chain.push_back(program.event_label(port, e));
    chain.push_back(program.flush_label(port));
    chain.push_back(known::tau);
    // 7. Nobody handles the first event.
    if (arms.empty()) {
        chain.push_back(known::illegal);
        emit_chain(out, state_id, 0, chain);
        chain.pop_back();
        model::restore_model_state(ctx, before);
        return true;
    }
    // 8.
    if (arms.size() > 1)
        ctx.notes.ambiguous_triggers.emplace_back(
            state_id, std::string(lts::label_text(program.event_label(port, events[0]))));
    // 9.
    const Successors::Mark mark = out.mark();
    thread_local std::vector<std::uint32_t> pre_states;
    thread_local Outcomes outcomes;
    auto roll_back = [&](std::string_view reason) {
        bail_spontaneous(reason);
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
            for (std::uint64_t s = entry + 1; s < out.next_id; ++s)
                chain_states.push_back(s);
        }
        // 10.5-10.7
        model::restore_model_state(ctx, before);
        move_port();
        expect_spontaneous_out_values(ctx, program);
        const model::SavedSlotLists slots = model::save_slot_lists(ctx);
        model::capture_model_state(ctx, after);
        // 10.8
        if (out.recorder)
            record_chain(ctx, *out.recorder, port, events, pre_states,
                         std::span(out.transitions).subspan(chain_mark), chain_states, program,
                         after);
        // 10.9-10.10
        const DebugArm armed = arm_debug_target(state_id, lts::text::tau);
        EnumerateRequest rq{.start_state = after,
                            .start_slot_lists = &slots,
                            .body = program.arm_bodies[0][a],
                            .state_id = entry,
                            .expanded_id = state_id,
                            .recorder = out.recorder};
        const bool ok =
            enumerate_successors(ctx, program, rq, out.transitions, out.next_id, outcomes);
        model::clear_eval_caches(ctx.eval_caches);
        // 10.11
        if (!ok)
            return roll_back("enumerate_unsupported");
        // 10.12
        const SpontaneousRequest srq{port, events, pre_states, chain, event_values, state_id};
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            if (complete_spontaneous_leaf(ctx, program, outcomes, i, srq, out))
                return roll_back("complete_spontaneous_leaf_err");
    }
    // 11.
    model::restore_model_state(ctx, before);
    return true;
}

bool try_interface_spontaneous(ModelContext& ctx, const ExecProgram& program,
                               lts::Modality modality, std::uint64_t state_id,
                               std::span<const std::uint32_t> state, Successors& out) {
    const model::ModelCore& core = *ctx.core;
    // 1.
    if (!core.is_interface)
        return false;
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    // 2.-3.
    const TextId port = program.intern(core.default_port_name);
    thread_local std::vector<std::uint32_t> before;
    model::capture_model_state(ctx, before);
    const Successors::Mark mark = out.mark();
    const bool inevitable = modality == lts::Modality::Inevitable;
    static const LabelId optional_label = lts::intern_label(lts::text::optional);
    static const LabelId inevitable_label = lts::intern_label(lts::text::inevitable);
    const LabelId label = inevitable ? inevitable_label : optional_label;
    const TextId trigger = inevitable ? program.inevitable_text : program.optional_text;
    // 4.
    thread_local std::vector<std::uint32_t> arms;
    arms.clear();
    const auto& slot_arms = core.slots[0].arms;
    for (std::uint32_t a = 0; a < slot_arms.size(); ++a)
        if (slot_arms[a].port_id == port && slot_arms[a].event_id == trigger &&
            arm_guard_holds(ctx, slot_arms[a]))
            arms.push_back(a);
    // 5.-6.
    if (arms.empty()) {
        model::restore_model_state(ctx, before);
        return true;
    }
    if (arms.size() > 1)
        ctx.notes.ambiguous_triggers.emplace_back(state_id, std::string(lts::label_text(label)));
    // 7.
    thread_local Outcomes outcomes;
    thread_local std::vector<std::uint32_t> after;
    for (std::uint32_t a : arms) {
        model::restore_model_state(ctx, before);
        const std::uint64_t g = out.next_id++;
        out.transitions.push_back(lts::Transition{state_id, g, label});
        const model::SavedSlotLists slots = model::save_slot_lists(ctx);
        const DebugArm armed = arm_debug_target(state_id, lts::label_text(label));
        EnumerateRequest rq{.start_state = state,
                            .start_slot_lists = &slots,
                            .body = program.arm_bodies[0][a],
                            .state_id = g,
                            .expanded_id = state_id,
                            .trigger_port = port,
                            .recorder = out.recorder};
        if (!enumerate_successors(ctx, program, rq, out.transitions, out.next_id, outcomes)) {
            out.rollback(mark);
            model::restore_model_state(ctx, before);
            return false;
        }
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const Outcomes::Record& r = outcomes[i];
            load_outcome(ctx, outcomes, i, false);
            // A step that replied or ended in a verdict is a dead end.
            if (r.replied || r.reply_value || r.verdict)
                continue;
            model::capture_model_state(ctx, after);
            const std::uint64_t n = out.intern(after);
            out.transitions.push_back(lts::Transition{r.state_id, n, known::flush});
        }
    }
    // 8.
    model::restore_model_state(ctx, before);
    return true;
}

void enqueue_async_event(ModelContext& ctx, const ExecProgram& program, TextId port,
                         PortIndex port_index, const PortTrigger& trigger, std::uint64_t state_id,
                         Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const std::span<const TextId> events = trigger.events;
    // 1.-2.
    thread_local std::vector<std::uint32_t> before;
    model::capture_model_state(ctx, before);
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
    const bool fits = !trigger.range_error &&
                      queue->entries.size() + events.size() <= ctx.queue_size_external;
    if (fits)
        for (TextId e : events)
            queue->entries.push_back(model::QueueEntry{port, e});
    // 5.
    thread_local std::vector<std::uint32_t> after;
    model::capture_model_state(ctx, after);
    const LabelId fitted[] = {known::tau};
    const LabelId overflow[] = {known::tau, known::queue_full};
    const LabelId range_error[] = {known::tau, known::range_error};
    lts::filter_cycle_break(fits                  ? std::span<const LabelId>(fitted)
                            : trigger.range_error ? range_error
                                                  : overflow,
                            state_id, out.transitions, out.next_id,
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
                    ctx.notes.ambiguous_triggers.emplace_back(
                        *x, std::string(lts::label_text(program.event_label(port, e))));
            }
        }
    // 7.
    model::restore_model_state(ctx, before);
}

} // namespace corvane::exec::detail
