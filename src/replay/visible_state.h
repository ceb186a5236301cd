#pragma once
// The visible state of a model: one entry per shown instance (the provides ports' interface
// instances first, then the model's instances, then the requires ports'), each with its variables
// as value texts and its queued events, in the order the "(state ...)" line prints them.
#include "model/context.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::replay {

struct StateBinding {
    std::string name;
    std::string value;
    friend bool operator==(const StateBinding&, const StateBinding&) = default;
};
struct StateQueued {
    std::string port;
    std::string event;
    friend bool operator==(const StateQueued&, const StateQueued&) = default;
};
using StateVar = std::variant<StateBinding, StateQueued>;

struct StateEntry {
    std::vector<std::string> path;
    std::vector<StateVar> vars;
    friend bool operator==(const StateEntry&, const StateEntry&) = default;
};

// One local scope of a running handler: its names and values in the scope's order.
using LocalScope = std::vector<std::pair<std::string, model::ModelValue>>;

// Values shown in front of one port's interface variables: what the port's interface
// transition held at the out event or reply a queue display stands at.
struct PortFrontValues {
    model::PortIndex port = 0;
    std::vector<model::Binding> values;
};

// The visible state of `ctx` as restored. `locals`, innermost scope last, adds the local
// variables of a running handler to the model's own instance, and `front` values to one port's
// instance (only the queue display has either).
std::vector<StateEntry> visible_state(const model::ModelContext& ctx,
                                      std::span<const LocalScope> locals = {},
                                      const PortFrontValues* front = nullptr);

// The entry of one port's interface instance: its visible interface variables, after `front`'s
// values when they are this port's.
StateEntry port_instance_state(const model::ModelContext& ctx, std::string_view port,
                               const PortFrontValues* front = nullptr);

// The text of a value of the model's instances, its enum type shortened where the model's
// scopes make the prefix obvious.
std::string format_state_value(const model::ModelContext& ctx, const model::ModelValue& value);

// Names that never show: those beginning with "__", "tvn_tmp" or "$".
bool is_hidden_name(std::string_view name);
// Values a filtered display shows: booleans, integers and enum literals (no void, no data).
bool is_shown_value(const model::ModelValue& value);

// "true"/"false", the number, "{type}:{literal}", "void", or the data text.
std::string value_display_text(const model::ModelContext& ctx, const model::ModelValue& value);

} // namespace corvane::replay
