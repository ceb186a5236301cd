#pragma once
// What the state a replay stops in says by itself (an invariant that does not hold, a
// deadlock), the source locations such verdicts cite, the verdict labels, and the model's input
// labels. Everything here reads the context as restored by its caller.
#include "model/context.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

// One of the twelve verdict labels: the transition errors, "<deadlock>", "<livelock>",
// "<invariant>" and "<non-deterministic>" (whole texts).
bool is_verdict_label(std::string_view label);

// Whether a trail that claims `claim` concluded it where the replay showed the verdict labels
// `shown`: the claim is among them, or it names an illegal action of any kind where the replay
// shows "<illegal>".
bool claim_concluded(std::string_view claim, const std::vector<std::string>& shown);

// Whether a walk that ends with the verdict edge `marker` may conclude the claim `claim`, as the
// replay words that verdict: the same label, an illegal action of any kind for one, or a call
// the component refuses for a non-compliance.
bool marker_may_conclude(const std::optional<std::string>& marker,
                         const std::optional<std::string>& claim);

// The model's input labels as a trace writes them: the provides in events and requires out
// events of every port, then an interface model's "optional" / "inevitable" once each.
std::vector<std::string> port_event_labels(const model::ModelContext& ctx);

// The verdict of the state itself: "{location}: error: invariant" with ["<invariant>"], or
// "{location}: error: deadlock" with ["<deadlock>"]. Only a plain replay (`extend_mode` 0) of a
// model that is no system judges its state.
struct EndStateVerdict {
    std::string line;
    std::vector<std::string> labels;
    friend bool operator==(const EndStateVerdict&, const EndStateVerdict&) = default;
};
std::optional<EndStateVerdict> verdict_error_line(const model::ModelContext& ctx);

// The deadlock of a component's state that its caller found deadlocked (nothing on offer but
// optional steps and calls the model refuses): at the behaviour, else the declaration.
EndStateVerdict deadlock_verdict(const model::ModelContext& ctx);

// The location a component's deadlock cites, when the state is one: some provides in event is
// offered and no label is enabled. The behaviour's location, else the first handler of an
// offered event that is illegal alone, else (with `first_clause_fallback`) the first handler's,
// else the empty location.
std::optional<frontend::syntax::SrcLoc> deadlock_location(const model::ModelContext& ctx,
                                                          bool first_clause_fallback);

// The location an illegal verdict on `port` cites: an illegal interface transition's, else the
// port's interface or the model's declaration, else the first interface declaration.
std::optional<frontend::syntax::SrcLoc> port_verdict_location(const model::ModelContext& ctx,
                                                              std::optional<std::string_view> port);

} // namespace corvane::replay
