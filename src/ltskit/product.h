#pragma once
// Synchronised products of two explicit LTSs. Steps named by a synchronisation pair happen only
// jointly, as one "tau" step; every other step interleaves. Product states are numbered in order
// of discovery from the pair of initial states (state 0); equal steps are not merged. Labels are
// compared by text, and the product's edges carry the plain label of their text
// (`lts::plain_label`).
//
// Callers guarantee that both operands have states, that their initial states are in range and
// that every transition target is in range (a broken invariant otherwise); transitions whose
// source is out of range are ignored.
#include "lts/lts.h"
#include "ltskit/quotient.h"

#include <span>
#include <vector>

namespace corvane::ltskit {

// A step of A labelled `a_label` happens only together with a step of B labelled `b_label`.
struct SyncPair {
    lts::LabelId a_label;
    lts::LabelId b_label;
};

// The run-to-completion product: a state flagged true (stable) may not start a step of its own
// while the other operand is inside a run-to-completion step (flag false). A state beyond the end
// of its flag sequence counts as stable. Searched breadth-first level by level, each level's
// successor lists computed on the calling thread's oneTBB arena. The product state is stable
// when both are. With CRV_RTCPROD_DBG set, the product's dead ends go to standard error.
FlaggedLts rtc_product(const lts::Lts& a, const std::vector<bool>& rtc_a, const lts::Lts& b,
                       const std::vector<bool>& rtc_b, std::span<const SyncPair> pairs);

// The flagless product, searched first-in-first-out on the calling thread. Within a state: A's
// steps in order (alone, or as their synchronised steps), then B's steps alone.
lts::Lts serial_product(const lts::Lts& a, const lts::Lts& b, std::span<const SyncPair> pairs);

} // namespace corvane::ltskit
