#pragma once
// One turn of a JSON-lines session: the top requested trail is replayed from a fresh copy of the
// prepared context and every field of the session that describes the current turn is computed
// again from that one render. A trail that stops inside a run-to-completion step shows the last
// good turn instead, so the requests that follow can complete the step; a trail that cannot be
// rendered at all loses its last request.
#include "load/loader.h"
#include "model/context.h"
#include "replay/engine/engine.h"
#include "replay/records.h"
#include "sim/session.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::sim {

// A trace and the context its replay left.
struct RenderedTurn {
    replay::RenderedTrace output;
    model::ModelContext context;
};

// A trail rendered on the prepared context as it is: whether it concluded a verdict, and the
// closing lines it reports.
struct TrailOutcome {
    replay::RenderedTrace output;
    bool verdict = false;
    std::optional<std::string> message;
};

// The reply values of a turn.
struct TurnReply {
    bool ok = true;
    std::optional<std::string> error;
};
// A turn that cannot show anything: the session ends with this message.
struct TurnFatal {
    std::string message;
};
using TurnResult = std::variant<TurnReply, TurnFatal>;

// `trail` replayed on `ctx` (the caller's copy) through the engine's door, with the walker's
// hand-over slots emptied first: a replay whose closing lines nobody asked for must not leave
// them to the next.
// With `resume`, the replay starts where the last one on a trail it begins with stood.
replay::engine::ReplayResult replay_clean(replay::engine::ReplaySession& rs,
                                          const load::LoadedModel& model, model::ModelContext& ctx,
                                          std::span<const std::string> trail,
                                          replay::engine::ReplayResume* resume = nullptr);

// Some step of `trace` has the label "<match>".
bool has_match_mark(const replay::RenderedTrace& trace);
// Some closing line of `trace` says "no match".
bool reports_no_match(const replay::RenderedTrace& trace);

// `trail` from a copy of the session's prepared context, replayed with `extend_mode` and outside
// the turn-by-turn switch; the closing lines become the trace's diagnostics, enum values are
// short, and a verdict empties the eligible list unless it is a deadlock. With `replays`, the
// replay resumes where their last one stood (the trace goes back to them when done with).
std::variant<RenderedTurn, replay::RenderFailure>
render_turn(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
            const ReplState& state, const SharedTrail& trail, std::uint8_t extend_mode,
            TrailReplays* replays = nullptr);

// `trail` from a copy of `ctx` with its switches as they are; the failure's message when it
// cannot be rendered.
std::variant<TrailOutcome, std::string> render_outcome(replay::engine::ReplaySession& rs,
                                                       const load::LoadedModel& model,
                                                       const model::ModelContext& ctx,
                                                       std::span<const std::string> trail);

// `trail` replayed as the turn's open replay of it would be, from where the open replays of
// `state` stand, which it leaves as they were, with the turn's output: a request the session may
// not take costs the steps it adds.
replay::engine::ReplayResult probe_turn(replay::engine::ReplaySession& rs,
                                        const load::LoadedModel& model, ReplState& state,
                                        const SharedTrail& trail);
// `trail` rendered as `render_outcome` renders it on the session's prepared context, replayed
// as `probe_turn` replays it.
std::variant<TrailOutcome, std::string> probe_outcome(replay::engine::ReplaySession& rs,
                                                      const load::LoadedModel& model,
                                                      ReplState& state, const SharedTrail& trail);

// What a turn offers besides the vocabulary: the render's eligible list, the interface's enabled
// modal triggers and "<defer>" while deferred blocks are pending.
struct TurnOffers {
    std::vector<std::string> eligible;
    std::vector<std::string> modal;
    bool none() const { return eligible.empty() && modal.empty(); }
};
TurnOffers turn_offers(const replay::RenderedTrace& output, const model::ModelContext& ctx);

// The events a client may send: an interface's bare in events of its own port, else the in
// events of every provides port as "port.event", in declaration order.
std::vector<std::string> event_vocabulary(const model::ModelContext& ctx);

// Recomputes the current turn of `state` from its top history entry. `self_check`: the turn's
// own trail must replay to itself (a violation is an internal error).
TurnResult run_turn(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                    ReplState& state, bool self_check);

} // namespace corvane::sim
