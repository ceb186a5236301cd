/*
 * Turns a restored model state into entries of named values and queued events. `visible_state`
 * takes the provides ports, the slots and the requires ports in that order, and leaves each port
 * to `port_instance_state`. A slot's list grows in steps whose order matters: bound port variables
 * with dotted names, then its own variables and queue, then a filter that drops undeclared plain
 * names, and last the running handler's locals, which the filter must not see.
 * `format_state_value` shortens enum types, while `value_display_text` gives them in full.
 */
#include "replay/visible_state.h"

#include "lib/failure.h"
#include "model/core.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace corvane::replay {

namespace {

using frontend::syntax::Behavior;
using frontend::syntax::ComponentDecl;
using frontend::syntax::PortDirection;
using frontend::syntax::SystemBody;
using frontend::syntax::VarDecl;

bool is_system_decl(const ComponentDecl& d) {
    return std::holds_alternative<SystemBody>(d.body.kind);
}

// False for a system too, since its body holds no behaviour.
bool has_members(const ComponentDecl& d) {
    const Behavior* b = std::get_if<Behavior>(&d.body.kind);
    return b && !b->members.empty();
}

void add_declared_vars(const ComponentDecl& d, std::set<std::string, std::less<>>& names) {
    if (const Behavior* b = std::get_if<Behavior>(&d.body.kind))
        for (const frontend::syntax::BehaviorMember& m : b->members)
            if (const VarDecl* v = std::get_if<VarDecl>(&m.kind))
                names.insert(v->name);
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and empty text gives one empty piece. The
// result thus has at least one element, which `format_state_value` relies on when it takes the
// last. The pieces are views, so the text must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        out.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return out;
        start = dot + 1;
    }
}

// Writes `index` only when it returns a port, so a caller must test the pointer before using the
// number.
const model::ModelPort* port_named(const model::ModelContext& ctx, std::string_view name,
                                   model::PortIndex* index) {
    const model::ModelCore& core = ctx.model();
    if (core.port_index.empty())
        return nullptr;
    auto it = core.port_index.find(std::string(name));
    if (it == core.port_index.end())
        return nullptr;
    CRV_ASSERT(it->second < core.ports.size(), "port index {} out of range ({} ports)", it->second,
               core.ports.size());
    *index = it->second;
    return &core.ports[it->second];
}

// The interface variables of port `p`, named "{prefix}.{variable}", as display texts.
void append_port_bindings(const model::ModelContext& ctx, model::PortIndex p,
                          std::string_view prefix, std::vector<StateVar>& vars) {
    for (const model::Binding& b : ctx.interface_vars(p))
        vars.push_back(StateBinding{fmt::format("{}.{}", prefix, ctx.model().text(b.name)),
                                    value_display_text(ctx, b.value)});
}

// The interface variables of the ports a system instance's port is bound to.
void append_bound_port_vars(const model::ModelContext& ctx, const ComponentDecl& decl,
                            std::string_view instance, std::vector<StateVar>& vars) {
    const model::ModelCore& core = ctx.model();
    for (const frontend::syntax::Port& port : decl.ports) {
        if (port.injected || port.external)
            continue;
        const model::PathTable& paths = core.paths;
        for (const model::PortBinding& binding : core.bindings) {
            // An end matches when it has two segments, the instance and then the port: for
            // instance `a` and port `p` that is the path a.p.
            auto names_this = [&](model::PathId end) {
                return paths.size(end) == 2 && paths.text(paths.parent(end)) == instance &&
                       paths.last(end) == port.name;
            };
            // The port may stand on either side of the binding; `other` is the opposite end, and
            // stays empty when the binding concerns another port.
            std::optional<model::PathId> other;
            if (names_this(binding.left))
                other = binding.right;
            else if (names_this(binding.right))
                other = binding.left;
            if (!other)
                continue;
            // A single segment is looked up by name in the port index. Its variables are listed
            // under the name of the instance's port, not under that of the bound one.
            if (paths.size(*other) == 1) {
                model::PortIndex p = 0;
                if (port_named(ctx, paths.last(*other), &p))
                    append_port_bindings(ctx, p, port.name, vars);
            } else if (paths.size(*other) == 2) {
                const std::string_view other_instance = paths.text(paths.parent(*other));
                // The other end lies in a second instance. Its slot leads to its declaration, the
                // declaration to the port, and the port to the interface name; a step that finds
                // nothing leaves the binding out.
                auto slot = std::find_if(
                    core.slots.begin(), core.slots.end(), [&](const model::VariableSlot& s) {
                        return !s.path.empty() && s.path.back() == other_instance;
                    });
                if (slot == core.slots.end())
                    continue;
                const ComponentDecl* peer = core.components.find(slot->component_name);
                if (!peer)
                    continue;
                auto peer_port = std::find_if(
                    peer->ports.begin(), peer->ports.end(),
                    [&](const frontend::syntax::Port& p) { return p.name == paths.last(*other); });
                if (peer_port == peer->ports.end() || core.port_index.empty())
                    continue;
                std::string interface_name;
                for (const std::string& seg : peer_port->interface.segments)
                    interface_name += (interface_name.empty() ? "" : ".") + seg;
                // Ports are compared by interface name, and the first match ends the loop, so one
                // binding adds the variables of at most one port.
                for (std::size_t p = 0; p < core.ports.size(); ++p)
                    if (core.ports[p].interface_name == interface_name) {
                        append_port_bindings(ctx, static_cast<model::PortIndex>(p), port.name,
                                             vars);
                        break;
                    }
            }
        }
    }
}

// Local names numbered in the order the behaviour declares them; a name keeps its first number.
using NameOrder = std::map<std::string, std::uint64_t, std::less<>>;

// The order map of the model's own behaviour (empty for a system or a model without members).
NameOrder local_name_order(const model::ModelCore& core) {
    // The counter also advances for a repeated name: a, b, a, c become a 0, b 1, c 3. The gap does
    // no harm, since only the order of the numbers is compared.
    NameOrder order;
    std::uint64_t counter = 0;
    for (std::string_view name : core.local_names)
        order.try_emplace(std::string(name), counter++);
    return order;
}

// Numbered names first, the later declared first; names without a number after them.
struct LocalNameKey {
    bool numbered = false;
    std::uint64_t number = 0;
    // With numbers 0 and 3, the name numbered 3 sorts first. Two names without a number are equal
    // here, as both hold 0, so the stable sort leaves them in the scope's order.
    bool operator<(const LocalNameKey& o) const {
        if (numbered != o.numbered)
            return numbered;
        return number > o.number;
    }
};

LocalNameKey local_name_sort_key(const NameOrder& order, std::string_view name) {
    auto it = order.find(name);
    return it == order.end() ? LocalNameKey{} : LocalNameKey{true, it->second};
}

// The local bindings to show, the innermost scope first.
std::vector<StateVar> local_bindings(const model::ModelContext& ctx,
                                     std::span<const LocalScope> locals) {
    const NameOrder order = local_name_order(ctx.model());
    std::vector<StateVar> out;
    // The innermost scope is the last of the span, hence the walk from the back. Sorting happens
    // within a scope and never mixes two of them.
    for (auto scope = locals.rbegin(); scope != locals.rend(); ++scope) {
        std::vector<const std::pair<std::string, model::ModelValue>*> shown;
        // Locals holding void or extern data are left out here, whereas a slot's own variables are
        // not filtered by kind.
        for (const auto& entry : *scope)
            if (!is_hidden_name(entry.first) && is_shown_value(entry.second))
                shown.push_back(&entry);
        std::stable_sort(shown.begin(), shown.end(), [&](const auto* a, const auto* b) {
            return local_name_sort_key(order, a->first) < local_name_sort_key(order, b->first);
        });
        for (const auto* entry : shown)
            out.push_back(StateBinding{entry->first, format_state_value(ctx, entry->second)});
    }
    return out;
}

} // namespace

bool is_hidden_name(std::string_view name) {
    return name.starts_with("__") || name.starts_with("tvn_tmp") || name.starts_with("$");
}

bool is_shown_value(const model::ModelValue& value) {
    switch (value.kind()) {
    case model::ValueKind::Bool:
    case model::ValueKind::Int:
    case model::ValueKind::Enum:
        return true;
    case model::ValueKind::Void:
    case model::ValueKind::Extern:
        break;
    }
    return false;
}

std::string value_display_text(const model::ModelContext& ctx, const model::ModelValue& value) {
    const model::ModelCore& core = ctx.model();
    switch (value.kind()) {
    case model::ValueKind::Bool:
        return value.as_bool() ? "true" : "false";
    case model::ValueKind::Int:
        return fmt::format("{}", value.as_int());
    case model::ValueKind::Enum:
        return fmt::format("{}:{}", core.text(value.enum_type()), core.text(value.enum_literal()));
    case model::ValueKind::Extern:
        return std::string(core.text(value.extern_text()));
    case model::ValueKind::Void:
        break;
    }
    return "void";
}

std::string format_state_value(const model::ModelContext& ctx, const model::ModelValue& value) {
    if (!value.is_enum())
        return value_display_text(ctx, value);
    const model::ModelCore& core = ctx.model();
    const std::string_view type = core.text(value.enum_type());
    const std::string_view literal = core.text(value.enum_literal());
    // Take type "a.b.E", literal "X" and model "a.C". The scope is a, b; the shared leading a
    // goes, b stays unless it names a component, and the text becomes "b.E:X". For model "a.b.C"
    // nothing is kept and it is "E:X".
    std::vector<std::string_view> scope = split_dots(type);
    if (scope.size() == 1)
        return fmt::format("{}:{}", type, literal);
    const std::string_view last = scope.back();
    scope.pop_back();
    const std::vector<std::string_view> model = split_dots(core.model_decl.name);
    std::size_t shared = 0;
    while (shared < scope.size() && shared < model.size() && scope[shared] == model[shared])
        ++shared;
    scope.erase(scope.begin(), scope.begin() + static_cast<std::ptrdiff_t>(shared));
    std::string kept;
    for (std::string_view seg : scope) {
        // Segments that name a component are dropped wherever they stand, not just at the front.
        // The interface test compares a single segment with the model's whole name, so it can
        // match only a name without dots.
        if (core.components.find(seg) || (core.is_interface && seg == core.model_decl.name))
            continue;
        kept += kept.empty() ? "" : ".";
        kept += seg;
    }
    return kept.empty() ? fmt::format("{}:{}", last, literal)
                        : fmt::format("{}.{}:{}", kept, last, literal);
}

StateEntry port_instance_state(const model::ModelContext& ctx, std::string_view port,
                               const PortFrontValues* front) {
    // A port that is not found still yields an entry, with its name as path and no variables.
    StateEntry entry{{std::string(port)}, {}};
    model::PortIndex p = 0;
    const model::ModelPort* mp = port_named(ctx, port, &p);
    if (!mp)
        return entry;
    // The closing dot makes the prefix end at a segment: for interface "I", type "I.E" with
    // literal "X" shows as "E:X", while "I2.E" is left to the general shortening.
    const std::string prefix = mp->interface_name + ".";
    auto show = [&](const model::Binding& b) {
        const std::string_view name = ctx.model().text(b.name);
        if (is_hidden_name(name))
            return;
        std::string text;
        const std::string_view type =
            b.value.is_enum() ? ctx.model().text(b.value.enum_type()) : std::string_view();
        if (b.value.is_enum() && type.starts_with(prefix))
            text = fmt::format("{}:{}", type.substr(prefix.size()),
                               ctx.model().text(b.value.enum_literal()));
        else
            text = format_state_value(ctx, b.value);
        entry.vars.push_back(StateBinding{std::string(name), std::move(text)});
    };
    // Front values are added before the current ones and replace nothing, so a visible name
    // present in both is listed twice.
    if (front && front->port == p)
        std::for_each(front->values.begin(), front->values.end(), show);
    for (const model::Binding& b : ctx.interface_vars(p))
        show(b);
    return entry;
}

std::vector<StateEntry> visible_state(const model::ModelContext& ctx,
                                      std::span<const LocalScope> locals,
                                      const PortFrontValues* front) {
    const model::ModelCore& core = ctx.model();
    const ComponentDecl& model = core.model_decl;
    std::vector<StateEntry> out;
    for (const frontend::syntax::Port& p : model.ports)
        if (p.direction == PortDirection::Provides)
            out.push_back(port_instance_state(ctx, p.name, front));
    for (std::size_t s = 0; s < core.slots.size(); ++s) {
        const model::VariableSlot& slot = core.slots[s];
        const std::string& name = slot.component_name;
        const ComponentDecl* decl = core.components.find(name);
        // Leaves out an instance other than the model's whose declaration is no system and has no
        // members; its queue goes with it. A slot whose declaration is not found is kept.
        if (name != model.name && !core.components.empty() && decl && !is_system_decl(*decl) &&
            !has_members(*decl))
            continue;
        std::vector<StateVar> vars;
        if (core.is_system && decl && !slot.path.empty())
            append_bound_port_vars(ctx, *decl, slot.path.back(), vars);
        for (const model::Binding& b : ctx.slot_variables(static_cast<model::SlotIndex>(s))) {
            const std::string_view var = core.text(b.name);
            if (!is_hidden_name(var))
                vars.push_back(StateBinding{std::string(var), format_state_value(ctx, b.value)});
        }
        // The instance's own queue; the queues of external ports are no instance's.
        if (s < ctx.pending.size())
            for (const model::PendingCall& e : ctx.pending[s])
                vars.push_back(
                    StateQueued{std::string(core.text(e.port)), std::string(core.text(e.event))});
        // The filter below knows its names from the behaviours' declarations. If none are
        // collected, as for a system, each plain variable is dropped.
        std::set<std::string, std::less<>> declared;
        if (name == model.name && has_members(model) && !is_system_decl(model))
            add_declared_vars(model, declared);
        if (decl && !is_system_decl(*decl) && has_members(*decl))
            add_declared_vars(*decl, declared);
        // Queued events pass because they are no bindings, and names with a dot pass because bound
        // port variables are not declared in the behaviour.
        std::erase_if(vars, [&](const StateVar& v) {
            const StateBinding* b = std::get_if<StateBinding>(&v);
            return b && !declared.count(b->name) && b->name.find('.') == std::string::npos;
        });
        // A running handler's locals go before the first queued event or plain variable.
        if (!locals.empty() && name == model.name) {
            // Comes after the filter, which would drop locals that are no declared members.
            std::vector<StateVar> shown = local_bindings(ctx, locals);
            auto at = std::find_if(vars.begin(), vars.end(), [](const StateVar& v) {
                const StateBinding* b = std::get_if<StateBinding>(&v);
                return !b || b->name.find('.') == std::string::npos;
            });
            vars.insert(at, std::make_move_iterator(shown.begin()),
                        std::make_move_iterator(shown.end()));
        }
        out.push_back(StateEntry{slot.path, std::move(vars)});
    }
    for (const frontend::syntax::Port& p : model.ports)
        if (p.direction == PortDirection::Requires)
            out.push_back(port_instance_state(ctx, p.name, front));
    return out;
}

} // namespace corvane::replay
