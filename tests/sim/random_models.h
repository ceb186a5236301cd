#pragma once
// Random models for the replay property tests: a component, or a system of two or three leaves
// bound as a chain or a tree, whose shapes give the replay its harder cases: an interface arm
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
// More shapes come on request (random_model_variants.h); with none, a seed gives the text it
// always gave. The same seed and shape give the same text on every run and platform.
#include "random_model_variants.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::sim::testing {

struct RandomModelShape {
    // Not an aggregate: `{leaves}` leaves the variants at their defaults without a warning.
    RandomModelShape(std::size_t leaves_ = 1, RandomModelVariants variants_ = {})
        : leaves(leaves_), variants(variants_) {}
    std::size_t leaves; // 1: a component; 2 or 3: a system of that many leaves
    RandomModelVariants variants;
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

// Whether the environment performs `label` ("port.event") on a model with these ports: the calls
// on a provides port, the replies and out events on a requires port. The model's own are the
// others (its replies and out events on a provides port, its calls on a requires port).
bool is_environment_label(const std::vector<RandomModelPort>& ports, const std::string& label);

} // namespace corvane::sim::testing
