/*
 * Compares walk records, looks up node states and answers questions about handlers and labels from
 * the model. The functions change none of their arguments and share no state, so they can be
 * called in whatever order a walk needs. Outcome comparison builds on step comparison, while the
 * handler query scans the arms that `model_handlers` returns. Label questions are settled by the
 * shared label functions, with the model context deciding what a port name means.
 */
#include "replay/walk/walk_records.h"

#include "lib/debug_text.h"
#include "lib/failure.h"
#include "lib/overloaded.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "replay/display_lookups.h"
#include "replay/labels.h"

#include <algorithm>

namespace corvane::replay::walk {

// The `silent` flag is not printed: a silent arrival and an ordinary one both read "QueueIn",
// although `steps_alike` tells them apart.
std::string step_kind_debug(const StepKind& kind) {
    return std::visit(lib::overloaded{
                          [](const StepKind::Observable&) { return std::string("Observable"); },
                          [](const StepKind::QueueIn&) { return std::string("QueueIn"); },
                          [](const StepKind::Flush&) { return std::string("Flush"); },
                          [](const StepKind::QueueDispatch& d) {
                              return "QueueDispatch { port: " + lib::debug_quoted(d.port) +
                                     ", event: " + lib::debug_quoted(d.event) + " }";
                          },
                      },
                      kind.v);
}

bool steps_alike(const WalkStep& a, const WalkStep& b) {
    return a.label == b.label && a.kind == b.kind;
}

bool steps_equal(const WalkStep& a, const WalkStep& b) {
    return steps_alike(a, b) && a.state == b.state;
}

bool is_match_marker(const std::optional<std::string>& marker) {
    return marker && lts::is_match_marker(*marker);
}

// The hop counts must match before the loop, which indexes both lists by the length of `a`. The
// stop node, the failure and the raced walks are not compared, so walks that end at different
// nodes can still be identical.
bool outcomes_identical(const WalkOutcome& a, const WalkOutcome& b) {
    if (a.consumed != b.consumed || a.sp_open != b.sp_open || a.eligible != b.eligible ||
        a.marker != b.marker || a.state != b.state || a.hops.size() != b.hops.size())
        return false;
    for (std::size_t i = 0; i < a.hops.size(); ++i)
        if (!steps_equal(a.hops[i], b.hops[i]))
            return false;
    return true;
}

// The result refers into one of the maps or to `current` itself, so it lasts no longer than its
// source. A caller that passes its own state as `current` must copy the result before overwriting
// that state.
const model::StateRecord& node_snapshot(const ExploredGraph& graph, const NodeStates& overrides,
                                        NodeId node, const model::StateRecord& current) {
    if (auto it = overrides.find(node); it != overrides.end())
        return it->second;
    if (auto it = graph.snapshots.find(node); it != graph.snapshots.end())
        return it->second;
    return current;
}

std::span<const model::HandlerArm> model_handlers(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    CRV_ASSERT(!core.slots.empty(), "the model has no component instance");
    return core.slots.front().arms;
}

// Guards are not evaluated: an arm counts even if its guard would be false at run time, and one
// calling arm among several on the trigger is enough.
bool handler_calls_event(const model::ModelContext& ctx, const PortEvent& trigger,
                         std::string_view call_port, std::string_view call_event) {
    for (const model::HandlerArm& arm : model_handlers(ctx)) {
        if (arm.port != trigger.port || arm.event != trigger.event)
            continue;
        // Name segments hold no dots: the joined name is "port.event" only for those two.
        if (call_port.find('.') != std::string_view::npos ||
            call_event.find('.') != std::string_view::npos)
            return false;
        // Joining loses the boundary between the parts: "a.b" with "c" and "a" with "b.c" would
        // both give "a.b.c". The dot test above has to come first.
        const std::string called = std::string(call_port) + "." + std::string(call_event);
        if (arm.sites.any_named([&](const model::StmtSite& s) { return s.joined == called; }))
            return true;
    }
    return false;
}

// The walker's choice at the end of a trace tests for -1 to recognise a reply. The kinds that give
// 0 are listed instead of using a default, so a compiler that checks enum switches can point out a
// new one.
int requires_event_direction(const model::ModelContext& ctx, std::string_view label) {
    switch (label_hop_kind(ctx, label)) {
    case HopKind::RequiresCallOut:
        return 1;
    case HopKind::RequiresReturn:
        return -1;
    case HopKind::RequiresOut:
    case HopKind::ProvidesIn:
    case HopKind::ProvidesReply:
    case HopKind::ProvidesOut:
    case HopKind::Other:
        break;
    }
    return 0;
}

std::vector<std::string> trace_labels_resolved(const model::ModelContext& ctx,
                                               std::span<const WalkStep> hops,
                                               std::string_view port) {
    // One row per hop, in hop order; hops that are not observable stay in, flagged false, and are
    // not dropped here.
    std::vector<TraceRow> rows;
    rows.reserve(hops.size());
    for (const WalkStep& h : hops)
        rows.push_back(TraceRow{h.label, h.kind.is_observable()});
    return queue_row_out_events(rows, ctx, port, ctx);
}

// Only the port has to match, not the event. For out events p.a, q.b, p.c on provides ports, hop 0
// gives true because of p.c, while hops 1 and 2 give false.
bool provides_out_port_ahead(const model::ModelContext& ctx, std::span<const WalkStep> hops,
                             std::size_t i) {
    CRV_ASSERT(i < hops.size(), "hop {} beyond {} hops", i, hops.size());
    const WalkStep& hop = hops[i];
    if (!hop.kind.is_observable() || !label_is_provides_out(ctx, hop.label))
        return false;
    auto parts = split_label(ctx, hop.label);
    if (!parts)
        return false;
    for (std::size_t j = i + 1; j < hops.size(); ++j) {
        if (!hops[j].kind.is_observable() || !label_is_provides_out(ctx, hops[j].label))
            continue;
        auto later = split_label(ctx, hops[j].label);
        if (later && later->first == parts->first)
            return true;
    }
    return false;
}

// Systems and interfaces give false even with an external port; the walker asks this before it
// decodes two states to look for an arrival.
bool shows_silent_arrivals(const model::ModelCore& core) {
    return !core.is_system && !core.is_interface &&
           std::any_of(core.ports.begin(), core.ports.end(),
                       [](const model::ModelPort& p) { return p.external; });
}

} // namespace corvane::replay::walk
