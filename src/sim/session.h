#pragma once
// What every turn-by-turn mode of the simulator shares: a session never steps a live model; it
// keeps the accepted requests and replays the whole trail from a fresh copy of the prepared
// context at every turn, so undo is dropping the last request. The routines read one rendered
// trace and the context its replay left behind.
#include "model/context.h"
#include "replay/engine/engine.h"
#include "replay/records.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

// One accepted request: the trail it asked for, and whether it was taken only because its
// replay ends in a verdict.
struct HistoryEntry {
    std::vector<std::string> trail;
    bool verdict_accepted = false;
};

// The last turn that rendered without falling back.
struct TurnSnapshot {
    model::ModelContext context;
    replay::RenderedTrace output;
    std::vector<std::string> eligible;
};

// One JSON-lines session, owned by its loop. Everything but `base_context`, `history`,
// `snapshot` and `carried_error` is recomputed by every turn.
struct ReplState {
    model::ModelContext base_context;
    std::vector<HistoryEntry> history{HistoryEntry{}};
    std::optional<TurnSnapshot> snapshot;
    std::optional<std::string> carried_error;
    replay::RenderedTrace output;
    model::ModelContext context;
    std::vector<std::string> seed; // at most one "(state ...)" entry
    std::vector<std::string> trail;
    std::vector<std::string> full_trail;
    std::vector<std::string> eligible;
    bool verdict = false;
    bool finished = false;
    bool fallback = false;
    bool covered = false;
    std::optional<std::string> message;
};

// The labels of `steps` that a trail shows: every label but the bracketed markers, of which
// "<defer>" and the "<defer:" ones are kept.
std::vector<std::string> trail_labels(const std::vector<replay::RenderedStep>& steps);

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
