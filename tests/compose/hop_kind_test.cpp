// The role of a leaf's port event, which the product step and the replay of a system trace both
// read: every pair of a port direction (or no such port) and a declared event direction (or a
// word the interface does not declare).
#include "compose/hop_kind.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvane::compose {
namespace {

using frontend::syntax::EventDirection;
using frontend::syntax::PortDirection;

TEST(HopKind, EveryPortAndEventDirection) {
    struct Case {
        std::optional<PortDirection> port;
        std::optional<EventDirection> event;
        HopKind kind;
    };
    const Case cases[] = {
        {PortDirection::Provides, EventDirection::In, HopKind::ProvidesIn},
        {PortDirection::Provides, EventDirection::Out, HopKind::ProvidesOut},
        {PortDirection::Provides, std::nullopt, HopKind::ProvidesReply},
        {PortDirection::Requires, EventDirection::In, HopKind::RequiresCallOut},
        {PortDirection::Requires, EventDirection::Out, HopKind::RequiresOut},
        {PortDirection::Requires, std::nullopt, HopKind::RequiresReturn},
        // No such port: whatever the event, it plays no role there.
        {std::nullopt, EventDirection::In, HopKind::Other},
        {std::nullopt, EventDirection::Out, HopKind::Other},
        {std::nullopt, std::nullopt, HopKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "port " << (c.port ? static_cast<int>(*c.port) : -1) << ", event "
                     << (c.event ? static_cast<int>(*c.event) : -1));
        EXPECT_EQ(hop_kind(c.port, c.event), c.kind);
    }
}

} // namespace
} // namespace corvane::compose
