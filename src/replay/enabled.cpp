/*
 * Works out from a context's present values which labels it can take next. A provides event needs
 * an interface arm that accepts it and a handler that is not merely illegal; a requires event
 * needs an enabled modal arm that emits it and such a handler. In a system the handler is sought
 * in the instance bound to the outer port. Queued events, and for an interface its enabled modal
 * events, are then added without a handler check, and the result is sorted. The context passed in
 * is left unchanged: effects of a modal arm are tried on copies.
 */
#include "replay/enabled.h"

#include "lib/failure.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "model/eval.h"
#include "model/walkers.h"
#include "replay/detail/lookup.h"

#include <algorithm>

namespace corvane::replay {

namespace {

using frontend::syntax::EventDirection;
using frontend::syntax::PortDirection;

// The statement at site `at` is an `illegal`, or a block made only of them.
bool is_illegal_statement(const model::StmtSites& body, std::uint32_t at) {
    // Sites form a flat list in which `end` is the index just past a statement and all it
    // contains. Stepping by `end` thus visits direct children only: a block at 0 with `end` 3 and
    // simple statements inside checks 1 and 2. A block with no statements also gives true.
    const model::StmtSite& s = body.sites[at];
    if (s.is_illegal())
        return true;
    if (s.kind != frontend::syntax::StmtKind::Compound)
        return false;
    for (std::uint32_t i = at + 1; i < s.end; i = body.sites[i].end)
        if (!is_illegal_statement(body, i))
            return false;
    return true;
}

bool holds_legal_statement(const model::StmtSites& body) {
    return !body_only_illegal(body);
}

using detail::VarView;

// The port's interface accepts the in event over `vars`.
bool interface_offers(const model::ModelPort& port, std::string_view event, VarView vars) {
    // A port without arms restricts nothing, so the handler alone decides.
    if (port.arms.empty())
        return true;
    return std::any_of(port.arms.begin(), port.arms.end(), [&](const model::PortArm& arm) {
        return arm.event == event && detail::port_arm_enabled_over(arm, vars.names, vars.values) &&
               holds_legal_statement(arm.sites);
    });
}

// The instance and port name a handler of port `port` is looked for in.
std::pair<model::SlotIndex, std::string> handler_target(const model::ModelContext& ctx,
                                                        const std::string& port) {
    // For a system the outer name is translated to an instance and that instance's port. In other
    // models, or when no binding leads to an instance, slot 0 and the name itself are used.
    if (ctx.model().is_system)
        if (auto target = system_port_target(ctx, port))
            return *target;
    return {0, port};
}

// The first out event an enabled modal arm of a requires port emits, with the port's values
// after that arm.
struct ModalRecord {
    model::TextId event = model::kNoText;
    std::vector<model::ModelValue> values;
};

// Each enabled modal arm with a reachable call gives one record, in arm order; two arms may give
// the same event with different values.
std::vector<ModalRecord> modal_records(const model::ModelContext& ctx, model::PortIndex p) {
    const model::ModelPort& port = ctx.model().ports[p];
    std::vector<ModalRecord> records;
    std::vector<model::TextId> calls;
    for (const model::PortArm& arm : port.arms) {
        if (!lts::is_modal_event(arm.event) || !detail::port_arm_enabled(ctx, p, arm))
            continue;
        // The list is reused between arms, and the first call must come from this arm.
        calls.clear();
        model::collect_reachable_calls(port.program, arm.body_list, port.var_names,
                                       ctx.port_vars(p), calls);
        if (calls.empty())
            continue;
        // The assignments run on this copy, so the port keeps its values from before the arm.
        auto vars = ctx.port_vars(p);
        ModalRecord record{calls.front(), {vars.begin(), vars.end()}};
        model::apply_assignments(port.program, arm.body_list, port.var_names, record.values, true);
        records.push_back(std::move(record));
    }
    return records;
}

void add_provides_labels(const model::ModelContext& ctx, const frontend::syntax::Port& decl,
                         detail::FoundPort found, std::vector<std::string>& out) {
    const model::ModelCore& core = ctx.model();
    // Without an instance there are no handlers to search.
    if (core.slots.empty())
        return;
    const VarView vars = detail::port_scope(ctx, found.index);
    const auto [slot, port] = handler_target(ctx, decl.name);
    for (const frontend::syntax::Event& e : found.port->events) {
        if (e.direction != EventDirection::In || !interface_offers(*found.port, e.name, vars))
            continue;
        // The slot is tested first because the handler search asserts on one out of range. An
        // interface gives the bare event name, a component "port.event".
        if (slot < core.slots.size() && has_legal_handler(ctx, slot, port, e.name))
            out.push_back(core.is_interface ? e.name : decl.name + "." + e.name);
    }
}

void add_requires_labels(const model::ModelContext& ctx, const frontend::syntax::Port& decl,
                         detail::FoundPort found, std::vector<std::string>& out) {
    const model::ModelCore& core = ctx.model();
    const std::vector<ModalRecord> records = modal_records(ctx, found.index);
    auto [slot, port] = handler_target(ctx, decl.name);
    for (const frontend::syntax::Event& e : found.port->events) {
        if (e.direction != EventDirection::Out)
            continue;
        const model::TextId event = core.pool->find(e.name).value_or(model::kNoText);
        // The first record for the event decides, and its values are the ones the handler is
        // judged by.
        auto record = std::find_if(records.begin(), records.end(),
                                   [&](const ModalRecord& r) { return r.event == event; });
        if (record == records.end() || slot >= core.slots.size())
            continue;
        bool legal = false;
        // A system's handler is judged in the present context; the record only shows that the port
        // can emit the event.
        if (core.is_system) {
            legal = has_legal_handler(ctx, slot, port, e.name);
        } else {
            // The handler is judged in the state after the modal arm.
            model::ModelContext after = ctx;
            std::copy(record->values.begin(), record->values.end(),
                      after.port_vars(found.index).begin());
            legal = has_legal_handler(after, slot, port, e.name);
        }
        if (legal)
            out.push_back(decl.name + "." + e.name);
    }
}

} // namespace

// An empty body gives true, and so does not count as holding a legal statement. An `if` at the top
// level makes the result false even if its branches are illegal, since only blocks are looked
// into.
bool body_only_illegal(const model::StmtSites& body) {
    for (std::uint32_t at = 0; at < body.sites.size(); at = body.sites[at].end)
        if (!is_illegal_statement(body, at))
            return false;
    return true;
}

// The slot must exist. Port and event are compared before the guard, so guards of unrelated
// handlers are not evaluated. One suitable arm is enough, even if others for the same event are
// illegal.
bool has_legal_handler(const model::ModelContext& ctx, model::SlotIndex slot,
                       std::string_view port, std::string_view event) {
    const model::ModelCore& core = ctx.model();
    CRV_ASSERT(slot < core.slots.size(), "instance {} beyond {} instances", slot,
               core.slots.size());
    for (const model::HandlerArm& arm : core.slots[slot].arms)
        if (arm.port == port && arm.event == event && detail::handler_guard_holds(ctx, slot, arm) &&
            holds_legal_statement(arm.sites))
            return true;
    return false;
}

// The last segment is the port and the rest names the instance, so fewer than two segments cannot
// match. The segments "a", "b", "p" match an instance at "a", "b" and give its slot with "p".
std::optional<std::pair<model::SlotIndex, std::string>>
instance_by_binding_path(const model::ModelContext& ctx, std::span<const std::string> segments) {
    if (segments.size() < 2)
        return std::nullopt;
    const std::span<const std::string> wanted = segments.first(segments.size() - 1);
    const auto& slots = ctx.model().slots;
    for (std::size_t s = 0; s < slots.size(); ++s) {
        // A leading "sut" on the instance path is dropped, because the binding is compared without
        // it.
        std::span<const std::string> path = slots[s].path;
        if (!path.empty() && path.front() == "sut")
            path = path.subspan(1);
        if (std::equal(path.begin(), path.end(), wanted.begin(), wanted.end()))
            return std::pair{static_cast<model::SlotIndex>(s), segments.back()};
    }
    return std::nullopt;
}

std::optional<std::pair<model::SlotIndex, std::string>>
system_port_target(const model::ModelContext& ctx, std::string_view outer_port) {
    const model::ModelCore& core = ctx.model();
    if (!core.is_system)
        return std::nullopt;
    const model::PathTable& paths = core.paths;
    for (const model::PortBinding& b : core.bindings) {
        // Either side of a binding may be the outer one, so both directions are tried. The outer
        // side has one segment and the inner more: p bound to a.q leads to port q of instance a.
        // If no instance fits, the search goes on.
        for (auto [outer, inner] : {std::pair{b.left, b.right}, std::pair{b.right, b.left}}) {
            if (paths.size(outer) == 1 && paths.last(outer) == outer_port && paths.size(inner) > 1)
                if (auto target = instance_by_binding_path(ctx, paths.segments(inner)))
                    return target;
        }
    }
    return std::nullopt;
}

std::vector<std::string> enabled_labels(const model::ModelContext& ctx, bool include_provides_in) {
    const model::ModelCore& core = ctx.model();
    std::vector<std::string> out;
    for (const frontend::syntax::Port& decl : core.model_decl.ports) {
        detail::FoundPort found = detail::find_port(ctx, decl.name);
        if (!found)
            continue;
        if (decl.direction == PortDirection::Provides) {
            if (include_provides_in)
                add_provides_labels(ctx, decl, found, out);
        } else {
            add_requires_labels(ctx, decl, found, out);
        }
    }
    // A queued event was already sent, so it is listed whatever the ports allow now and whatever
    // `include_provides_in` says. The same event may wait several times but is listed once.
    for (const model::PortQueue& queue : ctx.queues)
        for (const model::QueueEntry& entry : queue.entries) {
            std::string label = std::string(core.text(queue.port_name)) + "." +
                                std::string(core.text(entry.event));
            if (std::find(out.begin(), out.end(), label) == out.end())
                out.push_back(std::move(label));
        }
    // These are the names of the modal events themselves, not of the events their arms emit.
    if (core.is_interface)
        if (detail::FoundPort client = detail::find_port(ctx, core.default_port_name)) {
            const VarView vars = detail::port_scope(ctx, client.index);
            for (const model::PortArm& arm : client.port->arms)
                if (lts::is_modal_event(arm.event) &&
                    detail::port_arm_enabled_over(arm, vars.names, vars.values) &&
                    std::find(out.begin(), out.end(), arm.event) == out.end())
                    out.push_back(arm.event);
        }
    // Sorting makes the result independent of the order of ports, queues and arms.
    std::stable_sort(out.begin(), out.end());
    return out;
}

// This tests the declaration and not the present state, so a known event need not be enabled. In
// an interface a label without a dot belongs to the default port; otherwise the first dot splits
// it, so "p.a.b" asks port p for "a.b".
bool label_is_known_event(const model::ModelContext& ctx, std::string_view label) {
    const model::ModelCore& core = ctx.model();
    std::string_view port_name;
    std::string_view event;
    const std::size_t dot = label.find('.');
    if (core.is_interface && dot == std::string_view::npos) {
        port_name = core.default_port_name;
        event = label;
    } else if (dot == std::string_view::npos) {
        return false;
    } else {
        port_name = label.substr(0, dot);
        event = label.substr(dot + 1);
    }
    detail::FoundPort found = detail::find_port(ctx, port_name);
    if (!found || found.port->direction == PortDirection::Requires)
        return false;
    return detail::port_has_event(*found.port, event, EventDirection::In);
}

// Collects what the enabled modal arms can emit, with all reachable calls of an arm and not just
// its first. Names appear once, in the order they are met and unsorted; a model that is no
// interface gives none.
std::vector<std::string> enabled_modal_triggers(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    std::vector<std::string> out;
    if (!core.is_interface)
        return out;
    detail::FoundPort client = detail::find_port(ctx, core.default_port_name);
    if (!client)
        return out;
    const VarView vars = detail::port_scope(ctx, client.index);
    std::vector<model::TextId> calls;
    for (const model::PortArm& arm : client.port->arms) {
        if (!lts::is_modal_event(arm.event) ||
            !detail::port_arm_enabled_over(arm, vars.names, vars.values))
            continue;
        calls.clear();
        model::collect_reachable_calls(client.port->program, arm.body_list, vars.names,
                                       vars.values, calls);
        for (model::TextId call : calls) {
            std::string name(core.text(call));
            if (std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(std::move(name));
        }
    }
    return out;
}

} // namespace corvane::replay
