/*
 * Lookups that tie dotted trace labels, leaf ports and recorded port states together for the
 * cascade replay. One port index serves both a model's port list and the words of a state record,
 * which is why a name is first turned into an index and then used on either. Expected misses come
 * back as nullopt, null or a fallback key, while a bad index or a leaf without a context goes to
 * internal_error. Working out a port's move and storing it are separate steps:
 * port_state_after_event only computes the new node, and the caller writes it with
 * set_record_port_state.
 */
#include "replay/cascade/detail/cascade_helpers.h"

#include "lib/failure.h"
#include "lts/label_rows.h"
#include "replay/divergence.h"
#include "replay/labels.h"

#include <limits>

namespace corvane::replay::cascade::detail {

namespace {

const model::ModelPort& checked_port(const model::ModelContext& ctx, model::PortIndex port) {
    if (port >= ctx.model().ports.size())
        lib::internal_error(
            fmt::format("port index {} out of range ({} ports)", port, ctx.model().ports.size()));
    return ctx.model().ports[port];
}

std::optional<model::PortIndex> port_named(const model::ModelContext& ctx, std::string_view name) {
    const auto& index = ctx.model().port_index;
    auto it = index.find(std::string(name));
    return it == index.end() ? std::nullopt : std::optional(it->second);
}

std::optional<frontend::syntax::SrcLoc> first_call_loc(const model::StmtSites& body,
                                                       std::string_view event) {
    std::int64_t count = 1;
    return body.nth_call(event, count);
}

} // namespace

// Reads the reply from node 0 of the port's automaton, whatever node the port is in now, and takes
// the first transition if the event has several. Nullopt means there is no automaton or that node
// 0 does not take the event.
std::optional<std::string> port_event_reply_text(const model::ModelContext& ctx,
                                                 std::string_view event, model::PortIndex port) {
    const model::ModelPort& p = checked_port(ctx, port);
    // Node 0 is looked up next, so an automaton without states has to leave here.
    if (!p.automaton || p.automaton->state_count() == 0)
        return std::nullopt;
    auto transitions =
        model::iface_transitions_on_event(*p.automaton, 0, ctx.model().intern(event));
    if (transitions.empty())
        return std::nullopt;
    const model::ModelValue& reply = transitions.front().reply;
    if (reply.is_void())
        return std::string(lts::text::reply);
    return model::value_text(*ctx.model().pool, reply);
}

RenderFailure no_port_failure() {
    return render_failure_from_str("multi-leaf: trace event has no port");
}

// Resolves in two steps: outer port to (leaf, inner port), then inner port to its index in that
// leaf's model. The pointer refers into the leaf's model and must not outlive it.
const model::ModelPort*
bound_leaf_port(const std::map<std::string, model::ModelContext>& leaf_contexts,
                const OuterPortMap& outer_ports, const std::string& port) {
    const auto bound = outer_ports.find(port);
    if (bound == outer_ports.end())
        return nullptr;
    const auto leaf = leaf_contexts.find(bound->second.first);
    if (leaf == leaf_contexts.end())
        return nullptr;
    const model::ModelCore& core = leaf->second.model();
    const auto inner = core.port_index.find(bound->second.second);
    return inner == core.port_index.end() ? nullptr : &core.ports[inner->second];
}

std::string last_two_segments(std::string_view label) {
    const auto last = label.rfind('.');
    // A dot at position 0 must stop here: last - 1 would wrap round and search the whole label
    // again, turning ".ev" into "ev".
    if (last == std::string_view::npos || last == 0)
        return std::string(label);
    const auto before = label.rfind('.', last - 1);
    if (before == std::string_view::npos)
        return std::string(label);
    // "sut.a.p.ev" gives "p.ev".
    return std::string(label.substr(before + 1));
}

std::string port_interface_name(const model::ModelContext& ctx, model::PortIndex port) {
    return checked_port(ctx, port).interface_name;
}

bool port_has_out_event(std::string_view event, std::span<const frontend::syntax::Event> events) {
    for (const frontend::syntax::Event& e : events)
        if (e.name == event && e.direction == frontend::syntax::EventDirection::Out)
            return true;
    return false;
}

// Looks up everything before the last dot, so "sut.a.p.ev" is ordered by "sut.a.p". Labels with no
// dot or an unlisted port share one high key, and a stable sort leaves them in their given order.
std::pair<int, std::uint64_t> port_order_key(const PortOrder& order, std::string_view label) {
    const std::pair<int, std::uint64_t> unknown{255, std::numeric_limits<std::uint64_t>::max()};
    const auto dot = label.rfind('.');
    if (dot == std::string_view::npos)
        return unknown;
    auto it = order.find(std::string(label.substr(0, dot)));
    if (it == order.end())
        return unknown;
    return {it->second.first, it->second.second};
}

// Searches from the walk's position without moving it; the result indexes walk.hops.
std::optional<std::size_t>
next_provides_reply_step(const std::map<std::string, model::ModelContext>& leaf_contexts,
                         const std::string& leaf, std::string_view port, const LeafWalk& walk) {
    for (std::size_t i = walk.pos; i < walk.hops.size(); ++i) {
        auto ctx = leaf_contexts.find(leaf);
        if (ctx == leaf_contexts.end())
            lib::internal_error(fmt::format("no leaf context for {}", leaf));
        const std::string& label = walk.hops[i].label;
        // The length test comes first so that reading the character after the prefix stays in
        // range. Requiring a dot there keeps port "p" from matching "p2.ev".
        if (label.size() <= port.size() || label.compare(0, port.size(), port) != 0 ||
            label[port.size()] != '.')
            continue;
        if (label_hop_kind(ctx->second, label) == HopKind::ProvidesReply)
            return i;
    }
    return std::nullopt;
}

std::uint32_t record_port_state(const model::StateRecord& record, model::PortIndex port) {
    if (port >= record.words.size())
        lib::internal_error(fmt::format("port {} beyond the record", port));
    return record.words[port];
}

void set_record_port_state(model::StateRecord& record, model::PortIndex port, std::uint32_t node) {
    if (port >= record.words.size())
        lib::internal_error(fmt::format("port {} beyond the record", port));
    record.words[port] = node;
}

// Starts from the node stored in the leaf's record, not from the context's live port state, and
// changes neither.
std::optional<std::pair<model::PortIndex, std::uint32_t>>
port_state_after_event(const model::ModelContext& leaf_ctx, std::string_view port,
                       const std::map<std::string, model::StateRecord>& leaf_states,
                       const std::string& leaf, std::string_view event) {
    const auto p = port_named(leaf_ctx, port);
    if (!p)
        return std::nullopt;
    auto record = leaf_states.find(leaf);
    // The index comes from the model, so the record's length is checked separately; a mismatch
    // here is a plain miss, unlike in record_port_state.
    if (record == leaf_states.end() || *p >= leaf_ctx.model().ports.size() ||
        *p >= record->second.words.size())
        return std::nullopt;
    const model::ModelPort& mp = checked_port(leaf_ctx, *p);
    if (!mp.automaton)
        return std::nullopt;
    auto t = model::iface_transition_with_name(*mp.automaton, record->second.words[*p],
                                               leaf_ctx.model().intern(event));
    if (!t)
        return std::nullopt;
    // The event is in the queue: the port has sent it and rests past its flush, as the leaf's
    // own run moves it.
    std::uint32_t target = t->target;
    // Follows a single flush: if the event leads to node 5 and the flush of 5 leads to 6, the
    // result is 6; without a flush it stays 5.
    if (const model::IfaceTransition* flush = mp.automaton->flush(target))
        target = flush->target;
    return std::pair{*p, target};
}

// Clause order decides: the first clause with a matching call wins.
std::optional<frontend::syntax::SrcLoc>
first_call_loc_in_members(std::string_view event, std::span<const model::ClauseSites> clauses) {
    for (const model::ClauseSites& clause : clauses)
        if (auto loc = first_call_loc(clause.body, event))
            return loc;
    return std::nullopt;
}

} // namespace corvane::replay::cascade::detail
