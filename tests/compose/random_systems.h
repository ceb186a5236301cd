#pragma once
// Random systems for the composer's property tests: a model text whose default model is a system
// of leaves built from a few component templates, bound as a chain or a tree, parts of it wrapped
// in nested systems.
//
// Every leaf provides the link interface (a void call, a call with a bool reply, an out event the
// provider may send at any time) to its parent; the root's is the system's outer port `api`.
// A leaf calls its children through requires ports, answers calls from its own state or by
// asking a child, and forwards or swallows their out events, flips an unread flag on them or
// calls the sender again (a ping-pong that may never end). Some leaves also have a requires
// port to the environment (an outer requires port whose interface sends an inevitable event);
// some child ports are bound to components without behaviour. A few leaves send the out event
// inside a call, which their interface does not allow, so verdict markers occur too. No model
// has deferred blocks unless asked.
//
// Optionally, leaves break the promise of `poll` by more than one note, child ports are external,
// and leaves defer their calls of a child.
//
// Optionally, a leaf of the system under test is also called by a component without behaviour
// on a second provides port (a foreign caller), and an environment port is bound to a clock
// without behaviour instead of to an outer port (a foreign device whose event is inevitable), and
// the link interface lets a provider send its out event inside a call as well, leaves ask a
// service through injected ports, and the system has a second outer provides port bound straight
// to a panel without behaviour, whose interface answers from its state, chooses between replies,
// may light up on its own and refuses a reset while it is not armed. With taps, a leaf (the
// talker) also sends an out event on a second provides port to another leaf of its system (the
// listener), which is not its caller: inside the calls it answers, so that the listener takes it
// at once while the talker's caller waits, and, with an environment port, on its own; the
// listener answers with a visible step (a call out of the leaves, an event on the outer port
// `mon`), a note to its parent or a flag.
//
// The same seed and shape give the same text on every run and platform.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::compose::testing {

struct RandomSystemShape {
    std::size_t min_leaves = 2;
    std::size_t max_leaves = 6;
    bool trees = true;         // leaves with two children; off: every system is a chain
    bool nesting = true;       // subtrees wrapped in nested systems
    bool foreign = true;       // child ports bound to components without behaviour
    bool environment = true;   // outer requires ports to the environment
    bool foreign_callers = false; // a component without behaviour calls a leaf
    bool clocks = false;          // environment ports bound to clocks without behaviour
    bool notes_in_calls = false;  // the link interface lets a provider send its out event in a call
    // Up to this many leaves, at any depth, ask an injected port instead of answering from their
    // own state; a service leaf of the system under test, bound to its wildcard, serves them all.
    std::size_t injected_users = 0;
    bool passthrough = false; // an outer port `pt` bound straight to a panel without behaviour
    bool taps = false;        // a talker sends an out event to a listener that is not its caller
    // The link interface has a call `poll` answered with the out event before it returns; some
    // leaves send it, some none or two, against their interface; parents may poll their
    // children when asked to `req`.
    bool promises = false;
    // With `promises`: some leaves send one, two or three notes more than `poll` promises,
    // inside the call or after a callback: the note of a child they poll, which they answer with
    // notes of their own.
    bool overshoots = false;
    // Some child ports are external: the child's notes join the parent's queue, which delivers
    // them later.
    bool externals = false;
    // With `externals`: child ports bound to components without behaviour may be external too (a
    // device that sends its notes whenever its interface allows, at rest as well as in a run).
    bool devices = false;
    // Some leaves answer `req` with a deferred call of a child (in nested systems too).
    bool defers = false;
};

struct RandomSystem {
    std::string text;
    std::string model;          // the system's name, also the file's default model
    std::size_t leaves = 0;     // leaf component instances
    std::size_t nested = 0;     // nested system instances
    std::size_t foreign = 0;    // instances of components without behaviour
    std::size_t environment = 0; // outer requires ports to the environment
    std::size_t foreign_callers = 0;
    std::size_t clocks = 0;
    std::size_t injected_users = 0; // the service leaf "svc" counts among the leaves
    std::size_t passthrough = 0;    // outer ports bound straight to a component without behaviour
    std::vector<std::string> leaf_paths; // in byte order
    std::vector<std::string> nested_paths; // leaf paths below a nested system, in byte order
    // With taps: the talker, its caller (empty when that is no leaf of the talker's system) and
    // the listener.
    std::string talker, caller, listener;
};

RandomSystem random_system(std::uint64_t seed, const RandomSystemShape& shape = {});

} // namespace corvane::compose::testing
