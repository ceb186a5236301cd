#pragma once
// The two-leaf relay system of the cascade tests: its leaf contexts, routes and outer ports as the
// system driver prepares them, and a cascade state over them.
#include "model/state.h"
#include "replay/cascade/cascade_state.h"
#include "replay/support_fixture.h"

#include <string>

namespace corvane::replay::cascade::testing {

inline const char* const relay_file = "tests/replay/cascade/fixtures/relay.tvn";

inline model::ModelContext relay_model(const std::string& name) {
    return replay::testing::load_model(relay_file, name);
}

// The leaves "front" and "back" with their initial states, "front.back" routed to "back.work",
// "front.work" to the outer port "work" and "front.note" to the outer port "note".
inline LeafMaps relay_leaves() {
    LeafMaps maps;
    for (const char* leaf : {"front", "back"}) {
        model::ModelContext ctx = relay_model(leaf == std::string("front") ? "Front" : "Back");
        maps.leaf_states.emplace(leaf, model::snapshot_model_state(ctx));
        maps.leaf_contexts.emplace(leaf, std::move(ctx));
    }
    maps.routes[{"front", "back"}] = Route{Route::Leaf{"back", "work"}};
    maps.routes[{"back", "work"}] = Route{Route::Leaf{"front", "back"}};
    maps.routes[{"front", "work"}] = Route{Route::External{"work"}};
    maps.routes[{"front", "note"}] = Route{Route::External{"note"}};
    maps.outer_ports["work"] = {"front", "work"};
    maps.outer_ports["note"] = {"front", "note"};
    return maps;
}

// A cascade state over the relay leaves whose state lines show the given lifeline paths.
inline CascadeState relay_state(std::vector<std::vector<std::string>> paths = {}) {
    LeafMaps maps = relay_leaves();
    CascadeState state;
    state.lifeline_paths = std::move(paths);
    state.leaf_contexts = std::move(maps.leaf_contexts);
    state.leaf_states = std::move(maps.leaf_states);
    state.routes = std::move(maps.routes);
    state.outer_ports = std::move(maps.outer_ports);
    return state;
}

} // namespace corvane::replay::cascade::testing
