#pragma once
// Random components for the generators' differential tests: a model text whose model `C`
// provides one interface and calls one or two external requires ports (and sometimes one that is
// not external). The external interfaces give a choice of replies, replies that bring an out event
// along, out events of their own (optional, inevitable, or only in some state) and calls they
// refuse in some state; the component calls them in sequences and branches on their replies,
// handles (or leaves unhandled) the out events they send, and now and then sends an out event
// its own interface does not allow, so verdicts occur too.
//
// The same seed gives the same text on every run and platform.
#include <cstdint>
#include <string>

namespace corvane::search::testing {

struct RandomComponent {
    std::string text;
    std::string model = "C";
    bool external_spontaneous = false; // some external port sends an out event of its own
    bool external_choice = false;      // some external call has several replies
};

RandomComponent random_component(std::uint64_t seed);

} // namespace corvane::search::testing
