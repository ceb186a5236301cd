#include "replay/engine/detail/queue_traffic.h"

#include "lib/debug_text.h"
#include "lib/failure.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/labels.h"
#include "replay/visible_state.h"

#include <algorithm>

namespace corvane::replay::detail {

namespace {

const model::ModelPort* queue_port_named(const model::ModelContext& ctx, std::string_view name) {
    const auto& index = ctx.model().port_index;
    const auto it = index.find(name);
    return it == index.end() ? nullptr : &ctx.model().ports.at(it->second);
}

// The port's automaton can emit `event` spontaneously from some state.
bool emits_spontaneously(const model::ModelContext& ctx, const model::ModelPort& port,
                         std::string_view event) {
    const model::TextId id = ctx.model().intern(event);
    for (const model::IfaceState& s : port.automaton->states)
        for (const model::SpontaneousTransition& t : s.spontaneous)
            if (std::find(t.emitted.begin(), t.emitted.end(), id) != t.emitted.end())
                return true;
    return false;
}

bool step_break_mark(const model::ModelContext& ctx, const WalkOutcome& walk, std::size_t i,
                     const QueueDisplayOptions& options) {
    const WalkStep& hop = walk.hops[i];
    auto parts = requires_out_label_parts(ctx, hop.label);
    if (!parts)
        return false;
    const model::ModelPort* port = queue_port_named(ctx, parts->first);
    if (!port || !port->external)
        return false;
    const bool last = i + 1 == walk.hops.size();
    if (!last && walk.marker &&
        std::all_of(walk.hops.begin() + static_cast<std::ptrdiff_t>(i) + 1, walk.hops.end(),
                    [](const WalkStep& h) { return h.kind.as_dispatch() != nullptr; }))
        return true;
    if (port->automaton && !emits_spontaneously(ctx, *port, parts->second))
        return true;
    return std::any_of(options.break_events.begin(), options.break_events.end(),
                       [&](const PortEvent& b) {
                           return b.port == parts->first && b.event == parts->second;
                       });
}

void write_pending(std::string& out, const std::vector<std::pair<std::string, std::string>>& q) {
    out += '[';
    for (std::size_t k = 0; k < q.size(); ++k) {
        out += k ? ", (" : "(";
        lib::append_debug_quoted(out, q[k].first);
        out += ", ";
        lib::append_debug_quoted(out, q[k].second);
        out += ')';
    }
    out += ']';
}

void print_or_fail(std::FILE* out, const std::string& line) {
    if (std::fputs(line.c_str(), out) == EOF)
        lib::internal_error("failed printing to stderr: {}", std::strerror(errno));
}

} // namespace

std::variant<QueueTraffic, RenderFailure>
render_queue_traffic(model::ModelContext& ctx, const WalkOutcome& walk,
                     const exec::StepRecorder& checkpoints, const model::StateRecord& start,
                     const QueueDisplayOptions& options, bool check_queue_order,
                     std::FILE* q_debug) {
    (void)checkpoints;
    (void)start;
    const std::size_t n = walk.hops.size();
    QueueTraffic out;
    out.step_breaks.assign(n, false);
    const bool has_queue_nodes =
        check_queue_order && std::any_of(walk.hops.begin(), walk.hops.end(), [](const WalkStep& h) {
            return !h.kind.is_observable();
        });
    std::vector<std::pair<std::string, std::string>> pending;
    for (std::size_t i = 0; i < n; ++i) {
        const WalkStep& hop = walk.hops[i];
        if (check_queue_order) {
            if (hop.kind.is_queue_in()) {
                if (auto parts = requires_out_label_parts(ctx, hop.label))
                    pending.push_back(std::move(*parts));
            } else if (const StepKind::QueueDispatch* d = hop.kind.as_dispatch()) {
                if (pending.empty() || pending.front().first != d->port ||
                    pending.front().second != d->event) {
                    if (q_debug) {
                        std::string line = "[q] dispatch " + d->port + "." + d->event + " but pending=";
                        write_pending(line, pending);
                        line += " (hop " + std::to_string(i) + " of " + std::to_string(n) + ")\n";
                        for (std::size_t k = 0; k < n; ++k)
                            line += "[q]   hop" + std::to_string(k) + " " +
                                    step_kind_debug(walk.hops[k].kind) + " " + walk.hops[k].label +
                                    "\n";
                        print_or_fail(q_debug, line);
                    }
                    return render_failure_from_str(
                        "queue dispatch order mismatch (multi-event / interleaved queue)");
                }
                pending.erase(pending.begin());
            }
        }
        // The state after the hop as the walker stored it.
        model::restore_model_state(ctx, (i + 1 == n ? walk.state : hop.state).view());
        const bool mark = check_queue_order && hop.kind.is_queue_in() &&
                          step_break_mark(ctx, walk, i, options);
        out.step_breaks[i] = mark;
        if (has_queue_nodes) {
            const std::size_t l = pending.size();
            std::size_t shown = l;
            if (hop.kind.is_queue_in()) {
                auto parts = requires_out_label_parts(ctx, hop.label);
                const model::ModelPort* port = parts ? queue_port_named(ctx, parts->first) : nullptr;
                if (!mark && !(port && port->external))
                    shown = l == 0 ? 0 : l - 1;
            } else if (label_is_provides_out(ctx, hop.label)) {
                shown = 0;
            }
            set_slot_name_pairs(ctx, std::span(pending).first(shown));
        }
        out.visible_states.push_back(visible_state(ctx));
    }
    out.queue_pending = !pending.empty();
    return out;
}

} // namespace corvane::replay::detail
