#pragma once
// Random call-and-reply systems for the property tests of the composition strategies: 2 to 6
// leaves from a few component templates with small counters, each answering calls from its
// parent and calling its children (none, one or two), bound as a chain or a tree; the root
// behind the outer port `api`. In every other seed the subtree under one child of the root (two
// leaves or more) sits in a nested system instance "s". Some leaves always give the same reply,
// so that their caller's other branch never happens, some answer with an illegal action, and the
// interface refuses its event `stop`; in every third seed a component without behaviour calls the
// last node on a second provides port. No out events, no modal events, no deferred blocks: the
// class on which the folding strategies agree with the flat product search. With `verdicts`,
// leaves also break their own rules after a while: a counter that leaves its range, a second
// reply to a question. With `breaks`, the interface also has a question `sure` it answers true,
// which a node with children passes on, and some leaves answer false once their counter has
// wrapped, against their interface: their own run ends in its non-compliance there.
//
// The same seed gives the same text on every run and platform.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::compose::testing {

struct CallReplySystem {
    std::string text;
    std::string model = "Top";
    std::vector<std::string> leaf_paths; // in byte order
    std::vector<std::string> nested;     // the leaf paths inside "s", when there is one
    bool foreign_caller = false;         // a component without behaviour calls a leaf
};

CallReplySystem call_reply_system(std::uint64_t seed, bool verdicts = false, bool breaks = false);

} // namespace corvane::compose::testing
