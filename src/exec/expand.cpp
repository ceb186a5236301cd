// The expansion of one stored state: its own verdicts, the lazy prune of stale deferred blocks,
// then every enabled trigger in the fixed order, each from a freshly restored context.
#include "exec/expand.h"

#include "exec/vector_support.h"

#include "exec/detail/provides_cache.h"
#include "exec/detail/scratch.h"
#include "exec/detail/trace.h"
#include "exec/detail/tries.h"
#include "lib/failure.h"
#include "model/checks.h"
#include "model/eval.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace corvane::exec {

using frontend::syntax::PortDirection;
using lts::LabelId;
using known = lts::known_label;

namespace {

// The one staleness test of a present variable of the block's slot: not bound by the block
// itself, and holding a value other than the first one the block recorded for its name.
bool stale_variable(const model::DeferredBlock& entry, model::TextId name,
                    const model::ModelValue& value) {
    if (std::find(entry.own_names.begin(), entry.own_names.end(), name) != entry.own_names.end())
        return false;
    for (const Binding& b : entry.captured)
        if (b.name == name)
            return !(b.value == value);
    return false;
}

} // namespace

bool is_stale_pending_entry(const model::DeferredBlock& entry, const ModelContext& ctx) {
    const model::ModelCore& core = *ctx.core;
    if (entry.comp_idx >= core.slots.size())
        return false;
    const auto s = static_cast<SlotIndex>(entry.comp_idx);
    const auto& names = core.slots[s].var_names;
    const auto values = ctx.slot_vars(s);
    for (std::size_t k = 0; k < names.size(); ++k)
        if (!values[k].is_absent() && stale_variable(entry, names[k], values[k]))
            return true;
    return false;
}

bool is_stale_pending_entry(const model::DeferredBlock& entry,
                            std::span<const std::vector<model::Binding>> slot_values) {
    if (entry.comp_idx >= slot_values.size())
        return false;
    for (const Binding& b : slot_values[entry.comp_idx])
        if (stale_variable(entry, b.name, b.value))
            return true;
    return false;
}

std::vector<LabelId> refused_call_labels(const ModelContext& ctx, const ExecProgram& program,
                                         std::span<const std::pair<TextId, TextId>> enabled) {
    const model::ModelCore& core = *ctx.core;
    std::vector<LabelId> out;
    // `enabled` comes in the order of the walk below (a component's or an interface's): a cursor
    // finds each of its pairs in turn. A pair out of that order (a system's ports) is looked up
    // in a sorted copy.
    std::size_t cursor = 0;
    std::vector<std::pair<TextId, TextId>> sorted;
    auto is_enabled = [&](std::pair<TextId, TextId> pair) {
        if (cursor < enabled.size() && enabled[cursor] == pair) {
            ++cursor;
            return true;
        }
        if (sorted.empty() && !enabled.empty()) {
            sorted.assign(enabled.begin(), enabled.end());
            std::sort(sorted.begin(), sorted.end());
        }
        return std::binary_search(sorted.begin(), sorted.end(), pair);
    };
    for (const DeclaredPort& decl : program.declared_ports) {
        if (decl.direction != PortDirection::Provides)
            continue;
        std::optional<PortIndex> p;
        if (core.is_system) {
            auto it = core.outer_port_index.find(std::string(program.text(decl.name)));
            if (it != core.outer_port_index.end())
                p = it->second;
        } else if (decl.port != kNone) {
            p = decl.port;
        }
        if (!p)
            continue;
        const model::ModelPort& port = core.ports[*p];
        const TextId name = decl.name;
        for (const PortEventInfo& ev : program.port_events[*p]) {
            if (ev.direction != frontend::syntax::EventDirection::In)
                continue;
            if (is_enabled(std::pair(name, ev.name)))
                continue;
            if (!port.arms.empty() && !program.port_arms_name(*p, ev.name))
                continue;
            out.push_back(core.is_interface ? program.text_label(ev.name)
                                            : program.event_label(name, ev.name));
        }
    }
    return out;
}

namespace detail {

bool expand_initial_pending(Session& s, ModelContext& ctx, std::vector<model::PendingCall> pending,
                            std::uint64_t state_id, std::span<const std::uint32_t> state,
                            Successors& out) {
    const model::ModelCore& core = *ctx.core;
    // 1.
    if (core.is_system)
        return false;
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    // 2.-3. The entries go into the first instance's queue.
    std::vector<std::uint32_t> p0;
    s.capture(ctx, p0);
    model::restore_model_state(ctx, state);
    ctx.pending[0] = std::move(pending);
    // 4.
    const model::SavedSlotLists slots = model::save_slot_lists(ctx);
    model::restore_model_state(ctx, state);
    // 5. An empty body: only the queue drains.
    EnumerateRequest rq{.start_state = state,
                        .start_slot_lists = &slots,
                        .body = kEmptyList,
                        .state_id = state_id,
                        .expanded_id = state_id,
                        .recorder = out.recorder};
    Outcomes outcomes;
    const bool ok = enumerate_successors(s, ctx, rq, out.transitions, out.next_id, outcomes);
    model::clear_eval_caches(ctx.eval_caches);
    // 6.
    if (!ok) {
        model::restore_model_state(ctx, p0);
        return false;
    }
    // 7.
    std::vector<std::uint32_t> b;
    std::vector<LabelId> verdict;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Outcomes::Record& r = outcomes[i];
        load_outcome(ctx, outcomes, i, false);
        s.capture(ctx, b);
        if (r.verdict) {
            // An overflow verdict is drawn as its whole chain, never as one raw label.
            verdict.clear();
            append_outcome_verdict(verdict, r);
            emit_chain(out, r.state_id, 0, verdict);
            continue;
        }
        if (auto y = out.find(b)) {
            if (*y != r.state_id)
                out.transitions.push_back(lts::Transition{r.state_id, *y, known::tau});
        } else {
            out.add(r.state_id, b);
        }
    }
    // 8.
    model::restore_model_state(ctx, p0);
    return true;
}

} // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

std::string event_list_text(const ExecProgram& program, std::span<const TextId> events) {
    std::string s = "[";
    for (std::size_t k = 0; k < events.size(); ++k)
        fmt::format_to(std::back_inserter(s), "{}\"{}\"", k ? ", " : "", program.text(events[k]));
    return s + "]";
}

double elapsed_ms(Clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    const auto secs = ns.count() / 1'000'000'000;
    const auto rest = ns.count() % 1'000'000'000;
    return (static_cast<double>(secs) + static_cast<double>(rest) / 1e9) * 1000.0;
}

// The port of a provides declaration: the context's port map, or in a system its outer map.
// Whether the statement is an illegal one: illegal, declarative illegal, or a compound of only
// such statements.
bool is_illegal_statement(const ExecProgram& program, std::uint32_t node) {
    const StmtNode& s = program.nodes[node];
    if (s.op == Op::Illegal || s.op == Op::DeclarativeIllegal)
        return true;
    if (s.op != Op::Compound)
        return false;
    for (std::uint32_t n : program.list(s.list()))
        if (!is_illegal_statement(program, n))
            return false;
    return true;
}

// The native compliance verdicts of the state itself (at most one).
void declarative_illegal_step(const ModelContext& ctx, const ExecProgram& program,
                              std::span<const std::pair<TextId, TextId>> enabled,
                              std::uint64_t state_id, Successors& out) {
    const LabelId illegal = ctx.core->is_system ? known::illegal : known::declarative_illegal;
    for (const LabelId label : refused_call_labels(ctx, program, enabled)) {
        const std::uint64_t n = out.next_id++;
        out.transitions.push_back(lts::Transition{state_id, n, label});
        out.transitions.push_back(lts::Transition{n, n, illegal});
    }
}

// The lazy prune: true when it applied (the whole expansion).
bool lazy_prune(Session& s, ModelContext& ctx, std::uint64_t state_id, Successors& out,
                std::vector<std::uint32_t>& pruned) {
    std::vector<model::DeferredBlock>& blocks = ctx.defer_queue.blocks();
    const bool any_stale =
        std::any_of(blocks.begin(), blocks.end(),
                    [&](const model::DeferredBlock& d) { return is_stale_pending_entry(d, ctx); });
    if (!any_stale || !s.options().lazy_prune)
        return false;
    std::erase_if(blocks,
                  [&](const model::DeferredBlock& d) { return is_stale_pending_entry(d, ctx); });
    s.capture(ctx, pruned);
    if (auto x = out.find(pruned)) {
        if (*x != state_id)
            out.transitions.push_back(lts::Transition{state_id, *x, known::tau});
    } else {
        const std::uint64_t n = out.next_id++;
        out.add(n, pruned);
        out.transitions.push_back(lts::Transition{state_id, n, known::tau});
    }
    return true;
}

// Every try starts from the state at rest: nothing an earlier try queued survives it.
void restore(ModelContext& ctx, std::span<const std::uint32_t> state) {
    detail::restore_at_rest(ctx, state);
}

// Runs a provides try while noting what it does, and hands that to the cache when nothing but
// the expansion and the reached tags saw it: a try that leaves a note of its own (a range
// error's report, a defer overflow, a non-compliance detail) runs every time. The try notes its
// tags in a set of its own, so that those the expansion had already reached are kept too.
bool record_provides_try(Session& s, ModelContext& ctx, TextId port, TextId event,
                         std::uint64_t state_id, std::span<const std::uint32_t> before,
                         Successors& out, detail::ProvidesCache& cache, std::uint32_t trigger) {
    RunNotes& notes = s.notes;
    auto range = std::exchange(notes.range_error_report, std::nullopt);
    auto overflow = std::exchange(notes.defer_overflow_location, std::nullopt);
    auto noncompliance = std::exchange(notes.noncompliance_detail, std::nullopt);
    auto lease = s.scratch().tries.lease();
    ReachedTags& try_tags = lease->tags;
    std::swap(notes.reached_tags, try_tags);
    detail::ProvidesRecording rec(state_id);
    const bool ok = detail::try_provides_event(s, ctx, port, event, state_id, before, out, &rec);
    std::swap(notes.reached_tags, try_tags);
    for (std::uint64_t tag : try_tags)
        notes.reached_tags.insert(tag);
    rec.reached(try_tags);
    try_tags.clear();
    const bool quiet =
        !notes.range_error_report && !notes.defer_overflow_location && !notes.noncompliance_detail;
    if (!notes.range_error_report)
        notes.range_error_report = std::move(range);
    if (!notes.defer_overflow_location)
        notes.defer_overflow_location = std::move(overflow);
    if (!notes.noncompliance_detail)
        notes.noncompliance_detail = std::move(noncompliance);
    if (ok && quiet && cache.set_state(*ctx.core, before))
        cache.keep(trigger, rec);
    return ok;
}

} // namespace

namespace detail {

void native_compliance_step(Session& s, ModelContext& ctx, std::uint64_t state_id,
                            Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    static const LabelId refusal = lts::intern_label(lts::text::non_compliance_refusal);
    static const LabelId inevitable = lts::intern_label(lts::text::non_compliance_inevitable);
    // Refusal: an event the interface allows now that no handler with a real body accepts. An
    // event on which the interface may itself go illegal promises the client nothing: the
    // component need not accept it there.
    for (const DeclaredPort& decl : program.declared_ports) {
        if (decl.direction != PortDirection::Provides || decl.port == kNone)
            continue;
        const model::ModelPort& port = core.ports[decl.port];
        if (!port.automaton)
            continue;
        const std::uint32_t state = ctx.port_states[decl.port];
        const model::IfaceState& st = port.automaton->states.at(state);
        for (std::uint32_t k = 0; k < st.transitions.size(); ++k) {
            const TextId ev = st.transitions[k].event;
            // Each event once, at its first transition.
            const std::span<const std::uint32_t> on =
                program.iface_transitions(decl.port, state, ev);
            if (on.front() != k)
                continue;
            const bool may_go_illegal = std::any_of(on.begin(), on.end(), [&](std::uint32_t t) {
                return st.transitions[t].illegal;
            });
            if (may_go_illegal)
                continue;
            // The component may take any enabled arm: one that only declares the event illegal
            // refuses it, whatever the others do.
            bool accepted = false, declared_illegal = false;
            const auto& arms = core.slots[0].arms;
            for (std::uint32_t a : program.trigger_arms(decl.name, ev)) {
                if (declared_illegal)
                    break;
                if (!detail::arm_guard_holds(s, ctx, arms[a]))
                    continue;
                const auto body = program.list(program.arm_bodies[0][a]);
                const bool real = std::any_of(body.begin(), body.end(), [&](std::uint32_t n) {
                    return !is_illegal_statement(program, n);
                });
                accepted = accepted || real;
                declared_illegal = !real && !body.empty();
            }
            if (!accepted || declared_illegal) {
                out.transitions.push_back(lts::Transition{state_id, state_id, refusal});
                return;
            }
        }
    }
    // Inevitable: the interface must move on its own, and nothing the component waits for
    // would move it.
    if (!ctx.defer_queue.empty() || core.ports.empty())
        return;
    for (const model::PortQueue& q : ctx.queues)
        if (!q.entries.empty())
            return;
    // The triggers as the automaton holds them: nothing is copied per state.
    auto has_inevitable = [&](PortDirection dir) {
        bool found = false;
        for (const DeclaredPort& decl : program.declared_ports) {
            if (decl.direction != dir || decl.port == kNone)
                continue;
            detail::for_each_trigger(ctx, decl.port, [&](const detail::PortTrigger& t) {
                found = found || t.modality == lts::Modality::Inevitable;
            });
            if (found)
                return true;
        }
        return false;
    };
    if (has_inevitable(PortDirection::Requires))
        return;
    if (has_inevitable(PortDirection::Provides))
        out.transitions.push_back(lts::Transition{state_id, state_id, inevitable});
}

} // namespace detail

void spontaneous_requires_section(Session& s, ModelContext& ctx, std::uint64_t state_id,
                                  std::span<const std::uint32_t> state, Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    const ExecOptions& options = s.options();
    // 8. Spontaneous events of the (not queued) requires ports.
    restore(ctx, state);
    for (const DeclaredPort& decl : program.declared_ports) {
        if (decl.direction != PortDirection::Requires || decl.external || decl.port == kNone)
            continue;
        const model::ModelPort& port = core.ports[decl.port];
        if (port.automaton && !port.automaton->has_spontaneous)
            continue;
        detail::for_each_trigger(ctx, decl.port, [&](const detail::PortTrigger& trigger) {
            const lts::Modality m = trigger.modality;
            const std::span<const TextId> events = trigger.events;
            restore(ctx, state);
            const bool prof = options.try_profile;
            Clock::time_point start;
            std::size_t before = 0;
            const std::string_view modality = lts::debug_name(m);
            if (prof) {
                detail::write_err_line(fmt::format("[prof] >>> state {} spont {}.{} {}", state_id,
                                                   program.text(decl.name), modality,
                                                   event_list_text(program, events)));
                start = Clock::now();
                before = out.transitions.size();
            }
            if (!detail::try_spontaneous_requires_event(s, ctx, decl.name, trigger, state_id, out))
                s.end_after_bail(fmt::format(
                    "exec::try_spontaneous_requires_event bailed on {} {} {} "
                    "(state {}); a bail is a gap to fix",
                    program.text(decl.name), modality, event_list_text(program, events), state_id));
            if (prof)
                detail::write_err_line(fmt::format(
                    "[prof] state {} spont {}.{} {} STEP_FRONTIER {:.2f}ms +{} trans", state_id,
                    program.text(decl.name), modality, event_list_text(program, events),
                    elapsed_ms(start), out.transitions.size() - before));
        });
    }
}

void external_ports_section(Session& s, ModelContext& ctx, std::uint64_t state_id,
                            std::span<const std::uint32_t> state, Successors& out) {
    const ExecProgram& program = s.program();
    // 9. External requires ports: deliver the head of the queue, then queue what the
    // interface sends now.
    for (const DeclaredPort& decl : program.declared_ports) {
        if (decl.direction != PortDirection::Requires || !decl.external)
            continue;
        restore(ctx, state);
        for (std::size_t q = 0; q < ctx.queues.size(); ++q) {
            if (ctx.queues[q].port_name != decl.name)
                continue;
            if (!ctx.queues[q].entries.empty() &&
                !detail::try_external_delivery(s, ctx, decl.name, q, 0, state_id, out))
                s.end_after_bail(fmt::format(
                    "exec::try_external_delivery bailed on port {} (state {}); a bail is a gap "
                    "to fix",
                    program.text(decl.name), state_id));
            break;
        }
        if (decl.port == kNone)
            continue;
        restore(ctx, state);
        detail::for_each_trigger(ctx, decl.port, [&](const detail::PortTrigger& trigger) {
            restore(ctx, state);
            detail::enqueue_async_event(s, ctx, decl.name, decl.port, trigger, state_id, out);
        });
    }
}

void interface_steps_section(Session& s, ModelContext& ctx, std::uint64_t state_id,
                             std::span<const std::uint32_t> state, Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    // 10. An interface's own modal steps.
    if (core.is_interface) {
        if (const auto p = core.find_port(program.intern(core.default_port_name))) {
            restore(ctx, state);
            detail::for_each_trigger(ctx, *p, [&](const detail::PortTrigger& trigger) {
                restore(ctx, state);
                if (!detail::try_interface_spontaneous(s, ctx, trigger.modality, state_id, state,
                                                       out))
                    s.end_after_bail(
                        fmt::format("exec::try_interface_spontaneous bailed (state {}); a "
                                    "bail is a gap to fix",
                                    state_id));
            });
        }
    }
}

void expand_state(Session& s, ModelContext& ctx, std::uint64_t state_id,
                  std::span<const std::uint32_t> state, std::uint64_t initial_id, Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    const ExecOptions& options = s.options();
    auto lease = s.scratch().tries.lease();
    detail::TryScratch& buf = *lease;
    // Children merge across the enumerations of this expansion only: ids of an earlier
    // expansion mean nothing to the caller of this one.
    const detail::ExpansionTable cross_step(s.scratch());

    // 1. The state is at rest: no instance's queue holds an event (see `restore`).
    restore(ctx, state);
    model::clear_eval_caches(ctx.eval_caches);
    const bool has_instance = !core.slots.empty();

    // 2. Range and invariant of a state reached by a step.
    if (state_id != initial_id && has_instance) {
        if (model::check_range(ctx, 0)) {
            out.transitions.push_back(lts::Transition{state_id, out.next_id++, known::range_error});
            return;
        }
        if (model::check_invariant(ctx))
            out.transitions.push_back(lts::Transition{state_id, out.next_id++, known::invariant});
    }

    // 3. In-process compliance of the state.
    if (options.native_compliance && !core.is_interface && !core.is_system && has_instance)
        detail::native_compliance_step(s, ctx, state_id, out);

    // 4. Provides events that nobody may take are declaratively illegal.
    std::vector<std::pair<TextId, TextId>>& enabled = buf.enabled;
    enabled_provides_triggers(ctx, program, enabled);
    declarative_illegal_step(ctx, program, enabled, state_id, out);

    // 5. The first deferred block, unless stale blocks are pruned first.
    if (!ctx.defer_queue.empty()) {
        if (lazy_prune(s, ctx, state_id, out, buf.after))
            return;
        restore(ctx, state);
        const model::DeferredBlock entry = ctx.defer_queue.front();
        if (!detail::try_deferred_block(s, ctx, entry, state_id, state, out))
            s.end_after_bail(fmt::format(
                "exec::try_deferred_block bailed at state {} (comp_idx={}, is_system={}) — a "
                "bail is a gap to fix",
                state_id, entry.comp_idx, core.is_system));
    }

    // 6. The initial pending entries, once per context.
    if (state_id == initial_id && !s.initial_pending.empty()) {
        std::vector<model::PendingCall> pending = std::move(s.initial_pending);
        s.initial_pending.clear();
        detail::expand_initial_pending(s, ctx, std::move(pending), initial_id, state, out);
        restore(ctx, state);
    }

    // 7. Provides events. The state before each call is the same capture (that of the state
    // restored), taken once.
    // A try the outcome cache holds is replayed instead of run; a try it may hold is recorded.
    std::vector<std::uint32_t>& state_before = buf.before;
    bool captured = false;
    detail::ProvidesCache* cache =
        detail::ProvidesCache::usable(s, ctx, out) ? &s.scratch().provides_cache : nullptr;
    // The cache's view of the state, set again after every try that ran (a try may expand
    // another state of the session on the way).
    bool cache_set = false;
    for (const auto& [port, event] : enabled) {
        bool restored = false;
        if (!captured) {
            restore(ctx, state);
            s.capture(ctx, state_before);
            captured = true;
            restored = true;
        }
        std::optional<std::uint32_t> cached;
        if (cache && !cache_set) {
            cache_set = cache->set_state(core, state_before);
            if (!cache_set)
                cache = nullptr;
        }
        if (cache)
            cached = cache->trigger(program, port, event);
        if (cached) {
            if (cache->replay(s, *cached, state_id, out))
                continue;
            cache_set = false;
            if (!restored)
                restore(ctx, state);
            if (!record_provides_try(s, ctx, port, event, state_id, state_before, out, *cache,
                                     *cached))
                s.end_after_bail(
                    fmt::format("exec::try_provides_event bailed on {}.{} (state {}); a bail "
                                "is a gap to fix",
                                program.text(port), program.text(event), state_id));
            continue;
        }
        if (!restored)
            restore(ctx, state);
        cache_set = false;
        const bool prof = options.try_profile;
        Clock::time_point start;
        std::size_t before = 0;
        if (prof) {
            detail::write_err_line(fmt::format("[prof] >>> state {} provides {}.{}", state_id,
                                               program.text(port), program.text(event)));
            start = Clock::now();
            before = out.transitions.size();
        }
        if (!detail::try_provides_event(s, ctx, port, event, state_id, state_before, out))
            s.end_after_bail(
                fmt::format("exec::try_provides_event bailed on {}.{} (state {}); a bail is "
                            "a gap to fix",
                            program.text(port), program.text(event), state_id));
        if (prof)
            detail::write_err_line(
                fmt::format("[prof] state {} provides {}.{} STEP_FRONTIER {:.2f}ms +{} trans",
                            state_id, program.text(port), program.text(event), elapsed_ms(start),
                            out.transitions.size() - before));
    }

    spontaneous_requires_section(s, ctx, state_id, state, out);
    external_ports_section(s, ctx, state_id, state, out);
    interface_steps_section(s, ctx, state_id, state, out);
}

Successors explore_state(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state) {
    Successors out;
    explore_state(s, ctx, state, out);
    return out;
}

namespace {

// The state as local 0 into `out`, cleared first; `initial_id` 0 gives it the initial state's
// treatment, any other id that of a state a step reached.
void explore_local(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state,
                   std::uint64_t initial_id, Successors& out) {
    out.clear();
    out.add(0, state);
    out.next_id = 1;
    model::clear_eval_caches(ctx.eval_caches);
    expand_state(s, ctx, 0, state, initial_id, out);
}

} // namespace

void explore_state(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state,
                   Successors& out) {
    explore_local(s, ctx, state, 0, out);
}

void explore_reached_state(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state,
                           Successors& out) {
    explore_local(s, ctx, state, std::numeric_limits<std::uint64_t>::max(), out);
}

void explore_initial_state(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state,
                           Successors& out) {
    out.clear();
    out.add(0, state);
    out.next_id = 1;
    // The model's own search checks its initial state before it expands it, as it checks every
    // state a step reaches there.
    restore(ctx, state);
    model::clear_eval_caches(ctx.eval_caches);
    if (model::check_range(ctx, 0)) {
        out.transitions.push_back(lts::Transition{0, out.next_id++, known::range_error});
        return;
    }
    if (model::check_invariant(ctx))
        out.transitions.push_back(lts::Transition{0, out.next_id++, known::invariant});
    expand_state(s, ctx, 0, state, 0, out);
}

RecordedExploration explore_state_recorded(Session& s, ModelContext& ctx,
                                           std::span<const std::uint32_t> state) {
    RecordedExploration r;
    r.exploration.add(0, state);
    r.exploration.next_id = 1;
    r.exploration.recorder = &r.recorded;
    model::clear_eval_caches(ctx.eval_caches);
    expand_state(s, ctx, 0, state, 0, r.exploration);
    r.exploration.recorder = nullptr;
    return r;
}

} // namespace corvane::exec
