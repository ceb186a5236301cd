/*
 * Answers read-only questions about a model context: which port a name means, where a declaration
 * stands, which variables a port's arms see and whether a guard holds. Both port searches end in
 * one helper that checks the index before using it. The guard checks take an absent guard as true
 * and differ in what the guard can see: a port arm sees one set of names and values, a handler the
 * whole context from its slot.
 */
#include "replay/detail/lookup.h"

#include "lib/failure.h"
#include "model/eval.h"

namespace corvane::replay::detail {

namespace {

// An unknown name gives an empty result, but an index beyond the ports is a broken model and
// asserts. The returned pointer refers into the context's model and must not outlive it.
FoundPort port_in(const model::ModelContext& ctx, const model::TextMap<model::PortIndex>& map,
                  std::string_view name) {
    if (map.empty())
        return {};
    auto it = map.find(name);
    if (it == map.end())
        return {};
    const model::ModelCore& core = ctx.model();
    CRV_ASSERT(it->second < core.ports.size(), "port index {} beyond {} ports", it->second,
               core.ports.size());
    return {&core.ports[it->second], it->second};
}

} // namespace

FoundPort find_port(const model::ModelContext& ctx, std::string_view name) {
    return port_in(ctx, ctx.model().port_index, name);
}

// An alias wins over a port that carries the same name itself.
FoundPort find_port_aliased(const model::ModelContext& ctx, std::string_view name) {
    if (FoundPort p = port_in(ctx, ctx.model().outer_port_index, name))
        return p;
    return find_port(ctx, name);
}

bool port_has_event(const model::ModelPort& port, std::string_view name,
                    frontend::syntax::EventDirection direction) {
    for (const frontend::syntax::Event& e : port.events)
        if (e.direction == direction && e.name == name)
            return true;
    return false;
}

std::optional<frontend::syntax::SrcLoc> interface_decl_location(const model::ModelContext& ctx,
                                                                const model::ModelPort& port) {
    if (!port.automaton)
        return std::nullopt;
    const frontend::syntax::InterfaceDecl* decl = ctx.model().interfaces.find(port.interface_name);
    if (!decl)
        return std::nullopt;
    return decl->loc;
}

bool decl_is_system(const frontend::syntax::ComponentDecl& decl) {
    return std::holds_alternative<frontend::syntax::SystemBody>(decl.body.kind);
}

bool model_decl_is_system(const model::ModelContext& ctx) {
    return decl_is_system(ctx.model().model_decl);
}

// A foreign model gives no location even when its declaration has a behaviour body.
std::optional<frontend::syntax::SrcLoc> behaviour_location(const model::ModelContext& ctx) {
    const auto* b = std::get_if<frontend::syntax::Behavior>(&ctx.model().model_decl.body.kind);
    if (!b || ctx.model().model_decl.foreign)
        return std::nullopt;
    return b->loc;
}

// The empty vector is static because the function returns a reference, which must stay valid when
// there is no behaviour.
const std::vector<frontend::syntax::BehaviorMember>&
decl_members(const frontend::syntax::ComponentDecl& decl) {
    static const std::vector<frontend::syntax::BehaviorMember> none;
    const auto* b = std::get_if<frontend::syntax::Behavior>(&decl.body.kind);
    return b ? b->members : none;
}

bool port_arm_enabled_over(const model::PortArm& arm, std::span<const model::TextId> names,
                           std::span<const model::ModelValue> values) {
    if (!arm.guard_code)
        return true;
    return model::eval_guard(*arm.guard_code, model::ValueScope::of(names, values));
}

// Slot 0 stands in for the port only in an interface model that has an instance. Names and values
// come from the same source, so they stay parallel; the view borrows them.
VarView port_scope(const model::ModelContext& ctx, model::PortIndex p) {
    const model::ModelCore& core = ctx.model();
    if (core.is_interface && !core.slots.empty())
        return {core.slots[0].var_names, ctx.slot_vars(0)};
    return {core.ports[p].var_names, ctx.port_vars(p)};
}

bool port_arm_enabled(const model::ModelContext& ctx, model::PortIndex p,
                      const model::PortArm& arm) {
    const VarView scope = port_scope(ctx, p);
    return port_arm_enabled_over(arm, scope.names, scope.values);
}

// The guard is evaluated with empty local scopes, so it can depend on the context and the slot but
// on no binding made inside a handler body.
bool handler_guard_holds(const model::ModelContext& ctx, model::SlotIndex slot,
                         const model::HandlerArm& arm) {
    if (!arm.guard_code)
        return true;
    model::LocalScopes scopes;
    model::EvalEnv env{ctx, scopes, slot};
    return model::eval_bool(*arm.guard_code, env);
}

std::string join_with(std::span<const std::string> parts, std::string_view separator) {
    std::string out;
    // The separator goes before each part but the first: "a", "b" with ", " give "a, b", and no
    // parts give an empty string.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace corvane::replay::detail
