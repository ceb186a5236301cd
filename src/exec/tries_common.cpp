// What the tries share: the sink's roll-back, the enabled arms, putting an outcome into the
// context, and the cross-port test from the pre-try port states.
#include "exec/detail/model_faults.h"
#include "exec/detail/tries.h"
#include "lib/failure.h"
#include "model/eval.h"

#include <string>
#include <string_view>

namespace corvane::exec {

// Cuts the sink back to a mark taken earlier on it. Transitions are simply truncated, and
// restoring next_id frees the ids handed out since, so nothing may keep using them. If no state
// joined after the mark, the table is left alone.
void Successors::rollback(const Mark& m) {
    transitions.resize(m.transitions);
    next_id = m.next_id;
    if (ids_.size() <= m.states)
        return;
    // Rare (a bail, which ends the expansion): rebuild the table from the kept records.
    model::StateTable kept;
    // Going in index order keeps record k paired with ids_[k]: with a mark at 3 of 5 states,
    // records 0 to 2 are inserted again and ids_ is cut to 3.
    for (std::size_t k = 0; k < m.states; ++k)
        kept.insert(record(k));
    table_ = std::move(kept);
    ids_.resize(m.states);
}

void Successors::clear() {
    transitions.clear();
    next_id = 0;
    table_.clear();
    ids_.clear();
}

namespace detail {

// Overwrites the context's model state and slot lists with those of outcome i. Without with_reply
// the cached reply value stays as it was, which lets a spontaneous group keep the first event's
// reply while later events are loaded.
void load_outcome(ModelContext& ctx, const Outcomes& outcomes, std::size_t i, bool with_reply) {
    model::restore_model_state(ctx, outcomes.state(i));
    outcomes.load_slot_lists(ctx, i);
    if (with_reply)
        ctx.eval_caches.reply_value = outcomes[i].reply_value;
}

// An outcome without a verdict adds nothing, so an empty closing list stays empty and the
// spontaneous step can still end as a plain successor.
void append_outcome_verdict(std::vector<lts::LabelId>& labels, const Outcomes::Record& r) {
    if (r.verdict)
        append_verdict_labels(labels, *r.verdict);
}

bool any_in(std::span<const lts::LabelId> labels, lts::LabelList list) {
    for (lts::LabelId l : labels)
        if (lts::label_in(l, list))
            return true;
    return false;
}

// The name is matched against the label while the direction is looked up through p, so both must
// denote the same port. A label that belongs to no port event gives false.
bool is_out_event_label(const ExecProgram& program, lts::LabelId label, TextId name, PortIndex p) {
    auto pe = program.event_of_label(label);
    if (!pe || pe->first != name)
        return false;
    const PortEventInfo* e = program.port_event(p, pe->second);
    return e && e->direction == frontend::syntax::EventDirection::Out;
}

// pre_states is indexed by port and holds the states from before the try, because the context's
// own ports may have moved by now.
bool scan_from_pre_states(ModelContext& ctx, const ExecProgram& program,
                          std::span<const std::uint32_t> pre_states,
                          std::span<const lts::LabelId> labels, std::optional<TextId> skip) {
    // Only the state numbers differ: the test reads nothing else of a port.
    return scan_port_entries(program, ctx, labels, skip, pre_states);
}

// With native_compliance off the cross-port test is not run at all and the general verdict is
// returned.
lts::LabelId crossport_verdict(const Session& s, const ModelContext& ctx,
                               std::span<const lts::LabelId> labels) {
    return s.options().native_compliance && is_crossport_noncompliance(s.program(), ctx, labels)
               ? lts::intern_label(lts::text::non_compliance_crossport)
               : lts::known_label::non_compliance;
}

// Markers are applied in order, so a repeated one flushes from the state the earlier one reached.
// Labels that are no provides port's flush match nothing.
void apply_flush_markers(ModelContext& ctx, const ExecProgram& program,
                         std::span<const lts::LabelId> markers) {
    const model::ModelCore& core = *ctx.core;
    for (lts::LabelId marker : markers)
        for (const DeclaredPort& decl : program.declared_ports) {
            if (decl.direction != frontend::syntax::PortDirection::Provides || decl.port == kNone ||
                program.flush_label(decl.name) != marker)
                continue;
            const model::ModelPort& port = core.ports[decl.port];
            if (!port.automaton)
                break;
            const model::InterfaceLts& lts = *port.automaton;
            const std::uint32_t s = ctx.port_states[decl.port];
            // A port whose state has no flush transition, or whose number lies outside the table,
            // stays where it is.
            if (s < lts.states.size())
                if (const model::IfaceTransition* f = lts.flush(s)) {
                    // The state number and the variables must change together, or guards would
                    // read values of the state just left.
                    ctx.port_states[decl.port] = f->target;
                    auto vars = lts.vars(f->target);
                    std::copy(vars.begin(), vars.end(), ctx.port_vars(decl.port).begin());
                }
            break;
        }
}

bool arm_guard_holds(Session& s, const ModelContext& ctx, const model::HandlerArm& arm) {
    if (!arm.guard_code)
        return true;
    // Leased scopes may still hold entries from an earlier use, so they are emptied and given one
    // fresh scope for the guard.
    auto lease = s.scratch().scopes.lease();
    model::LocalScopes& scopes = *lease;
    scopes.clear();
    scopes.push();
    return handler_guard_holds(ctx, 0, arm, scopes);
}

// The results are indexes into instance 0's arms, in the order trigger_arms yields them; the
// context must have at least one instance.
void enabled_arms(Session& s, const ModelContext& ctx, TextId port, TextId event,
                  std::vector<std::uint32_t>& out) {
    out.clear();
    const auto& arms = ctx.core->slots[0].arms;
    for (std::uint32_t a : s.program().trigger_arms(port, event))
        if (arm_guard_holds(s, ctx, arms[a]))
            out.push_back(a);
}

// Reads the ports' current states, so it has to run after the requires port's move and before the
// handler is enumerated.
void expect_spontaneous_out_values(ModelContext& ctx, const ExecProgram& program) {
    const model::ModelCore& core = *ctx.core;
    for (const DeclaredPort& decl : program.declared_ports) {
        if (decl.direction != frontend::syntax::PortDirection::Provides || decl.port == kNone)
            continue;
        const model::ModelPort& port = core.ports[decl.port];
        if (!port.automaton)
            continue;
        const model::IfaceState& st = port.automaton->states.at(ctx.port_states[decl.port]);
        for (const model::SpontaneousTransition& sp : st.spontaneous) {
            const auto& per_event = sp.transition.out_event_vars;
            // The first transition that carries values wins: if the first has none and the second
            // has two, those two pairs are announced.
            if (per_event.empty())
                continue;
            auto& values = ctx.eval_caches.announced_out_values[decl.port];
            values.clear();
            for (const model::OutEventVars& v : per_event)
                values.emplace_back(v.event, v.values);
            // The list was just replaced, so a cursor left from the previous one would skip
            // entries.
            ctx.eval_caches.announced_out_cursor[decl.port] = 0;
            break;
        }
    }
}

} // namespace detail
} // namespace corvane::exec
