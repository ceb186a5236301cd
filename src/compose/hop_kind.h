#pragma once
// What one event on one port of a leaf does in a system, read from the port's direction and the
// direction its interface gives the event: a call coming in on a provides port, the reply to it,
// a call going out on a requires port, the return of that call, an out event either way. The
// product step routes a leaf's labels by it and the replay of a system trace sorts its steps by
// it, so that the two read a leaf's port events alike.
#include "frontend/syntax/ast.h"

#include <cstdint>
#include <optional>

namespace corvane::compose {

enum class HopKind : std::uint8_t {
    ProvidesIn,      // an in event of a provides port: a call into the leaf
    ProvidesReply,   // on a provides port, a word its interface does not declare: the reply
    RequiresCallOut, // an in event of a requires port: the leaf calls out
    RequiresReturn,  // on a requires port, a word its interface does not declare: the return
    RequiresOut,     // an out event of a requires port: the leaf receives it
    ProvidesOut,     // an out event of a provides port: the leaf sends it
    Other,           // no port of the leaf
};

// `port`: the direction of the leaf's port, none when the leaf has no port of that name;
// `event`: the direction the port's interface declares for the event, none for a word it does
// not declare (a reply value, "return", a special).
HopKind hop_kind(std::optional<frontend::syntax::PortDirection> port,
                 std::optional<frontend::syntax::EventDirection> event);

} // namespace corvane::compose
