#pragma once
// Lookups over a context that the replay support shares between its files: ports by name,
// events of a port, declarations and locations of the model.
#include "model/core.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::detail {

// A port of the context and its index.
struct FoundPort {
    const model::ModelPort* port = nullptr;
    model::PortIndex index = 0;
    explicit operator bool() const { return port != nullptr; }
};

// The port of that name in the port-name map (an index beyond the ports is an internal error).
FoundPort find_port(const model::ModelContext& ctx, std::string_view name);
// The port alias map first (when not empty), then the port-name map.
FoundPort find_port_aliased(const model::ModelContext& ctx, std::string_view name);

// The port declares an event of that name and direction.
bool port_has_event(const model::ModelPort& port, std::string_view name,
                    frontend::syntax::EventDirection direction);

// The location where the port's interface is declared, for a port with a protocol automaton.
std::optional<frontend::syntax::SrcLoc> interface_decl_location(const model::ModelContext& ctx,
                                                                const model::ModelPort& port);
// The location of the model's behaviour (none for a system or a model without one).
std::optional<frontend::syntax::SrcLoc> behaviour_location(const model::ModelContext& ctx);
// The model is a system (read from its declaration's body, not from the flag).
bool model_decl_is_system(const model::ModelContext& ctx);
bool decl_is_system(const frontend::syntax::ComponentDecl& decl);
// The behaviour's members; empty for a system and a model without behaviour.
const std::vector<frontend::syntax::BehaviorMember>&
decl_members(const frontend::syntax::ComponentDecl& decl);

// Variables as parallel names and values.
struct VarView {
    std::span<const model::TextId> names;
    std::span<const model::ModelValue> values;
};
// The variables the arms of port `p` see: an interface model's instance holds its port's
// values, every other port holds its own.
VarView port_scope(const model::ModelContext& ctx, model::PortIndex p);

// The guard of a port's interface arm holds over the port's current interface values (an
// absent guard holds).
bool port_arm_enabled(const model::ModelContext& ctx, model::PortIndex p,
                      const model::PortArm& arm);
// The same over given variables (parallel names and values).
bool port_arm_enabled_over(const model::PortArm& arm, std::span<const model::TextId> names,
                           std::span<const model::ModelValue> values);

// A handler's guard holds in the context (slot `slot`, no local bindings); an absent one holds.
bool handler_guard_holds(const model::ModelContext& ctx, model::SlotIndex slot,
                         const model::HandlerArm& arm);

std::string join_with(std::span<const std::string> parts, std::string_view separator);

// Whether a source location names a place (a missing one is "<unknown>" 0:0).
inline bool has_location(const frontend::syntax::SrcLoc& loc) {
    return !loc.file.empty() || loc.line != 0 || loc.col != 0;
}

} // namespace corvane::replay::detail
