// The commit of one chosen reply of a suspended call on a requires port.
#include "lib/failure.h"
#include "exec/detail/interp.h"
#include "exec/detail/trace.h"
#include "exec/interpreter.h"
#include "model/checks.h"
#include "model/state.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::exec {

using lts::LabelId;
using known = lts::known_label;

// Resumes a run whose top frame is a call waiting for its reply. The out events of `choice` are
// queued first, then the reply label is emitted, the port's automaton moves and the reply lands in
// the call's target. An overflow or a range error finishes the run on the way, and a run without
// frames is left as it is.
void commit(ExecRun& run, ModelContext& ctx, StepSink& sink, const Choice& choice) {
    const ExecProgram& program = sink.session.program();
    detail::Env env{ctx, program, sink};
    const model::ModelCore& core = *program.core;
    if (run.frames.empty())
        return;
    // A copy, because the frame is popped below while its fields are still read down to the last
    // line.
    const Frame f = run.frames.back();
    if (sink.trace) {
        std::string outs = "[";
        for (std::uint32_t k = 0; k < choice.out_events.size(); ++k)
            outs += fmt::format("{}\"{}\"", k ? ", " : "", program.text(choice.out_events[k]));
        outs += "]";
        detail::write_err_line(
            fmt::format("[dbg]   commit_requires_call {}.{} external={} reply={} out_events={}",
                        program.text(f.port), program.text(f.event), f.external ? "true" : "false",
                        model::value_debug_text(*core.pool, choice.value), outs));
    }
    run.frames.pop_back();
    const std::span<const TextId> outs(choice.out_events);
    std::optional<PortIndex> port;
    if (auto it = core.port_index_by_id.find(f.port); it != core.port_index_by_id.end())
        port = it->second;

    if (f.external) {
        if (sink.session.options().queued_events_shown)
            for (TextId o : outs)
                detail::emit_transition(env, run, program.queued_label(f.label_port, o));
        if (!outs.empty() && !ctx.queues.empty()) {
            auto q = std::find_if(ctx.queues.begin(), ctx.queues.end(),
                                  [&](const model::PortQueue& x) { return x.port_name == f.port; });
            if (q != ctx.queues.end()) {
                for (TextId o : outs)
                    q->entries.push_back({f.port, o});
                // Tested after the append, so a queue filled exactly to its bound passes: with a
                // bound of 2 and one entry waiting, two more events make 3 and overflow. The reply
                // label then goes to `finish_with_overflow`, and neither the automaton nor the
                // target is touched.
                if (q->entries.size() > ctx.queue_size_external) {
                    const LabelId reply = program.reply_label(f.label_port, choice.value);
                    q->entries.clear();
                    detail::finish_with_overflow(run, reply);
                    return;
                }
            }
        }
    } else {
        // Guards the indexing of `ctx.pending` by the same slot further down.
        if (run.instance_index >= core.slots.size())
            lib::internal_error("slot index {} out of range ({} slots)", run.instance_index,
                                core.slots.size());
        StepRecorder* rec = sink.recorder;
        for (TextId o : outs) {
            detail::emit_transition(env, run, program.event_label(f.label_port, o));
            if (!rec || !port || !core.ports[*port].automaton)
                continue;
            const model::InterfaceLts& lts = *core.ports[*port].automaton;
            // Looks for the transition this choice came from: same event, same reply and the same
            // out events in the same order. The search needs the port's state from before the
            // call, so it must run ahead of `advance_port_automaton`.
            for (const model::IfaceTransition& t : lts.states[ctx.port_states[*port]].transitions) {
                if (t.event != f.event || !(t.reply == choice.value) ||
                    !std::equal(t.out_events.begin(), t.out_events.end(), outs.begin(), outs.end()))
                    continue;
                for (const model::OutEventVars& ov : t.out_event_vars)
                    if (ov.event == o) {
                        // `try_emplace` leaves an existing entry alone, so the first values
                        // recorded for a state and event stay.
                        rec->recorded_port_values.try_emplace({run.state_id, o}, *port, ov.values);
                        break;
                    }
                break;
            }
        }
        auto& queue = ctx.pending[run.instance_index];
        for (TextId o : outs) {
            queue.push_back(model::PendingCall{f.port, o, std::nullopt});
            if (rec)
                rec->recorded_enqueues.push_back({f.port, run.state_id, false, o});
        }
        // The events are already in the queue here: with a bound of 3, two pending calls and two
        // new events give 4 and end the run.
        if (outs.size() > ctx.queue_size || queue.size() > ctx.queue_size) {
            const LabelId reply = program.reply_label(f.label_port, choice.value);
            queue.clear();
            detail::finish_with_overflow(run, reply);
            return;
        }
    }
    // Out events of a call that isn't external were emitted above, so in the trace they come
    // before the reply.
    detail::emit_transition(env, run, program.reply_label(f.label_port, choice.value));
    if (port)
        detail::advance_port_automaton(ctx, *port, f.event, outs, choice.value);
    if (f.target == kNoText)
        return;
    // A target with a type is a declaration, which binds a new name in the run's scopes; one
    // without a type is an assignment, handled by `store_variable`. The value is bound before its
    // range is tested, so the name exists even when the run ends in a range error.
    if (f.target_type != kNoText) {
        if (run.scopes.empty())
            lib::internal_error("a declaration without a scope");
        run.scopes.bind(f.target, choice.value);
        if (program.int_out_of_range(choice.value, f.target_type, run.instance_index)) {
            detail::report_range_error(env, run.state_id, choice.value, f.target, f.target_type,
                                       run.call_location, "variable", run.call_location);
            detail::finish_with_label(run, known::range_error);
        }
        return;
    }
    detail::store_variable(ctx, run, f.target, choice.value, false);
}

} // namespace corvane::exec
