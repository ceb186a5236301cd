#pragma once
// What every turn-by-turn mode of the simulator shares: a session never steps a live model; it
// keeps the accepted requests and replays the trail from a fresh copy of the prepared context at
// every turn, so undo is dropping the last request. A turn's replay resumes where the turn
// before's stood when its trail begins with that one's, and renders what the whole replay would:
// a turn costs what its new steps cost. The routines read one rendered trace and the context its
// replay left behind.
#include "model/context.h"
#include "replay/engine/engine.h"
#include "replay/records.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

// How a turn-by-turn session replays its turns.
struct SessionOptions {
    // Every turn's own trail must replay to itself (a violation is an internal error).
    bool self_check = false;
    // Every turn as if none came before it: its replays run whole from the prepared context
    // instead of resuming where the turn before's stood, and its reply is written whole. Slower,
    // never different: the tests hold a session to the same session with this set.
    bool whole_turns = false;
};

// A trail of a session. Trails that begin with one another share their entries: a session of n
// requests holds its n trails in the room of its longest, not of n trails. Entries once written
// never change; a trail that goes another way than the one written after it gets entries of
// its own.
class SharedTrail {
  public:
    SharedTrail() = default;
    explicit SharedTrail(std::vector<std::string> entries);

    // Valid until a trail sharing these entries is extended.
    std::span<const std::string> entries() const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The trail `head` followed by `rest`, sharing this trail's entries when it begins with them.
    SharedTrail with(std::span<const std::string> head, std::span<const std::string> rest) const;
    // This trail followed by `more`.
    SharedTrail extended(std::span<const std::string> more) const { return with(entries(), more); }
    // Its first `n` entries.
    SharedTrail first(std::size_t n) const;
    // Both trails lie in the same entries: the shorter begins the longer.
    bool shares(const SharedTrail& other) const { return buffer_ && buffer_ == other.buffer_; }

  private:
    std::shared_ptr<std::vector<std::string>> buffer_;
    std::size_t size_ = 0;
};

// The replays of one kind (open or closed) that a session runs turn after turn on ever longer
// trails. A replay whose trail begins with the whole trail of the replay before it resumes where
// that one stood, once its trace is handed back; any other trail replays whole. The engine
// renders a resumed replay as it would the whole one, and checks the switches and the last entry
// itself: the session vouches for the trail before that entry, which only it knows.
class TrailReplays {
  public:
    explicit TrailReplays(bool whole = false) : whole_(whole) {}

    // The resume to replay `trail` with (none when replays run whole).
    replay::engine::ReplayResume* before(const SharedTrail& trail);
    // The trace of the replay `before` prepared, once nothing else needs it; another trace, or
    // one handed back twice, would not be the steps that replay kept, and is dropped.
    void give_back(replay::RenderedTrace trace);
    // How many first steps of the last replay's trace came from the trace handed back.
    std::size_t reused_steps() const { return whole_ ? 0 : resume_.reused_steps; }

    // A replay of `trail` by `replay`, with the resume it is given (none: it runs whole), that
    // leaves these replays as they stand: a try of a trail the caller may not keep. It resumes
    // where the last replay stood when `trail` begins with that one's and that replay's trace
    // is back or is `lent` (the trace, which the caller still holds).
    struct Probe {
        replay::engine::ReplayResult result;
        // False when `lent` lost its steps (to a replay that stopped the run).
        bool lent_whole = true;
    };
    Probe
    probe(const SharedTrail& trail, replay::RenderedTrace* lent,
          const std::function<replay::engine::ReplayResult(replay::engine::ReplayResume*)>& replay);

  private:
    // `trail` begins with the last replay's.
    bool extends_last(const SharedTrail& trail) const;

    bool whole_;
    bool lent_ = false; // a replay was prepared and its trace not handed back yet
    replay::engine::ReplayResume resume_;
    SharedTrail trail_; // the last replay's
};

// One accepted request: the trail it asked for, and whether it was taken only because its
// replay ends in a verdict.
struct HistoryEntry {
    SharedTrail trail;
    bool verdict_accepted = false;
};

// The last turn that rendered without falling back. Its trace went back to the replay that the
// next turn resumes, so a turn that falls back replays the snapshot's trail again (whole: the
// same trace and context) and keeps them here for the next fall-back.
struct TurnSnapshot {
    SharedTrail trail;
    std::uint8_t extend_mode = 1; // of the replay whose trace the turn showed
    std::vector<std::string> eligible;
    std::optional<model::ModelContext> context;
    std::optional<replay::RenderedTrace> output;
};

// One JSON-lines session, owned by its loop. Everything but `base_context`, `history`,
// `snapshot`, `carried_error` and the replays is recomputed by every turn.
struct ReplState {
    model::ModelContext base_context;
    std::vector<HistoryEntry> history{HistoryEntry{}};
    std::optional<TurnSnapshot> snapshot;
    std::optional<std::string> carried_error;
    replay::RenderedTrace output;
    model::ModelContext context;
    std::vector<std::string> seed; // at most one "(state ...)" entry
    std::vector<std::string> trail;
    SharedTrail full_trail;
    std::vector<std::string> eligible;
    bool verdict = false;
    bool finished = false;
    bool fallback = false;
    bool covered = false;
    std::optional<std::string> message;

    // The turn's replays, each resumed from the turn before's, and which of them rendered
    // `output`, which goes back to it when the next turn replays.
    TrailReplays open_replays;
    TrailReplays closed_replays;
    enum class OutputFrom : std::uint8_t { Snapshot, Open, Closed };
    OutputFrom output_from = OutputFrom::Snapshot;
    // How many first steps of `output` are, unchanged, those of the turn before's.
    std::size_t output_unchanged = 0;
    // The size of `trail` after each step of `output` (none after a fall-back).
    std::vector<std::size_t> trail_ends;
};

// The labels of `steps` that a trail shows: every label but the bracketed markers, of which
// "<defer>" and the "<defer:" ones are kept.
std::vector<std::string> trail_labels(const std::vector<replay::RenderedStep>& steps);
// Whether a trail shows `label`, as `trail_labels` chooses.
bool shows_in_trail(std::string_view label);

// The eligible list that belongs to `trace`, `ctx` being the context its replay left: its own
// list without a verdict; at a "<deadlock>" verdict the trace's list for a system, else the
// labels the environment may send next; empty after any other verdict.
std::vector<std::string> eligible_after_render(const replay::RenderedTrace& trace,
                                               const model::ModelContext& ctx);

// The verdicts that end a session: the transition errors and "<invariant>".
bool is_error_verdict_label(std::string_view label);

// Prints, turn after turn, the steps of each turn's trace that no earlier turn printed. A turn's
// trail may grow the step the turn before stopped in (the rest of a run the environment
// answered): what the step adds is printed as a step of its own, its new lines, its state and
// the trail labels it adds, so that no line is printed twice and the lines printed over a session
// are those of the batch replay of its trail. A step that no longer begins as it was printed is
// printed again whole. A last state line that shows the queue as it stands where the trail ends
// waits, with the step's trail line, for the end of the session: the turn after shows that line as
// the trail going on shows it.
class StepPrinter {
  public:
    explicit StepPrinter(std::FILE* out) : out_(out) {}
    void print(const replay::RenderedTrace& trace);
    // The end of the session: what the last turn kept back.
    void finish();

  private:
    std::FILE* out_;
    std::size_t printed_ = 0;   // steps printed, the last of them perhaps in part
    replay::RenderedStep last_; // the last step printed, as far as it was printed
    std::optional<replay::RenderedStep> held_; // the rest of it, printed if the session ends
};

// The closing diagnostic lines of `trace` (replayed in `rs`, leaving `ctx`), each with its LF,
// on `err`. A failed write is an internal error.
void print_walk_end(replay::engine::ReplaySession& rs, const model::ModelContext& ctx,
                    const replay::RenderedTrace& trace, std::FILE* err = stderr);

} // namespace corvane::sim
