#pragma once
// Random models for the replay property tests: a component, or a system of one, two or three
// leaves bound as a chain or a tree, whose shapes give the replay its harder cases: an interface arm
// that sends two out events, calls with a bool reply on required ports, out events sent into the
// caller's queue while it waits in a call (one, or two after an edge of the first's label that
// sends it alone), verdicts inside a callee (a call its interface makes
// illegal, a range error, an out event the interface does not allow there) and range errors of a
// bounded counter in any leaf.
//
// Every port has an interface of its own, drawn from a few arms: `start` (a void call, perhaps
// illegal the second time, perhaps sending `x` before it returns), `get` (a bool reply, perhaps
// after sending `x`), and spontaneous arms that send `x` and `y` together or one of them. Leaves
// provide `up` and require their children (`d0`, `d1`) and perhaps the environment (`env`); a
// system binds the first leaf's `up` to its outer port `api` and each `env` to an outer requires
// port `e{i}`.
//
// More shapes come on request (the faults below, and random_model_variants.h); with none, a seed
// gives the text it always gave. The same seed and shape give the same text on every run and
// platform. Beside them, the reading of a simulate text's trail lines and the writing of a trail
// that those tests share.
#include "random_model_variants.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::sim::testing {

// The shapes of common modelling faults a generated model may hold, each knob off by default:
// with all of them off every seed gives the text it gave before the knobs.
struct RandomFaults {
    bool guards = false;    // handlers under a guard: an out event may arrive that none takes
    bool illegal = false;   // `illegal` in handlers
    bool functions = false; // calls of functions declared at the top (one offers every value)
    bool replies = false;   // calls answered twice or not at all
    bool floods = false;    // runs that queue more out events than the queue holds
    // Arms of the environment's interfaces that send before they change their state.
    bool send_then_update = false;
    // Ports to the environment that are `external`: their events wait in a queue of their own.
    bool external = false;
    static RandomFaults all() { return {true, true, true, true, true, true, true}; }
};

struct RandomModelShape {
    // Not an aggregate: `{leaves}` leaves the shapes at their defaults without a warning.
    RandomModelShape(std::size_t leaf_count = 1, RandomModelVariants variants_ = {})
        : leaves(leaf_count), variants(variants_) {}
    std::size_t leaves = 1;       // 1: a component; 2 or 3: a system of that many leaves
    bool system = false;          // with one leaf: that leaf wrapped in a system
    RandomModelVariants variants; // in every leaf and interface
    RandomFaults faults;          // in every leaf
};

// A port the environment sees, with the side it is on.
struct RandomModelPort {
    std::string name;
    bool provides = false;
};

struct RandomModel {
    std::string text;
    std::string model;                  // the file's first model, the one to replay
    std::vector<RandomModelPort> ports; // the ports the environment sees
};

RandomModel random_model(std::uint64_t seed, const RandomModelShape& shape = {});

// Every label of every "(trail ...)" line of a simulate text, markers too.
std::vector<std::string> trail_line_labels(const std::string& out);

// The labels one to a line, as a trail file holds them.
std::string joined(const std::vector<std::string>& labels);

// Whether the environment performs `label` ("port.event") on a model with these ports: the calls
// on a provides port, the replies and out events on a requires port. The model's own are the
// others (its replies and out events on a provides port, its calls on a requires port).
bool is_environment_label(const std::vector<RandomModelPort>& ports, const std::string& label);

} // namespace corvane::sim::testing
