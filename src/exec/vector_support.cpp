/*
 * Thin entry points that hand the executor's internal routines to a caller that drives runs
 * itself. Most forward straight to one `detail` function; the two that start a run, for a provides
 * call and for a deferred block, do work of their own. For a call, `provides_start` reads the
 * current state, `prepare_provides_arm` sets the context up for a handler, and
 * `complete_provides_run` later takes back the `pre_states`, `void_reply` and `trigger` found at
 * the start. For a deferred block, the `pre_states` of `start_deferred_block` go on to
 * `complete_deferred_run` in the same way.
 */
#include "exec/vector_support.h"

#include "lib/failure.h"
#include "exec/behaviour.h"
#include "exec/detail/interp.h"
#include "exec/detail/siphash.h"
#include "exec/detail/tries.h"
#include "exec/detail/words.h"
#include "model/state.h"

namespace corvane::exec {

using known = lts::known_label;

void append_value_words(std::vector<std::uint32_t>& out, const ModelValue& v) {
    detail::append_value(out, v);
}

void append_slot_list_words(std::vector<std::uint32_t>& out, const ModelContext& ctx) {
    detail::append_slot_lists(out, ctx);
}

void append_saved_slot_list_words(std::vector<std::uint32_t>& out,
                                  const model::SavedSlotLists& saved) {
    detail::append_saved_slot_lists(out, saved);
}

std::uint64_t words_siphash(std::span<const std::uint32_t> words) {
    // The bytes are hashed as they lie in memory, so the result depends on the machine's byte
    // order.
    return detail::siphash13({reinterpret_cast<const unsigned char*>(words.data()),
                              words.size() * sizeof(std::uint32_t)});
}

void finish_run_with(ExecRun& run, lts::LabelId verdict) {
    detail::finish_with_label(run, verdict);
}

void assign_variable(ModelContext& ctx, ExecRun& run, TextId name, const ModelValue& value) {
    detail::store_variable(ctx, run, name, value, false);
}

bool port_forbids(const ModelContext& ctx, PortIndex port, TextId event) {
    return detail::port_event_illegal(ctx, port, event);
}

// The context must hold the state before the call, since arms, verdict, promise and `pre_states`
// are all taken from it. The arms are collected even for a forbidden call, so check `forbidden`
// before running one.
ProvidesStart provides_start(Session& s, ModelContext& ctx, TextId port, TextId event) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    ProvidesStart out;
    ctx.pending[0].clear();
    // An interface's handlers are looked up under its default port name, whatever `port` says; the
    // port index below still comes from `port`.
    const TextId handler_port = core.is_interface ? program.intern(core.default_port_name) : port;
    detail::enabled_arms(s, ctx, handler_port, event, out.arms);
    const std::optional<PortIndex> pi = core.find_port(port);
    out.trigger = core.is_interface ? program.text_label(event) : program.event_label(port, event);
    if (pi)
        out.forbidden = detail::forbidden_call_verdict(program, ctx, *pi, event);
    const PortEventInfo* called = pi ? program.port_event(*pi, event) : nullptr;
    // An event unknown to the port, or a port that is not found, counts as a void reply.
    out.void_reply = !called || called->reply_type == program.void_text;
    out.pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
    if (pi)
        out.promise = call_promise(ctx, *pi, event);
    return out;
}

model::SavedSlotLists prepare_provides_arm(Session& s, ModelContext& ctx, TextId port,
                                           TextId event, std::span<const std::uint32_t> before) {
    const model::ModelCore& core = *ctx.core;
    const std::optional<PortIndex> pi = core.find_port(port);
    // The port state must be back to the one before the call first, because it selects the
    // interface transitions read below.
    model::restore_model_state(ctx, before);
    ctx.pending[0].clear();
    // The values the interface announces for the call's out events.
    if (!core.is_interface && pi && core.ports[*pi].automaton) {
        const model::IfaceState& st = core.ports[*pi].automaton->states.at(ctx.port_states[*pi]);
        const auto on = s.program().iface_transitions(*pi, ctx.port_states[*pi], event);
        // `on` holds indices into `st.transitions`, and the first one alone supplies the announced
        // values.
        if (!on.empty() && !st.transitions[on.front()].out_event_vars.empty()) {
            auto& values = ctx.eval_caches.announced_out_values[*pi];
            values.clear();
            for (const model::OutEventVars& v : st.transitions[on.front()].out_event_vars)
                values.emplace_back(v.event, v.values);
            // Reading starts again at the first announced value for each arm prepared.
            ctx.eval_caches.announced_out_cursor[*pi] = 0;
        }
    }
    model::SavedSlotLists slots = model::save_slot_lists(ctx);
    model::restore_model_state(ctx, before);
    return slots;
}

std::optional<DeferredStart> start_deferred_block(Session& s, ModelContext& ctx) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    if (ctx.defer_queue.empty())
        return std::nullopt;
    // A copy, because `pop_front` destroys the queue's element while its bindings are still
    // needed.
    const model::DeferredBlock entry = ctx.defer_queue.front();
    // Checked before the pop, so a block that is turned down stays at the head of the queue.
    if (core.is_system || core.is_interface || entry.comp_idx != 0)
        return std::nullopt;
    ctx.defer_queue.pop_front();
    auto in = [](std::span<const TextId> names, TextId n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    const auto& names = core.slots[0].var_names;
    // Without `restore_names` every captured name qualifies, except the block's own. With captured
    // a, b, c, `restore_names` a, b and `own_names` b, only a is written back to the instance; b
    // goes into the scope below and c is dropped.
    for (const Binding& b : entry.captured) {
        if ((entry.restore_names && !in(*entry.restore_names, b.name)) ||
            in(entry.own_names, b.name))
            continue;
        auto values = ctx.slot_vars(0);
        // A name can occur more than once; the first entry that is not absent takes the value.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == b.name && !values[k].is_absent()) {
                values[k] = b.value;
                break;
            }
    }
    DeferredStart out;
    // The scope follows the order of `own_names`, and an own name without a captured value gets no
    // entry.
    for (TextId own : entry.own_names)
        for (const Binding& b : entry.captured)
            if (b.name == own) {
                out.scope.push_back(b);
                break;
            }
    ctx.pending[0].clear();
    detail::expect_spontaneous_out_values(ctx, program);
    out.pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
    out.body = program.defer_bodies.at(entry.body);
    return out;
}

ProvidesCompletion complete_provides_run(Session& s, ModelContext& ctx, const Outcomes& outcomes,
                                         std::size_t i, TextId port, TextId event,
                                         std::span<const std::uint32_t> pre_states,
                                         bool void_reply, lts::LabelId trigger) {
    const detail::LeafRequest request{port, event, pre_states, void_reply, trigger};
    detail::LeafCompletion leaf;
    detail::complete_leaf(s, ctx, outcomes, i, request, leaf);
    return {std::move(leaf.labels), leaf.terminal};
}

void complete_deferred_run(Session& s, ModelContext& ctx, const Outcomes& outcomes, std::size_t i,
                           std::span<const std::uint32_t> pre_states, std::size_t mark,
                           Successors& out) {
    const lts::LabelId prefix[] = {known::defer};
    detail::complete_queue_step(s, ctx, outcomes, i, prefix, pre_states, mark, out);
}

void state_compliance_step(Session& s, ModelContext& ctx, std::uint64_t state_id,
                           Successors& out) {
    detail::native_compliance_step(s, ctx, state_id, out);
}

void append_chain(Successors& out, std::uint64_t source, std::uint64_t target,
                  std::span<const lts::LabelId> labels) {
    detail::emit_chain(out, source, target, labels);
}

} // namespace corvane::exec
