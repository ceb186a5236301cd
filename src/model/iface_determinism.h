#pragma once
// Whether an interface behaves deterministically as its client sees it: in every idle state,
// equal observations must lead to equal futures. Three tests per idle state, in state order, the
// first conflict ending the scan: two in-event transitions that look alike but part; a
// spontaneous move into an idle state that answers an event differently; two spontaneous moves
// that look alike but part.
#include "frontend/syntax/ast.h"
#include "model/iface_lts.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::model {

// "trace:" and the labels of a witness joined by ","; none when there is no conflict.
std::optional<std::string> find_interface_nondeterminism(const InterfaceLts& lts,
                                                         const TextPool& pool);

// The source locations of the first conflict (of every conflicting pair, for two spontaneous
// moves), for the replay's diagnostics: transition locations with their column moved by 3,
// latest first, and the behaviour's location where the Parts call for it.
std::optional<std::vector<frontend::syntax::SrcLoc>>
interface_nondeterminism_locations(const InterfaceLts& lts, const TextPool& pool);

// After a conflict: an idle state a pair of alike spontaneous moves leads into, where nothing
// spontaneous happens and every in event is illegal.
struct StuckState {
    frontend::syntax::SrcLoc behavior_loc;
    std::vector<Binding> vars;
};
std::optional<StuckState> interface_stuck_state(const InterfaceLts& lts);

} // namespace corvane::model
