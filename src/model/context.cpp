/*
 * Builds a context's mutable state from the immutable core and finds variables by interned name.
 * The constructor flattens initial values into one array for ports and one for slots; a variable
 * then sits at its owner's value_offset plus its position in var_names. The core must be compiled
 * first, since reads rely on its offsets.
 */
#include "model/core.h"

namespace corvane::model {

// A variable dropped from a context still has an index, as only the core's names are consulted.
std::optional<std::uint32_t> ModelCore::slot_var_index(SlotIndex s, TextId name) const {
    const auto& names = slots[s].var_names;
    for (std::uint32_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return i;
    return std::nullopt;
}

std::optional<std::uint32_t> ModelCore::port_var_index(PortIndex p, TextId name) const {
    const auto& names = ports[p].var_names;
    for (std::uint32_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return i;
    return std::nullopt;
}

ModelContext::ModelContext(std::shared_ptr<const ModelCore> c) : core(std::move(c)) {
    port_states.assign(core->ports.size(), 0);
    port_values.reserve(core->port_value_count);
    // Packing order must match value_offset: ports with 2 and 1 variables start at 0 and 2.
    for (const ModelPort& p : core->ports)
        for (const Binding& b : p.interface_vars)
            port_values.push_back(b.value);
    slot_values.reserve(core->slot_value_count);
    for (const VariableSlot& s : core->slots)
        for (const Binding& b : s.variables)
            slot_values.push_back(b.value);
    pending.resize(core->slots.size());
}

const ModelValue* ModelContext::find_slot_var(SlotIndex s, TextId name) const {
    const VariableSlot& slot = core->slots[s];
    for (std::size_t i = 0; i < slot.var_names.size(); ++i) {
        if (slot.var_names[i] != name)
            continue;
        const ModelValue& v = slot_values[slot.value_offset + i];
        // An absent match does not end the search; a later variable of the same name can still be
        // returned.
        if (!v.is_absent())
            return &v;
    }
    return nullptr;
}

std::vector<Binding> ModelContext::slot_variables(SlotIndex s) const {
    std::vector<Binding> out;
    const VariableSlot& slot = core->slots[s];
    auto values = slot_vars(s);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!values[i].is_absent())
            out.push_back({slot.var_names[i], values[i]});
    return out;
}

std::vector<Binding> ModelContext::interface_vars(PortIndex p) const {
    std::vector<Binding> out;
    const ModelPort& port = core->ports[p];
    auto values = port_vars(p);
    // Absent values are not filtered here, unlike in slot_variables.
    for (std::size_t i = 0; i < values.size(); ++i)
        out.push_back({port.var_names[i], values[i]});
    return out;
}

} // namespace corvane::model
