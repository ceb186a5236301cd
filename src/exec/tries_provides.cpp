// The provides-event try: an environment call on a provides port runs every accepting handler
// arm to completion; each outcome is completed into its reply label, compliance verdict and
// flush markers, and becomes a chain to its successor state.
#include "exec/detail/provides_cache.h"
#include "exec/detail/tries.h"
#include "lib/failure.h"
#include "model/checks.h"
#include "model/walkers.h"

#include <algorithm>
#include <chrono>

namespace corvane::exec::detail {

using frontend::syntax::EventDirection;
using frontend::syntax::PortDirection;
using lts::LabelId;
using known = lts::known_label;
using Clock = std::chrono::steady_clock;

namespace {

// A reply the interface allows matches the run's: equal kind and payload, enumeration literals
// by their literal alone.
bool reply_matches(const ModelValue& allowed, const ModelValue& given) {
    if (allowed.is_void())
        return true;
    if (allowed.is_enum() && given.is_enum())
        return allowed.enum_literal() == given.enum_literal();
    return allowed == given;
}

// Runs the port's own arms for the event on a copy of its values: the first enabled arm when
// the reply is Void, else the first whose reply is the given one (nothing changes without one).
void apply_port_arms(ModelContext& ctx, PortIndex p, TextId event, const ModelValue& reply) {
    const model::ModelPort& port = ctx.core->ports[p];
    auto held = ctx.port_vars(p);
    for (const model::PortArm& arm : port.arms) {
        if (arm.event_id != event)
            continue;
        const model::ValueScope scope = model::ValueScope::of(port.var_names, held);
        if (arm.guard_code && !model::eval_guard(*arm.guard_code, scope))
            continue;
        if (!reply.is_void() &&
            !model::replies_value(port.program, arm.body_list, port.var_names, held, reply))
            continue;
        std::vector<ModelValue> values(held.begin(), held.end());
        model::apply_assignments(port.program, arm.body_list, port.var_names, values);
        std::copy(values.begin(), values.end(), held.begin());
        return;
    }
}

void set_port_state(ModelContext& ctx, PortIndex p, std::uint32_t s) {
    const model::InterfaceLts& lts = *ctx.core->ports[p].automaton;
    if (s >= lts.states.size())
        lib::internal_error("interface state {} out of range ({} states)", s, lts.states.size());
    ctx.port_states[p] = s;
    auto vars = lts.vars(s);
    std::copy(vars.begin(), vars.end(), ctx.port_vars(p).begin());
}

std::uint32_t pre_state(std::span<const std::uint32_t> pre_states, PortIndex p) {
    return p < pre_states.size() ? pre_states[p] : 0;
}


// Moves the handled port's automaton along the call, its out events and its reply.
void move_port(const ExecProgram& program, ModelContext& ctx, PortIndex p, const LeafRequest& rq,
               std::span<const TextId> outs, const std::optional<ModelValue>& reply) {
    const model::ModelPort& port = ctx.core->ports[p];
    const ModelValue r = reply.value_or(ModelValue());
    if (!port.automaton) {
        apply_port_arms(ctx, p, rq.event, r);
        return;
    }
    const model::InterfaceLts& lts = *port.automaton;
    const std::uint32_t s = pre_state(rq.pre_states, p);
    if (s >= lts.states.size())
        lib::internal_error("interface state {} out of range ({} states)", s, lts.states.size());
    std::optional<std::uint32_t> target;
    if (const model::IfaceTransition* match = match_transition(
            lts.states[s], program.iface_transitions(p, s, rq.event), outs, reply))
        target = match->target;
    if (target) {
        std::uint32_t t = *target;
        if (t >= lts.states.size())
            lib::internal_error("interface state {} out of range ({} states)", t,
                                lts.states.size());
        if (const model::IfaceTransition* f = lts.flush(t))
            t = f->target;
        set_port_state(ctx, p, t);
        return;
    }
    apply_port_arms(ctx, p, rq.event, r);
    if (auto found = lts.find_idle_state(ctx.port_vars(p)))
        ctx.port_states[p] = *found;
}

// What the call's interface expected of a run that broke it, for the replay to explain: of the
// transitions whose out events begin with `sent`, what they send next, or (none sending more)
// the reply they give. A run judged whole has sent nothing before the point it is judged at.
void note_noncompliance(Session& s, const ExecProgram& program, const LeafRequest& rq,
                        std::span<const model::IfaceTransition* const> allowed,
                        std::span<const TextId> sent = {}) {
    NoncomplianceDetail d;
    d.port = std::string(program.text(rq.port));
    d.event = std::string(program.text(rq.event));
    auto goes_on = [&](const model::IfaceTransition* t) {
        return sent.size() <= t->out_events.size() &&
               std::equal(sent.begin(), sent.end(), t->out_events.begin());
    };
    for (const model::IfaceTransition* t : allowed)
        if (goes_on(t))
            for (std::size_t k = sent.size(); k < t->out_events.size(); ++k) {
                std::string name(program.text(t->out_events[k]));
                if (std::find(d.expected_out_events.begin(), d.expected_out_events.end(), name) ==
                    d.expected_out_events.end())
                    d.expected_out_events.push_back(std::move(name));
            }
    for (const model::IfaceTransition* t : allowed)
        if (goes_on(t) && !t->reply.is_void()) {
            d.expected_reply = t->reply;
            break;
        }
    s.notes.noncompliance_detail = std::move(d);
}

} // namespace

const model::IfaceTransition* match_transition(const model::IfaceState& st,
                                               std::span<const std::uint32_t> on,
                                               std::span<const TextId> outs,
                                               const std::optional<ModelValue>& reply) {
    auto same_outs = [&](const model::IfaceTransition& t) {
        return std::equal(t.out_events.begin(), t.out_events.end(), outs.begin(), outs.end());
    };
    if (reply)
        for (std::uint32_t k : on) {
            const model::IfaceTransition& t = st.transitions[k];
            if (same_outs(t) &&
                (t.reply == *reply || (t.reply.is_enum() && reply->is_enum() &&
                                       t.reply.enum_literal() == reply->enum_literal())))
                return &t;
        }
    for (std::uint32_t k : on)
        if (same_outs(st.transitions[k]))
            return &st.transitions[k];
    if (!outs.empty())
        for (std::uint32_t k : on)
            if (!st.transitions[k].out_events.empty())
                return &st.transitions[k];
    return on.empty() ? nullptr : &st.transitions[on.front()];
}

std::optional<LabelId> forbidden_call_verdict(const ExecProgram& program, const ModelContext& ctx,
                                              PortIndex pi, TextId event) {
    const model::ModelPort& port = ctx.core->ports[pi];
    if (!port.automaton)
        return std::nullopt;
    const model::IfaceState& st = port.automaton->states.at(ctx.port_states[pi]);
    bool any = false, illegal = false, all_range = true;
    for (std::uint32_t k : program.iface_transitions(pi, ctx.port_states[pi], event)) {
        const model::IfaceTransition& t = st.transitions[k];
        any = true;
        illegal = illegal || t.illegal;
        all_range = all_range && t.range_error;
    }
    if (illegal)
        return known::explicit_illegal;
    if (any && all_range)
        return known::range_error;
    return std::nullopt;
}

void complete_leaf(Session& s, ModelContext& ctx, const Outcomes& outcomes, std::size_t i,
                   const LeafRequest& rq, LeafCompletion& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;
    const Outcomes::Record& r = outcomes[i];
    out.labels.clear();
    out.terminal = false;

    // 1. The outcome's state and its reply.
    load_outcome(ctx, outcomes, i, true);
    const std::optional<ModelValue>& reply = r.reply_value;

    // 2. The reply label.
    const LabelId ret =
        core.is_interface ? lts::known_label::reply : program.reply_label(rq.port, {});
    LabelId reply_label;
    if (reply || r.replied || rq.void_reply) {
        if (!reply || reply->is_void())
            reply_label = ret;
        else if (core.is_interface)
            reply_label = lts::intern_label(model::value_text(*core.pool, *reply));
        else
            reply_label = program.reply_label(rq.port, *reply);
    } else {
        // A valued event that this run left without a reply: a reply on a branch it did not take
        // answers nothing.
        reply_label = known::missing_reply;
    }

    const std::optional<PortIndex> pi = core.find_port(rq.port);
    const std::span<const LabelId> run_labels = outcomes.labels(i);

    // 3. The out events the run sent on the handled port.
    std::vector<TextId>& outs = buf.outs;
    outs.clear();
    if (pi)
        for (LabelId l : run_labels)
            if (is_out_event_label(program, l, rq.port, *pi))
                outs.push_back(program.event_of_label(l)->second);

    // 4. The handled port follows the call.
    if (pi)
        move_port(program, ctx, *pi, rq, outs, reply);

    // 5. The whole chain: the trigger, then the run's labels.
    std::vector<LabelId>& chain = buf.chain;
    chain.clear();
    chain.push_back(rq.trigger_label);
    chain.insert(chain.end(), run_labels.begin(), run_labels.end());

    const model::ModelPort* port = pi ? &core.ports[*pi] : nullptr;
    std::vector<const model::IfaceTransition*>& allowed = buf.allowed;
    allowed.clear();
    if (port && port->automaton) {
        const model::InterfaceLts& lts = *port->automaton;
        const std::uint32_t from = pre_state(rq.pre_states, *pi);
        if (from >= lts.states.size())
            lib::internal_error("interface state {} out of range ({} states)", from,
                                lts.states.size());
        for (std::uint32_t k : program.iface_transitions(*pi, from, rq.event))
            allowed.push_back(&lts.states[from].transitions[k]);
    }

    // 6. A verdict of the run ends the chain; one sent event too many broke the call's promise.
    if (r.verdict) {
        if (r.verdict->label == known::non_compliance && port && port->automaton && !outs.empty() &&
            !run_labels.empty() && is_out_event_label(program, run_labels.back(), rq.port, *pi))
            note_noncompliance(s, program, rq, allowed,
                               std::span<const TextId>(outs).first(outs.size() - 1));
        append_outcome_verdict(out.labels, r);
        out.terminal = true;
        return;
    }
    // 7. So does a verdict the run already emitted.
    if (any_in(chain, lts::LabelList::EarlyVerdict)) {
        out.terminal = true;
        return;
    }

    // 8. Compliance of the handled call with the port's interface.
    bool ran = false, noncompliant = false;
    if (pi) {
        ran = true;
        std::vector<TextId>& collected = buf.collected;
        collected.clear();
        for (std::size_t k = 1; k < chain.size(); ++k) {
            if (core.is_interface) {
                for (const PortEventInfo& e : program.port_events[*pi])
                    if (e.direction == EventDirection::Out &&
                        lts::label_text(chain[k]) == program.text(e.name)) {
                        collected.push_back(e.name);
                        break;
                    }
            } else if (is_out_event_label(program, chain[k], rq.port, *pi)) {
                collected.push_back(program.event_of_label(chain[k])->second);
            }
        }
        if (port->automaton) {
            if (!allowed.empty()) {
                const ModelValue given = reply.value_or(ModelValue());
                noncompliant = std::none_of(
                    allowed.begin(), allowed.end(), [&](const model::IfaceTransition* t) {
                        return reply_matches(t->reply, given) &&
                               std::equal(t->out_events.begin(), t->out_events.end(),
                                          collected.begin(), collected.end());
                    });
            }
        }
    }

    // 9. Where a call's run may send on other provides ports at all (a composer's leaf: a
    // component on its own ends the run at such an event), what it sent there must be the whole
    // of a step their interfaces may take by themselves from their states before the call; each
    // event was already held to a beginning of one where it was sent. Else the model broke a
    // protocol: the same verdict as a deferred block, a delivery or a spontaneous step that did
    // so, without reply label or flush markers. Both compliance roads generate alike, so that
    // every other check reads the same state space whichever road compliance takes.
    if (scan_from_pre_states(ctx, program, rq.pre_states, chain, rq.port)) {
        out.labels.push_back(crossport_verdict(s, ctx, chain));
        out.terminal = true;
        return;
    }

    // The provides ports the chain sends out events on, each label read once.
    std::vector<std::uint32_t>& sent_on = buf.sent_on;
    out_event_ports(program, chain, sent_on);
    auto elsewhere = [&](std::uint32_t d) { return program.declared_ports[d].name != rq.port; };

    // 11. The reply, or the non-compliance verdict.
    if (!noncompliant) {
        out.labels.push_back(reply_label);
    } else {
        if (ran && port->automaton)
            note_noncompliance(s, program, rq, allowed);
        // The chain shows the step the interface refused. When that is an out event (one on
        // another provides port, or one on the handled port that no allowed transition sends
        // at that point), the verdict comes alone: the reply followed a broken protocol. Else
        // the out events were allowed and the reply is what the interface refused: it shows.
        // (The chain's first label is the call, never an out event.)
        const bool sent_elsewhere = std::any_of(sent_on.begin(), sent_on.end(), elsewhere);
        const bool sent_here = std::any_of(sent_on.begin(), sent_on.end(),
                                           [&](std::uint32_t d) { return !elsewhere(d); });
        const std::vector<TextId>& collected = buf.collected;
        const bool outs_allowed =
            ran && port->automaton &&
            std::any_of(allowed.begin(), allowed.end(), [&](const model::IfaceTransition* t) {
                return collected.size() <= t->out_events.size() &&
                       std::equal(collected.begin(), collected.end(), t->out_events.begin());
            });
        if (!sent_elsewhere && (!sent_here || outs_allowed))
            out.labels.push_back(reply_label);
        out.labels.push_back(known::non_compliance);
    }

    // 12. Flush markers of the other provides ports that received out events.
    const std::size_t markers = out.labels.size();
    for (std::uint32_t d : sent_on)
        if (elsewhere(d))
            out.labels.push_back(program.flush_label(program.declared_ports[d].name));
    apply_flush_markers(ctx, program, std::span(out.labels).subspan(markers));

    // 13. Terminal when the tail ends in a verdict.
    out.terminal =
        !out.labels.empty() && lts::label_in(out.labels.back(), lts::LabelList::TerminalVerdict);
}

namespace {

// Dispatch profile of one call; only clocked while the session's dispatch profile is on.
struct DispatchClock {
    bool on;
    Clock::time_point start{}, setup_start{};
    std::chrono::nanoseconds setup{0}, arms{0}, complete{0};
    std::uint64_t leaves = 0;
    Clock::time_point now() const { return on ? Clock::now() : Clock::time_point{}; }
};

} // namespace

bool try_provides_event(Session& s, ModelContext& ctx, TextId port, TextId event,
                        std::uint64_t state_id, std::span<const std::uint32_t> before,
                        Successors& out, ProvidesRecording* rec) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    // 1. Clocks.
    DispatchClock clock{s.options().dispatch_profile};
    clock.start = clock.now();
    clock.setup_start = clock.start;

    // 2. A system's calls go through the composer.
    if (core.is_system) {
        s.record_bail(BailFamily::Provides, "is_system");
        return false;
    }
    if (core.slots.empty())
        lib::internal_error("a context without instances");

    // 3. The state before the call is the caller's `before`.
    ctx.pending[0].clear();
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;

    // 4. The accepting arms of the first instance.
    const TextId handler_port = core.is_interface ? program.intern(core.default_port_name) : port;
    std::vector<std::uint32_t>& arms = buf.arms;
    enabled_arms(s, ctx, handler_port, event, arms);
    if (arms.empty()) {
        s.record_bail(BailFamily::Provides, "no_handler_match");
        model::restore_model_state(ctx, before);
        return false;
    }

    const std::optional<PortIndex> pi = core.find_port(port);
    const LabelId trigger =
        core.is_interface ? program.text_label(event) : program.event_label(port, event);

    // 5. The interface forbids the call in its current state: the verdict alone.
    if (pi)
        if (const std::optional<LabelId> verdict =
                forbidden_call_verdict(program, ctx, *pi, event)) {
            const LabelId chain[] = {trigger, *verdict};
            if (rec)
                rec->begin_segment(out);
            emit_chain(out, state_id, state_id, chain);
            if (rec)
                rec->end_segment(out);
            model::restore_model_state(ctx, before);
            return true;
        }

    // 6. Per call, not per arm: the reply type, the marks, the port states before the call.
    const PortEventInfo* called = pi ? program.port_event(*pi, event) : nullptr;
    const bool void_reply = !called || called->reply_type == program.void_text;
    const Successors::Mark mark = out.mark();
    std::vector<std::uint32_t>& pre_states = buf.pre_states;
    pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
    if (arms.size() > 1 && !core.is_interface) {
        s.notes.ambiguous_triggers.emplace_back(state_id, std::string(lts::label_text(trigger)));
        if (rec)
            rec->ambiguous();
    }
    const std::string_view trigger_text = lts::label_text(trigger);

    const CallPromise promise = pi ? call_promise(ctx, *pi, event) : CallPromise{};

    // The per-event values of the call's out events, when the interface gives them.
    const model::IfaceTransition* announced = nullptr;
    if (!core.is_interface && pi && core.ports[*pi].automaton) {
        const model::IfaceState& st = core.ports[*pi].automaton->states.at(pre_states[*pi]);
        if (const auto on = program.iface_transitions(*pi, pre_states[*pi], event); !on.empty())
            announced = &st.transitions[on.front()];
    }

    Outcomes& outcomes = buf.outcomes;
    LeafCompletion& leaf = buf.leaf;
    std::vector<std::uint32_t>& after = buf.after;
    for (std::uint32_t a : arms) {
        // 7.1 What an earlier arm's run queued is not this arm's.
        restore_at_rest(ctx, before);
        const ListId body = program.arm_bodies[0][a];
        // 7.2
        if (announced && !announced->out_event_vars.empty()) {
            auto& values = ctx.eval_caches.announced_out_values[*pi];
            values.clear();
            for (const model::OutEventVars& v : announced->out_event_vars)
                values.emplace_back(v.event, v.values);
            ctx.eval_caches.announced_out_cursor[*pi] = 0;
        }
        // 7.3 The arm's entry state.
        if (rec)
            rec->begin_segment(out);
        const std::uint64_t entry = out.next_id++;
        out.transitions.push_back(lts::Transition{state_id, entry, trigger});
        // 7.4 The context holds `before` still (7.2 set only the announced values, which a
        // restore keeps): saving the slot lists changes nothing, and a second restore is not
        // needed.
        const model::SavedSlotLists slots = model::save_slot_lists(ctx);
        // 7.5
        if (clock.on)
            clock.setup += clock.now() - clock.setup_start;
        const Clock::time_point arm_start = clock.now();
        // 7.6-7.8 The arm's runs, each completed into its chain and successor.
        const EnumerateRequest rq{.start_state = before,
                                  .start_slot_lists = &slots,
                                  .body = body,
                                  .state_id = entry,
                                  .expanded_id = state_id,
                                  .trigger_port = port,
                                  .promise = promise,
                                  .recorder = out.recorder};
        const LeafRequest lr{port, event, pre_states, void_reply, trigger};
        const bool ok =
            for_each_arm_outcome(s, ctx, rq, trigger_text, out, outcomes, [&](std::size_t i) {
                ++clock.leaves;
                const Clock::time_point leaf_start = clock.now();
                if (rec)
                    rec->end_segment(out);
                complete_leaf(s, ctx, outcomes, i, lr, leaf);
                s.capture(ctx, after);
                const std::uint64_t x = outcomes[i].state_id;
                if (rec)
                    rec->completion(x, leaf.terminal, leaf.labels, after);
                apply_completion(out, x, leaf.terminal, leaf.labels, after);
                if (clock.on)
                    clock.complete += clock.now() - leaf_start;
            });
        if (rec)
            rec->end_segment(out);
        if (clock.on)
            clock.arms += clock.now() - arm_start;
        if (!ok) {
            s.record_bail(BailFamily::Provides, "enumerate_unsupported");
            out.rollback(mark);
            model::restore_model_state(ctx, before);
            return false;
        }
    }

    // 8.
    model::restore_model_state(ctx, before);
    if (clock.on) {
        DispatchProfile& prof = s.dispatch_profile();
        prof.calls += 1;
        prof.leaves += clock.leaves;
        prof.setup += clock.setup;
        prof.enumerate += clock.arms - clock.complete;
        prof.complete_leaf += clock.complete;
        prof.total += clock.now() - clock.start;
    }
    return true;
}

} // namespace corvane::exec::detail
