/*
 * Answers small questions for the walker from an edge index, the model and trace labels, and keeps
 * nothing between calls. The questions about what lies ahead share one depth-first template, which
 * follows pass-through edges and hands plain edges to the caller's predicate; the deadlock test
 * instead looks at a node's own edges and the self-loops of their targets. Where a label has to be
 * split into port and event, one that does not split is no match. The batch check gathers out
 * events from the trace and compares them with what the port's interface automaton can send from
 * its current state.
 */
#include "replay/walk/edge_tests.h"

#include "lts/label_lists.h"
#include "model/core.h"
#include "model/iface_lts.h"
#include "replay/labels.h"
#include "replay/walk/walk_records.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace corvane::replay::walk {

namespace {

// The provides port of that name, or null.
const model::ModelPort* provides_port(const model::ModelContext& ctx, std::string_view name,
                                      model::PortIndex& index) {
    const model::ModelCore& core = ctx.model();
    auto it = core.port_index.find(name);
    // An unknown name, an index past the port list and a port of another direction all give null
    // and leave `index` as it was, so callers test the pointer before they use the index.
    if (it == core.port_index.end() || it->second >= core.ports.size())
        return nullptr;
    const model::ModelPort& port = core.ports[it->second];
    if (port.direction != frontend::syntax::PortDirection::Provides)
        return nullptr;
    index = it->second;
    return &port;
}

bool declares_out_event(const model::ModelPort& port, std::string_view name) {
    return std::any_of(
        port.events.begin(), port.events.end(), [&](const frontend::syntax::Event& e) {
            return e.direction == frontend::syntax::EventDirection::Out && e.name == name;
        });
}

// The bounded search: true as soon as `test` holds for a plain edge met on the way; it does not
// pass through `avoid`.
template <class Test>
bool bounded_search(const EdgeIndex& index, NodeId start, Test&& test,
                    std::optional<NodeId> avoid = std::nullopt) {
    std::vector<NodeId> stack{start};
    std::vector<NodeId> visited;
    // Marking `avoid` as visited beforehand keeps it from being expanded and costs no budget; a
    // plain edge leading into it is still tested. When it is the start itself the mark is left
    // out, since the search would otherwise end before its first edge.
    if (avoid && *avoid != start)
        visited.push_back(*avoid);
    std::size_t budget = bounded_search_nodes;
    while (!stack.empty()) {
        const NodeId node = stack.back();
        stack.pop_back();
        // A node is marked when popped, not when pushed, so it can lie on the stack several times.
        // The budget counts expansions: after 64 of them the rest of the stack is drained
        // unexamined, so a false result can also mean that the search ran out.
        if (budget == 0 || std::find(visited.begin(), visited.end(), node) != visited.end())
            continue;
        visited.push_back(node);
        --budget;
        for (const std::uint32_t e : index.out(node)) {
            // A plain edge that fails the test is not followed, so the search sees only the first
            // observable steps ahead.
            if (!index.facts(e).plain)
                stack.push_back(index.edge(e).target);
            else if (test(e))
                return true;
        }
    }
    return false;
}

} // namespace

bool deadlocked_node(const EdgeIndex& index, NodeId node) {
    // One matching self-loop is enough to make a node such an end, whatever other edges leave it.
    const auto illegal_end = [&](NodeId n) {
        const auto out = index.out(n);
        return std::any_of(out.begin(), out.end(), [&](std::uint32_t e) {
            return index.edge(e).target == n &&
                   lts::in_label_list(lts::LabelList::IllegalLoop, index.text(e));
        });
    };
    for (const std::uint32_t e : index.out(node)) {
        const std::string_view label = index.text(e);
        // This comes before the skips below, because an error edge that leads into an illegal end
        // would otherwise be passed over.
        if (lts::in_label_list(lts::LabelList::DeadlockError, label))
            return false; // the state's own verdict, not a deadlock
        if (index.facts(e).cls == lts::LabelClass::Optional || illegal_end(index.edge(e).target) ||
            (index.edge(e).target == node &&
             lts::in_label_list(lts::LabelList::IllegalSelfLoop, label)))
            continue;
        return false;
    }
    // A node without outgoing edges also gets here and counts as deadlocked.
    return true;
}

bool reaches_plain_edge(const EdgeIndex& index, NodeId start, lts::LabelId label,
                        std::optional<NodeId> avoid) {
    // The wanted label gets the same text-based reading as the index's plain ids, so comparing ids
    // amounts to comparing texts.
    const lts::LabelId want = lts::plain_label(label);
    return bounded_search(
        index, start, [&](std::uint32_t e) { return index.plain_id(e) == want; }, avoid);
}

bool handler_call_reachable(const model::ModelContext& ctx, const EdgeIndex& index,
                            std::span<const std::uint32_t> candidates, const PortEvent& trigger) {
    if (candidates.empty())
        return false;
    // Only the first candidate is used, and the search starts behind it, at its target. A label
    // that does not split fails the test without ending the search.
    return bounded_search(index, index.edge(candidates.front()).target, [&](std::uint32_t e) {
        auto parts = split_label(ctx, index.text(e));
        return parts && handler_calls_event(ctx, trigger, parts->first, parts->second);
    });
}

bool stmt_acts_on_name(const model::StmtSites& body, std::string_view name) {
    return body.any_named([&](const model::StmtSite& s) { return s.last == name; });
}

bool label_is_requires_out(const model::ModelContext& ctx, std::string_view label) {
    return label_hop_kind(ctx, label) == HopKind::RequiresOut;
}

bool label_not_provides_in(const model::ModelContext& ctx, std::string_view label) {
    return label_is_provides_reply_or_out(ctx, label);
}

bool label_port_in_port_set(const model::ModelContext& ctx, std::string_view label) {
    auto parts = split_label(ctx, label);
    if (!parts)
        return false;
    const auto& set = ctx.foreign_bound_ports;
    return std::find(set.begin(), set.end(), parts->first) != set.end();
}

int provides_out_batch_check(std::span<const std::string> trace, std::size_t current,
                             const model::ModelContext& ctx, const model::StateRecord& state) {
    std::string_view batch_port;
    std::vector<std::string_view> batch;
    // Entries that do not split, or are no declared out event of a provides port, are passed over
    // without ending the batch: out events a and b of port p with a requires call between them
    // still give {a, b}.
    for (std::size_t i = current + 1; i < trace.size(); ++i) {
        const std::string& entry = trace[i];
        // A call from the environment on a provides port opens another step: its out events are
        // no part of this one's batch.
        if (entry.ends_with(lts::text::flush_suffix) ||
            label_hop_kind(ctx, entry) == HopKind::ProvidesIn)
            break;
        auto parts = split_label(ctx, entry);
        if (!parts)
            continue;
        model::PortIndex index = 0;
        const model::ModelPort* port = provides_port(ctx, parts->first, index);
        if (!port || !declares_out_event(*port, parts->second))
            continue;
        if (batch.empty())
            batch_port = parts->first;
        else if (parts->first != batch_port)
            return 0;
        batch.push_back(parts->second);
    }
    if (batch.empty())
        return 2;
    if (batch.size() == 1)
        return 0;
    model::PortIndex index = 0;
    const model::ModelPort* port = provides_port(ctx, batch_port, index);
    if (!port || index >= state.words.size() || !port->automaton)
        return 2;
    const model::InterfaceLts& lts = *port->automaton;
    // The port's index also selects its word in the state record, which is the number of its
    // interface state; it is range-checked before the automaton is asked for that state.
    const std::uint32_t at = state.words[index];
    if (at >= lts.state_count())
        return 2;
    const model::ModelCore& core = ctx.model();
    auto sends_batch = [&](const std::vector<model::TextId>& outs) {
        // The lengths must agree, so {a, b} does not match a transition that sends a, b, c. Order
        // counts as well: one that sends b, a fails at k = 0.
        if (outs.size() != batch.size())
            return false;
        for (std::size_t k = 0; k < outs.size(); ++k)
            if (core.text(outs[k]) != batch[k])
                return false;
        return true;
    };
    // The event that triggers a transition is not compared; any transition from this state with
    // fitting out events will do.
    for (const model::IfaceTransition& t : lts.checked_state(at).transitions)
        if (sends_batch(t.out_events))
            return 1;
    return 0;
}

std::string match_flush_marker(std::string_view consumed) {
    std::string out(lts::text::match_flush_prefix);
    out += consumed;
    return out;
}

} // namespace corvane::replay::walk
