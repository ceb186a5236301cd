#include "replay/engine/detail/engine_parts.h"

#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "model/core.h"
#include "model/iface_lts.h"
#include "model/state.h"
#include "replay/labels.h"
#include "search/generate.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::replay::engine::detail {

std::optional<model::PortIndex> port_named(const model::ModelContext& ctx, std::string_view name) {
    const auto& index = ctx.model().port_index;
    const auto it = index.find(name);
    if (it == index.end())
        return std::nullopt;
    CRV_ASSERT(it->second < ctx.model().ports.size(), "a port index beyond the ports");
    return it->second;
}

namespace {

constexpr std::string_view kPerEmit =
    "per-emit value progression (spontaneous-group checkpoint-hold, batch)";

using VarList = std::vector<std::pair<model::TextId, model::ModelValue>>;

VarList checkpoint_vars(const model::InterfaceLts& a, const model::OutEventVars& cp) {
    VarList out;
    for (std::size_t k = 0; k < cp.values.size() && k < a.var_names.size(); ++k)
        out.emplace_back(a.var_names[k], cp.values[k]);
    return out;
}

std::string var_list_debug(const model::ModelContext& ctx, const VarList& vars) {
    std::string out = "[";
    for (std::size_t k = 0; k < vars.size(); ++k)
        out += fmt::format("{}(\"{}\", {})", k ? ", " : "", ctx.model().text(vars[k].first),
                           model::value_text(*ctx.model().pool, vars[k].second));
    return out + "]";
}

// What the checks of one walk step read.
struct PerEmitRun {
    const model::ModelContext& ctx;
    const walk::WalkOutcome& step;
    const exec::StepRecorder& recorded;
    bool captured(std::uint64_t node, model::TextId event) const {
        return recorded.recorded_port_values.contains({node, event});
    }
};

// An emission of the walk step on a port with an automaton, and the port's state before the step.
struct Emission {
    const walk::WalkStep& hop;
    std::size_t h;
    const std::pair<std::string, std::string>& pe; // (port, event)
    const model::InterfaceLts& a;
    std::uint32_t pre;
    model::TextId o; // the event
};

// (port, event) of a queued requires out event or a provides out event.
std::optional<std::pair<std::string, std::string>> emitted_pair(const model::ModelContext& ctx,
                                                                const walk::WalkStep& hop) {
    if (hop.kind.is_queue_in())
        return requires_out_label_parts(ctx, hop.label);
    if (hop.kind.is_observable() && label_is_provides_out(ctx, hop.label))
        if (auto parts = split_label(ctx, hop.label))
            return std::pair{std::string(parts->first), std::string(parts->second)};
    return std::nullopt;
}

// The batch test of a provides out event: the port's out events of the step are what one
// spontaneous transition sends at once.
bool sent_as_one_batch(const PerEmitRun& run, const Emission& em,
                       const std::vector<model::SpontaneousTransition>& spont) {
    if (!walk::provides_out_port_ahead(run.ctx, run.step.hops, em.h) ||
        run.captured(em.hop.node, em.o))
        return true;
    const model::ModelCore& core = run.ctx.model();
    std::vector<model::TextId> outs;
    bool other_event = false;
    for (const walk::WalkStep& x : run.step.hops) {
        if (!x.kind.is_observable())
            continue;
        auto parts = split_label(run.ctx, x.label);
        if (!parts || parts->first != em.pe.first)
            continue;
        if (label_is_provides_out(run.ctx, x.label))
            outs.push_back(core.intern(parts->second));
        else if (parts->second != "return")
            other_event = true;
    }
    if (other_event)
        return false;
    const std::size_t count =
        std::count_if(spont.begin(), spont.end(),
                      [&](const model::SpontaneousTransition& s) { return s.emitted == outs; });
    return count == 1;
}

// Whether the hold test applies to the emission in spontaneous transition `t`: a group whose
// checkpoints differ, a queued event not captured, or a provides out event outside a batch.
bool hold_test_applies(const PerEmitRun& run, const Emission& em,
                       const model::SpontaneousTransition& t,
                       const std::vector<model::SpontaneousTransition>& spont) {
    const auto& cps = t.transition.out_event_vars;
    bool hold = false;
    if (t.emitted.size() > 1) {
        if (cps.size() < 2)
            return false;
        bool all_equal = true;
        for (std::size_t k = 1; k < cps.size(); ++k)
            all_equal = all_equal && cps[k].values == cps[k - 1].values;
        if (all_equal)
            return false;
        hold = em.hop.kind.is_queue_in();
    } else if (em.hop.kind.is_queue_in()) {
        if (run.captured(em.hop.node, em.o))
            return false;
        hold = true;
    }
    return hold || !sent_as_one_batch(run, em, spont);
}

// The hold test: the values at the emission's checkpoint and after the transition, when some
// variable differs between them.
struct HeldValues {
    VarList cp_vars;
    VarList post;
};

std::optional<HeldValues> held_values_differ(const Emission& em,
                                             const model::SpontaneousTransition& t) {
    const auto& cps = t.transition.out_event_vars;
    HeldValues held;
    const auto post_values = em.a.vars(t.transition.target);
    for (std::size_t k = 0; k < post_values.size(); ++k)
        held.post.emplace_back(em.a.var_names[k], post_values[k]);
    auto cp = std::find_if(cps.begin(), cps.end(),
                           [&](const model::OutEventVars& c) { return c.event == em.o; });
    if (cp == cps.end())
        return std::nullopt;
    held.cp_vars = checkpoint_vars(em.a, *cp);
    bool differs = false;
    for (const auto& var : held.cp_vars) {
        const auto& name = var.first;
        auto later = std::find_if(held.post.rbegin(), held.post.rend(),
                                  [&](const auto& p) { return p.first == name; });
        if (later != held.post.rend() && !(later->second == var.second))
            differs = true;
    }
    if (!differs)
        return std::nullopt;
    return held;
}

void write_ch_lines(const PerEmitRun& run, const Emission& em,
                    const model::SpontaneousTransition& t, const HeldValues& held,
                    std::FILE* ch_debug) {
    const model::ModelCore& core = run.ctx.model();
    const std::vector<walk::WalkStep>& hops = run.step.hops;
    std::string names = "[";
    for (std::size_t k = 0; k < t.emitted.size(); ++k)
        names += fmt::format("{}\"{}\"", k ? ", " : "", core.text(t.emitted[k]));
    names += "]";
    std::string text = fmt::format(
        "[ch] hold: hop{} {} {} port={} ev={} pre_node={} group_outs={} captured={} "
        "target={} cp={} post={}\n",
        em.h, walk::step_kind_debug(em.hop.kind), em.hop.label, em.pe.first, em.pe.second, em.pre,
        names, run.captured(em.hop.node, em.o), em.hop.node,
        fmt::format("(\"{}\", {})", em.pe.second, var_list_debug(run.ctx, held.cp_vars)),
        var_list_debug(run.ctx, held.post));
    std::string keys = "[";
    bool first = true;
    for (const auto& [key, value] : run.recorded.recorded_port_values) {
        keys += fmt::format("{}({}, \"{}\")", first ? "" : ", ", key.first, core.text(key.second));
        first = false;
    }
    text += "[ch] capture keys: " + keys + "]\n";
    for (std::size_t k = 0; k < hops.size(); ++k)
        text += fmt::format("[ch]   hop{} {} {} -> {}\n", k, walk::step_kind_debug(hops[k].kind),
                            hops[k].label, hops[k].node);
    lib::write_stderr(ch_debug, text);
}

} // namespace

std::optional<RenderFailure> per_emit_check(const model::ModelContext& ctx,
                                            const walk::WalkOutcome& step,
                                            const model::StateRecord& current,
                                            const exec::StepRecorder& recorded,
                                            std::span<const StateEntry> initial_view,
                                            bool started_at_defer, std::FILE* ch_debug) {
    if (ctx.interactive_probe ||
        std::none_of(initial_view.begin(), initial_view.end(),
                     [](const StateEntry& e) { return !e.vars.empty(); }) ||
        !(step.sp_open || started_at_defer))
        return std::nullopt;
    const model::ModelCore& core = ctx.model();
    model::ModelContext before = ctx;
    model::restore_model_state(before, current.view());
    const PerEmitRun run{ctx, step, recorded};
    for (std::size_t h = 0; h < step.hops.size(); ++h) {
        const walk::WalkStep& hop = step.hops[h];
        const std::optional<std::pair<std::string, std::string>> pe = emitted_pair(ctx, hop);
        if (!pe)
            continue;
        const std::optional<model::PortIndex> i = port_named(ctx, pe->first);
        if (!i || *i >= before.port_states.size() || !core.ports[*i].automaton)
            continue;
        const model::InterfaceLts& a = *core.ports[*i].automaton;
        const Emission em{hop, h, *pe, a, before.port_states[*i], core.intern(pe->second)};
        const auto& spont = a.checked_state(em.pre).spontaneous;
        for (const model::SpontaneousTransition& t : spont) {
            if (std::find(t.emitted.begin(), t.emitted.end(), em.o) == t.emitted.end() ||
                !hold_test_applies(run, em, t, spont))
                continue;
            const std::optional<HeldValues> held = held_values_differ(em, t);
            if (!held)
                continue;
            if (ch_debug)
                write_ch_lines(run, em, t, *held, ch_debug);
            return render_failure_from_str(kPerEmit);
        }
    }
    return std::nullopt;
}

std::optional<std::string> noncompliance_reply(const model::ModelContext& ctx,
                                               const walk::WalkOutcome& step,
                                               const model::StateRecord& pre) {
    if (step.marker != lts::text::non_compliance || step.hops.empty() ||
        !step.hops.back().kind.is_observable())
        return std::nullopt;
    const model::ModelCore& core = ctx.model();
    auto last = split_label(ctx, step.hops.back().label);
    if (!last)
        return std::nullopt;
    const std::optional<model::PortIndex> l = port_named(ctx, last->first);
    if (!l)
        return std::nullopt;
    const model::ModelPort& port = core.ports[*l];
    if (port.direction == frontend::syntax::PortDirection::Requires)
        return std::nullopt;
    if (std::any_of(port.events.begin(), port.events.end(),
                    [&](const frontend::syntax::Event& e) { return e.name == last->second; }))
        return std::nullopt;
    model::ModelContext before = ctx;
    model::restore_model_state(before, pre.view());
    if (*l >= before.port_states.size())
        return std::nullopt;
    auto first = split_label(ctx, step.hops.front().label);
    if (!first || !port.automaton)
        return std::nullopt;
    std::vector<std::string> replies;
    for (const model::IfaceTransition& t : model::iface_transitions_on_event(
             *port.automaton, before.port_states[*l], core.intern(first->second)))
        replies.push_back(model::value_text(*core.pool, t.reply));
    std::sort(replies.begin(), replies.end());
    replies.erase(std::unique(replies.begin(), replies.end()), replies.end());
    if (replies.size() == 1 && replies.front() != last->second)
        return replies.front();
    return std::nullopt;
}

bool check_noncompliance_reachable(const load::LoadedModel& model, const model::ModelContext& ctx) {
    if (ctx.model().is_interface)
        return true;
    model::ModelContext copy = ctx;
    copy.skip_reachability_trial = false;
    copy.verdict_mode = model::VerdictMode::Strict;
    search::GenerateOptions options;
    lib::Result<search::SearchLts> generated = search::select_lts_generator(model, copy, options);
    // Unknown counts as reachable, also when the model stops the generation: the replay itself
    // reports the stop only where the trail leads it there.
    if (!generated)
        return true;
    return std::any_of(
        generated->transitions.begin(), generated->transitions.end(), [](const lts::Transition& t) {
            return lts::label_text(t.label).find("non-compliance") != std::string_view::npos;
        });
}

} // namespace corvane::replay::engine::detail
