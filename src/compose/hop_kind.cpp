/*
 * Classifies a port event from two optional directions, the port first: without a port the result
 * is Other whatever the event, and without an event direction it is the port side's reply or
 * return.
 */
#include "compose/hop_kind.h"

namespace corvane::compose {

HopKind hop_kind(std::optional<frontend::syntax::PortDirection> port,
                 std::optional<frontend::syntax::EventDirection> event) {
    if (!port)
        return HopKind::Other;
    const bool provides = *port == frontend::syntax::PortDirection::Provides;
    if (!event)
        return provides ? HopKind::ProvidesReply : HopKind::RequiresReturn;
    if (*event == frontend::syntax::EventDirection::In)
        return provides ? HopKind::ProvidesIn : HopKind::RequiresCallOut;
    return provides ? HopKind::ProvidesOut : HopKind::RequiresOut;
}

} // namespace corvane::compose
