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
#include "model/build.h"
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

namespace corvane::replay::engine {

// The engine's debug switches ("[render::engine]", "[trap2]" and "[q]" lines).
struct EngineOptions {
    bool sim2_debug = false;
    bool trap2_debug = false;
    bool q_debug = false;
    friend bool operator==(const EngineOptions&, const EngineOptions&) = default;
};

// The system cascade's debug switches: "inj-dbg:" lines of the multi-leaf preparation, the "[ev]"
// event log, state assertions that warn instead of failing, and the driver's "[obs9]"/"[disp]" and
// "[casc]" lines.
struct CascadeOptions {
    bool inj_debug = false;
    bool event_log = false;
    bool assert_warn = false;
    bool obs_debug = false;
    bool casc_debug = false;
    friend bool operator==(const CascadeOptions&, const CascadeOptions&) = default;
};

// What a system replay needs besides the engine's session: the cascade's switches and the
// options the system's own context was built with (its leaves are built alike).
struct SystemReplayOptions {
    CascadeOptions cascade;
    model::BuildOptions build;
};

// A replay ends in one of these.
using ReplayResult = std::variant<RenderedTrace, RenderFailure>;

namespace detail {
struct WalkScript;
struct ResumePoint;

// Where a system's replay stood, kept by the system cascade in its own terms.
struct SystemResumePoint {
    virtual ~SystemResumePoint() = default;
    // The trace that replay rendered, handed back once the caller is done with it.
    virtual void give_back(RenderedTrace trace) = 0;
};
} // namespace detail

// The switches of a context that a replay reads besides its state: two contexts that agree on
// them replay a trail alike from the same state.
bool same_switches(const model::ModelContext& a, const model::ModelContext& b);

// For a caller that replays ever longer trails of one model, each beginning with the one before
// (the trace check): where the last replay stood at the first point that a longer trail could
// pass differently. The next replay starts there instead of at the initial state and renders
// the same trace. The caller owns it and hands each rendered trace back when done with it (the
// steps before that point come from there); a replay it cannot serve runs whole.
class ReplayResume {
  public:
    ReplayResume();
    ~ReplayResume();
    ReplayResume(ReplayResume&&) noexcept;
    ReplayResume& operator=(ReplayResume&&) noexcept;

    void give_back(RenderedTrace trace);
    void clear();

    // For a caller that tries a trail it may not keep (a probe), where it still holds the trace
    // of the replay that left the point: `lend` gives the point that trace's steps as
    // `give_back` would, keeping the rest of them with it, and `take_back` makes the trace whole
    // again once the point is as it was. `lend` is false, and changes nothing, where that replay
    // left no point; `take_back` is false where the point is no more (a replay that stopped the
    // run took it): the trace has lost its steps.
    bool lend(RenderedTrace& trace);
    bool take_back(RenderedTrace& trace);
    // Replays leave the point as they found it (and keep none of their own) while this is set:
    // a probe that resumes from it costs what its own steps cost (and a copy of the steps before
    // them when it renders), and the next replay resumes from it still. A system's replay, which
    // keeps points of its own kind, runs whole then.
    bool leave_point = false;

    std::unique_ptr<detail::ResumePoint> point;
    // A system's (its replay runs through the cascade, which keeps its own kind of point).
    std::unique_ptr<detail::SystemResumePoint> system_point;
    // How many steps at the start of the last replay's trace are those of the trace handed back
    // before it, unchanged (0 after a whole replay).
    std::size_t reused_steps = 0;
    // How many first entries of the last trail (the trail every later one begins with) hold no
    // loop marker: a replay looks for one only after them.
    std::size_t loop_free = 0;
};

// What replays of one model share: the interpreter session they explore in, the options, the
// walker's slots and the answers worth keeping between replays. The caller owns it; one thread
// at a time.
class ReplaySession {
  public:
    ReplaySession(const model::ModelContext& ctx, EngineOptions engine = {},
                  walk::WalkOptions walk = {}, exec::ExecOptions exec = {});
    ~ReplaySession();
    ReplaySession(ReplaySession&&) noexcept;
    ReplaySession& operator=(ReplaySession&&) noexcept;

    exec::Session& session() { return session_; }
    const EngineOptions& options() const { return engine_; }
    const walk::WalkOptions& walk_options() const { return walk_; }
    walk::WalkSlots& slots() { return slots_; }
    std::FILE* debug_out = stderr;

    // Whether the model can reach non-compliance at all; it depends only on the model, so it is
    // asked once per session.
    std::optional<bool> noncompliance_reachable;
    // How often that question was answered by generating the model's state space.
    unsigned noncompliance_generations = 0;

    // How a system's trail is replayed through its leaves (read by the cascade).
    SystemReplayOptions system;
    // Tests only: walks answered from a script instead of the walker.
    std::shared_ptr<detail::WalkScript> script;

  private:
    exec::Session session_;
    EngineOptions engine_;
    walk::WalkOptions walk_;
    walk::WalkSlots slots_;
};

// A replay with its reachability trial: `replay` runs first on a copy of `ctx` with the
// non-compliance check, and the copy replaces `ctx` when that works out; else `replay` runs again
// on `ctx` itself without the check. The public door, which chooses the engine or the system
// cascade, is `render_trace_entry` (replay/cascade/entry.h).
ReplayResult render_with_trial(
    model::ModelContext& ctx,
    const std::function<ReplayResult(model::ModelContext&, bool noncompliance_check)>& replay);

// One replay of a component's or interface's `trail` on `ctx`.
ReplayResult render_trace(ReplaySession& rs, const load::LoadedModel& model,
                          model::ModelContext& ctx, std::span<const std::string> trail,
                          bool noncompliance_check, ReplayResume* resume = nullptr);

// A step of one Text line per label, the labels as its trail, `state` and `note` (the steps
// that show a verdict the replay ends with).
RenderedStep make_label_list_entry(const std::vector<std::string>& labels,
                                   std::vector<StateEntry> state, std::optional<std::string> note);

} // namespace corvane::replay::engine
