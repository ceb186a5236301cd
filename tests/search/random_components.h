#pragma once
// Random components for the generators' differential tests: a model text whose model `C`
// provides one interface and calls one or two external requires ports (and sometimes one that is
// not external). The external interfaces give a choice of replies, replies that bring an out event
// along, out events of their own (optional, inevitable, or only in some state) and calls they
// refuse in some state; the component calls them in sequences and branches on their replies,
// handles (or leaves unhandled) the out events they send, and now and then sends an out event
// its own interface does not allow, so verdicts occur too. A shape adds what the default leaves
// out; the default's texts are the same for every seed.
//
// The same seed gives the same text on every run and platform.
#include <cstdint>
#include <string>

namespace corvane::search::testing {

struct RandomComponentShape {
    // The component's only arm of p.a is guarded by a flag that p.b turns over, so that the
    // interface allows calls the component refuses in some states (compliance finds those).
    bool guarded_call = false;
    // Runs that queue out events and then end in a verdict: a requires port `w` whose call sends
    // `t` into the component's queue, followed in the same arm by a range error, a second reply
    // or an illegal action now and then; several arms per trigger, some of them guarded and some
    // only `illegal`. The provided interface forbids a second `a` before a `b`, allows either
    // reply of `b`, and no call of it sends an out event, so that the component's only way not
    // to comply is to refuse a call the interface allows.
    bool verdict_runs = false;
    // The shapes compliance is hard to judge on: two or three provides ports whose interfaces
    // send out events of their own and have, in some state, an `illegal` arm beside a legal arm
    // of the same event; a requires port `r` with a valued call of two replies, whose branches
    // meet again, and a call that may answer with an out event (handled by a relay to a provides
    // port, or by the call again: an endless drain); handlers that send on their own port or on
    // another provides port, deferred blocks, and calls refused under a guard; an external port
    // now and then.
    bool several_provides = false;
};

struct RandomComponent {
    std::string text;
    std::string model = "C";
    bool external_spontaneous = false; // some external port sends an out event of its own
    bool external_choice = false;      // some external call has several replies
};

RandomComponent random_component(std::uint64_t seed, const RandomComponentShape& shape = {});

} // namespace corvane::search::testing
