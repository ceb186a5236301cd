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
// - `verdicts`: the shapes behind every kind of counter-example `verify` prints: handlers in
//   guarded blocks and two arms of one event (non-determinism, a verdict in the arm that is not
//   the event's first), deferred blocks (one that overflows the defer queue), a call refused
//   where the interface takes it (non-compliance), an invariant, a provided interface that
//   promises an event or takes its calls once (a deadlock behind a port's optional step), and an
//   environment's optional arm that sends nothing (a livelock through an external port).
#include <string>
#include <vector>

namespace corvane::sim::testing {

struct RandomModelVariants {
    bool send_then_update = false;
    bool reply_faults = false;
    bool unhandled_events = false;
    bool verdicts = false;
    friend bool operator==(const RandomModelVariants&, const RandomModelVariants&) = default;
};

// The spontaneous arms an interface may have besides the generator's own; an arm guarded by
// `act` comes with a call that sets it. `environment`: the environment provides the interface.
inline std::vector<std::string> variant_spontaneous_arms(const RandomModelVariants& v,
                                                         bool environment) {
    std::vector<std::string> arms;
    if (v.send_then_update) {
        const std::string modal = environment ? "inevitable" : "optional";
        arms = {"[act] on " + modal + ": { x; act = false; y; }",
                "[act] on " + modal + ": { x; y; x; act = false; }", "on optional: { x; y; x; }"};
    }
    if (v.verdicts) {
        if (environment) // a step of the environment's that sends nothing, and one that does
            arms.push_back("on optional: {}\n    on optional: x;");
        else // a promise the leaf may not keep
            arms.push_back("[act] on inevitable: { x; act = false; }");
    }
    return arms;
}

// The calls `get` an interface may have besides the generator's own (only where `start` sets
// `act`): taken only before `start`.
inline std::vector<std::string> variant_get_arms(const RandomModelVariants& v) {
    if (!v.verdicts)
        return {};
    return {"[!act] on get: reply(true);\n    [act] on get: illegal;"};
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
    std::vector<std::string> handlers;
    if (v.reply_faults)
        handlers = {"seen = !seen;", "{ if (seen) reply(true); seen = !seen; }",
                    "{ reply(true); if (seen) reply(false); }"};
    if (v.verdicts)
        handlers.push_back("{ defer seen = !seen; reply(seen); }");
    return handlers;
}

// The handlers of `up.start()` a leaf may have besides the generator's own: deferred blocks
// (three overflow a defer queue of two), and a call the leaf refuses.
inline std::vector<std::string> variant_start_handlers(const RandomModelVariants& v) {
    if (!v.verdicts)
        return {};
    return {"defer seen = !seen;", "{ defer {} defer {} defer {} }", "illegal;",
            "{ seen = true; defer k = k + 1; }"};
}

// Whole arms a leaf may have besides one handler per event (`event` is `up.start` or `up.get`,
// `body` a handler the generator drew for it): two arms of the event, the second in a guarded
// block or under a guard the first does not read.
inline std::vector<std::string> variant_arm_pairs(const RandomModelVariants& v,
                                                  const std::string& event,
                                                  const std::string& body) {
    if (!v.verdicts)
        return {};
    const std::string faulty = event == "up.get" ? "{ reply(true); reply(false); }"
                                                 : "{ defer {} defer {} defer {} }";
    const std::string flip = event == "up.get" ? "{ seen = !seen; reply(false); }" : "seen = !seen;";
    return {"[!seen] { on " + event + "(): " + body + " }\n    on " + event + "(): " + flip,
            "[seen] on " + event + "(): " + body + "\n    [!seen] on " + event + "(): " + faulty,
            "[seen] { on " + event + "(): " + body + " }\n    [!seen] { on " + event +
                "(): " + body + " }"};
}

} // namespace corvane::sim::testing
