#pragma once
// The replay engine: one trail replayed against a component or interface model and rendered as
// a `RenderedTrace`, or a `RenderFailure` when the trail has a shape the replay cannot render.
//
// The replay restores, explores and walks: each iteration puts the model into the state the
// replay stands in, explores its run-to-completion steps with a record of their inner steps, and
// lets the trace walker follow the trail from the cursor through that record. An accepted walk
// step is checked, rendered into steps and becomes the new state; a stuck walk gets a bounded
// number of retries (alternatives, silent advances, one rollback, a flush look-ahead, a
// compliance retry) before its failure is the result.
#include "exec/session.h"
#include "load/loader.h"
#include "model/context.h"
#include "replay/records.h"
#include "replay/walk/walker.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::replay {

// The engine's debug switches ("[render::engine]", "[trap2]", "[ch]" and "[q]" lines).
struct EngineOptions {
    bool sim2_debug = false;
    bool trap2_debug = false;
    bool ch_debug = false;
    bool q_debug = false;
    friend bool operator==(const EngineOptions&, const EngineOptions&) = default;
};

// A replay ends in one of these.
using ReplayResult = std::variant<RenderedTrace, RenderFailure>;

namespace detail {
struct WalkScript;
}

// What replays of one model share: the interpreter session they explore in, the options, the
// walker's slots and the answers worth keeping between replays. The caller owns it; one thread
// at a time.
class ReplaySession {
  public:
    ReplaySession(const model::ModelContext& ctx, EngineOptions engine = {},
                  WalkOptions walk = {}, exec::ExecOptions exec = {});
    ~ReplaySession();
    ReplaySession(ReplaySession&&) noexcept;
    ReplaySession& operator=(ReplaySession&&) noexcept;

    exec::Session& session() { return session_; }
    const EngineOptions& options() const { return engine_; }
    const WalkOptions& walk_options() const { return walk_; }
    WalkSlots& slots() { return slots_; }
    std::FILE* debug_out = stderr;

    // Whether the model can reach non-compliance at all; it depends only on the model, so it is
    // asked once per session.
    std::optional<bool> noncompliance_reachable;
    // How often that question was answered by generating the model's state space.
    unsigned noncompliance_generations = 0;

    // Where a system's replay goes: the system cascade, which lives above the engine and replays
    // one-leaf systems through it again, so the caller that links the cascade sets it. Unset, a
    // system's trail is refused as not available.
    std::function<ReplayResult(ReplaySession&, const load::LoadedModel&, model::ModelContext&,
                               std::span<const std::string>)>
        system_replay;
    // Tests only: walks answered from a script instead of the walker.
    std::shared_ptr<detail::WalkScript> script;

  private:
    exec::Session session_;
    EngineOptions engine_;
    WalkOptions walk_;
    WalkSlots slots_;
};

// The one door into the engine: a trial replay on a copy of `ctx` with the non-compliance check,
// which replaces `ctx` when it works out; else the replay again on `ctx` itself. A condition that
// stops the run inside (a handler's state explosion, calls nested too deep) comes back as a
// failure marked `ends_run`, and `ctx` is then left as the stop found it.
ReplayResult render_trace_entry(ReplaySession& rs, const load::LoadedModel& model,
                                model::ModelContext& ctx, std::span<const std::string> trail);

// One replay of `trail` on `ctx`.
ReplayResult render_trace(ReplaySession& rs, const load::LoadedModel& model,
                          model::ModelContext& ctx, std::span<const std::string> trail,
                          bool noncompliance_check);

// A step of one Text line per label, the labels as its trail, `state` and `note` (the steps
// that show a verdict the replay ends with).
RenderedStep make_label_list_entry(const std::vector<std::string>& labels,
                                   std::vector<StateEntry> state, std::optional<std::string> note);

} // namespace corvane::replay
