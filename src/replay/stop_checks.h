#pragma once
// The stop-state tests of the replay's own: an interface that can neither take an event nor
// move on by itself, one whose promised move sends nothing, and a quiet component that owes an
// event its provides interface promises.
#include "model/context.h"
#include "replay/verdicts.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::replay {

// An interface model (its behaviour is the default port's arms): a deadlock when no enabled arm
// is "inevitable" and none takes an in event; else a livelock at the first enabled "inevitable"
// arm that sends no out event; else none.
std::optional<EndStateVerdict> interface_stop_verdict(const model::ModelContext& ctx);

// The error line of a verdict first, then the lines that explain it.
struct EndStateLines {
    std::vector<std::string> lines;
};

// A component with nothing queued or deferred whose provides port promises an inevitable event
// while no requires port promises one: "non-compliance" at the model's declaration, with the
// events it could omit ("component can omit all of"), those promised ("the interface promises
// inevitably", a blank at its end) and, when there are any, the optional ones.
std::optional<EndStateLines> noncompliance_stop(const model::ModelContext& ctx);

} // namespace corvane::replay
