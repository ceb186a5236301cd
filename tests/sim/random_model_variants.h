#pragma once
// Shapes the random models (random_models.h) may take beyond their own, each off by default: a
// model generated with every shape off is the one generated without them, seed for seed (the
// generator draws no number for a shape that is off).
//
// - `send_then_update`: interface arms that send their out events before they change the
//   interface's state, or between two changes, and arms that send three events at once.
// - `reply_faults`: a leaf's handler of `get` that replies twice, not at all, or on one branch
//   only.
// - `unhandled_events`: a leaf that has no handler for an out event of what it requires (the
//   event is illegal where it is dispatched).
#include <string>
#include <vector>

namespace corvane::sim::testing {

struct RandomModelVariants {
    bool send_then_update = false;
    bool reply_faults = false;
    bool unhandled_events = false;
    friend bool operator==(const RandomModelVariants&, const RandomModelVariants&) = default;
};

// The spontaneous arms an interface may have besides the generator's own; an arm guarded by
// `act` comes with a call that sets it. `environment`: the environment provides the interface.
inline std::vector<std::string> variant_spontaneous_arms(const RandomModelVariants& v,
                                                         bool environment) {
    if (!v.send_then_update)
        return {};
    const std::string modal = environment ? "inevitable" : "optional";
    return {"[act] on " + modal + ": { x; act = false; y; }",
            "[act] on " + modal + ": { x; y; x; act = false; }", "on optional: { x; y; x; }"};
}

// The calls `start` an interface may have besides the generator's own (only where no arm waits
// for `act`): a call that sends before it changes the state.
inline std::vector<std::string> variant_start_arms(const RandomModelVariants& v) {
    if (!v.send_then_update)
        return {};
    return {"on start: { x; y; x; }"};
}

// The handlers of `up.get()` a leaf may have besides the generator's own.
inline std::vector<std::string> variant_get_handlers(const RandomModelVariants& v) {
    if (!v.reply_faults)
        return {};
    return {"seen = !seen;", "{ if (seen) reply(true); seen = !seen; }",
            "{ reply(true); if (seen) reply(false); }"};
}

} // namespace corvane::sim::testing
