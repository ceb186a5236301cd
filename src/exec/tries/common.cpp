// What the tries share: the sink's roll-back, the labels built from port names, putting an
// outcome into the context, the cross-port test from the pre-try port states, and the profile
// switches.
#include "lib/failure.h"
#include "exec/detail/generation.h"
#include "exec/detail/tries.h"
#include "model/eval.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::exec {

// Helpers for computing a state's successors, together with the sink that collects the transitions
// and numbers new states. Rolling back to a mark cuts the transitions, restores next_id and
// rebuilds the state table only if states were added since. The detail functions load an outcome
// into the context, scan its labels against earlier port states and move ports along flush edges,
// so the outcome has to be loaded before the scan or the flush. Labels, switches and scratch
// buffers are mostly thread_local, so each thread fills its own.
void Successors::rollback(const Mark& m) {
    transitions.resize(m.transitions);
    next_id = m.next_id;
    if (ids_.size() <= m.states)
        return;
    // Rare (a bail, which ends the expansion): rebuild the table from the kept records.
    model::StateTable kept;
    // Ascending order matters: ids_ is only cut to its first m.states entries, so record k has to
    // land at position k again. With a mark of 3 and 5 recorded states, records 0 to 2 go back in
    // and 3 and 4 are dropped.
    for (std::size_t k = 0; k < m.states; ++k)
        kept.insert(record(k));
    table_ = std::move(kept);
    ids_.resize(m.states);
}

// Leaves next_id at 0, so a caller that numbers from elsewhere has to set it after this call.
void Successors::clear() {
    transitions.clear();
    next_id = 0;
    table_.clear();
    ids_.clear();
}

namespace detail {

namespace {

// Labels by port text: keyed by the text, not by a pool's id, so that a cache outliving a
// model can never hand out another model's label.
struct TextHash {
    using is_transparent = void;
    // With is_transparent and std::equal_to<>, a lookup takes a string_view without building a
    // std::string; the standard guarantees equal hashes for equal text.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct PortLabels {
    lts::LabelId optional, inevitable, external;
};

// The returned reference stays valid while the cache grows, because an unordered_map does not move
// its elements on rehash and nothing here erases them.
const PortLabels& port_labels(const ExecProgram& program, TextId port) {
    thread_local std::unordered_map<std::string, PortLabels, TextHash, std::equal_to<>> cache;
    const std::string_view name = program.text(port);
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    std::string base(name);
    // A port named "p" gets "p.optional", "p.inevitable" and "p.<external>". This has to come
    // before base is moved into the cache as the key.
    PortLabels l{lts::intern_label(base + ".optional"), lts::intern_label(base + ".inevitable"),
                 lts::intern_label(base + ".<external>")};
    return cache.emplace(std::move(base), l).first->second;
}

} // namespace

// Any modality other than Inevitable yields the optional label.
lts::LabelId modal_label(const ExecProgram& program, TextId port, lts::Modality modality) {
    const PortLabels& l = port_labels(program, port);
    return modality == lts::Modality::Inevitable ? l.inevitable : l.optional;
}

lts::LabelId external_label(const ExecProgram& program, TextId port) {
    return port_labels(program, port).external;
}

lts::LabelId return_label() {
    static const lts::LabelId id = lts::intern_label("return");
    return id;
}

// With with_reply false, the reply value is not assigned here, so the caller must not take it for
// outcome i's.
void load_outcome(ModelContext& ctx, const Outcomes& outcomes, std::size_t i, bool with_reply) {
    model::restore_model_state(ctx, outcomes.state(i));
    outcomes.load_slot_lists(ctx, i);
    if (with_reply)
        ctx.eval_caches.reply_value = outcomes[i].reply_value;
}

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

// The label must name the port by text and its event must exist on port p; an unknown label,
// another port or an event missing at p all give false.
bool is_out_event_label(const ExecProgram& program, lts::LabelId label, TextId name, PortIndex p) {
    auto pe = program.event_of_label(label);
    if (!pe || pe->first != name)
        return false;
    const PortEventInfo* e = program.port_event(p, pe->second);
    return e && e->direction == frontend::EventDirection::Out;
}

// Swaps the earlier port states in, scans, and puts the current ones back. If the context holds
// {4, 7} and pre_states is {1, 7}, the scan sees {1, 7} and the caller finds {4, 7} again. Ports
// beyond the end of pre_states are scanned in their current state.
bool scan_from_pre_states(ModelContext& ctx, const ExecProgram& program,
                          std::span<const std::uint32_t> pre_states,
                          std::span<const lts::LabelId> labels, std::optional<TextId> skip) {
    // Only the state numbers move: the test reads nothing else of a port.
    thread_local std::vector<std::uint32_t> saved;
    saved.assign(ctx.port_states.begin(), ctx.port_states.end());
    for (std::size_t p = 0; p < ctx.port_states.size() && p < pre_states.size(); ++p)
        ctx.port_states[p] = pre_states[p];
    const bool bad = scan_port_entries(program, ctx, labels, skip);
    std::copy(saved.begin(), saved.end(), ctx.port_states.begin());
    return bad;
}

// Picks only which verdict to report and does not decide whether there is a violation; the caller
// has found that already. With native compliance off, the general label is used without a further
// test.
lts::LabelId crossport_verdict(const ExecProgram& program, const ModelContext& ctx,
                               std::span<const lts::LabelId> labels) {
    return native_compliance() && is_crossport_noncompliance(program, ctx, labels)
               ? lts::intern_label(lts::text::non_compliance_crossport)
               : lts::known_label::non_compliance;
}

// Markers are applied in order, each from the state the previous one left, so two markers for one
// port take two flush edges. A port whose state number is out of range or has no flush edge stays
// as it is.
void apply_flush_markers(ModelContext& ctx, const ExecProgram& program,
                         std::span<const lts::LabelId> markers) {
    const model::ModelCore& core = *ctx.core;
    for (lts::LabelId marker : markers)
        for (const DeclaredPort& decl : program.declared_ports) {
            if (decl.direction != frontend::PortDirection::Provides || decl.port == kNone ||
                program.flush_label(decl.name) != marker)
                continue;
            const model::ModelPort& port = core.ports[decl.port];
            if (!port.automaton)
                break;
            const model::InterfaceLts& lts = *port.automaton;
            const std::uint32_t s = ctx.port_states[decl.port];
            if (s < lts.states.size())
                if (const model::IfaceTransition* f = lts.flush(s)) {
                    // State number and variables change together, since the variables belong to
                    // the flush target.
                    ctx.port_states[decl.port] = f->target;
                    auto vars = lts.vars(f->target);
                    std::copy(vars.begin(), vars.end(), ctx.port_vars(decl.port).begin());
                }
            break;
        }
}

// An arm without a guard counts as enabled. Otherwise the guard is evaluated with one fresh, empty
// scope, so no locals from an earlier evaluation on this thread are visible.
bool arm_guard_holds(const ModelContext& ctx, const model::HandlerArm& arm) {
    if (!arm.guard_code)
        return true;
    thread_local model::LocalScopes scopes;
    scopes.clear();
    scopes.push();
    model::EvalEnv env{ctx, scopes, 0};
    return model::eval_bool(*arm.guard_code, env);
}

void expect_spontaneous_out_values(ModelContext& ctx, const ExecProgram& program) {
    const model::ModelCore& core = *ctx.core;
    for (const DeclaredPort& decl : program.declared_ports) {
        if (decl.direction != frontend::PortDirection::Provides || decl.port == kNone)
            continue;
        const model::ModelPort& port = core.ports[decl.port];
        if (!port.automaton)
            continue;
        const model::IfaceState& st = port.automaton->states.at(ctx.port_states[decl.port]);
        // Only the first spontaneous transition with out-event values counts: its values replace
        // the port's list and the loop stops. If none has any, the port's entries stay untouched.
        for (const model::SpontaneousTransition& sp : st.spontaneous) {
            const auto& per_event = sp.transition.out_event_vars;
            if (per_event.empty())
                continue;
            auto& values = ctx.eval_caches.map3[decl.port];
            values.clear();
            for (const model::OutEventVars& v : per_event)
                values.emplace_back(v.event, v.values);
            ctx.eval_caches.map4[decl.port] = 0;
            break;
        }
    }
}

namespace {
struct ProfileSwitches {
    bool profile = false;
    bool dispatch = false;
};
// The environment is read again only when the generation differs from the one last read on this
// thread; within a generation, a changed variable goes unnoticed.
const ProfileSwitches& profile_switches() {
    thread_local ProfileSwitches s;
    thread_local std::uint64_t read_in = 0;
    const std::uint64_t gen = current_generation();
    if (read_in != gen) {
        s.profile = env_set("CRV_PROFILE");
        s.dispatch = env_set("CRV_PROF_DISPATCH");
        read_in = gen;
    }
    return s;
}
} // namespace

bool profile_on() {
    return profile_switches().profile;
}
bool dispatch_profile_on() {
    return profile_switches().dispatch;
}

} // namespace detail
} // namespace corvane::exec
