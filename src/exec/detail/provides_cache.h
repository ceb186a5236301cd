#pragma once
// The outcome cache of provides tries. A try of a handler whose arms only evaluate, assign
// component variables, branch, reply and return (no calls, defers, queue work, markers) depends
// on nothing but the port states, the variables its arms mention and the queues: its effect on
// the expansion is kept under that projection of the state, as the short list of steps it took
// (fresh ids, edges, completed outcomes with the parts of the successor they set), and replayed
// on every state that agrees on the projection. The replay takes the same ids, emits the same
// edges and registers the same successors in the same order as running the handler would, so
// the numbering and the labels of the LTS do not change; it marks the reachability tags the try
// reached, which are as much a function of the projection as its edges. Every other try runs as
// before.
//
// One cache per session, so per worker: nothing is shared between threads.
#include "exec/expand.h"
#include "exec/program.h"
#include "lib/hash.h"
#include "model/state.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::exec::detail {

// Where a completed outcome goes: the chain to its successor (interned), a chain that ends in
// its verdict, or a plain successor (a "tau" to a state met before, or the outcome's own id).
// The one routine of the real try and of the replay.
void apply_completion(Successors& out, std::uint64_t x, bool terminal,
                      std::span<const lts::LabelId> labels, std::span<const std::uint32_t> after);

// What one try did to the expansion, noted while it runs (see `try_provides_event`).
class ProvidesRecording {
  public:
    explicit ProvidesRecording(std::uint64_t source) : source_(source) {}
    // A stretch in which the try itself appends edges and takes ids (not a completion).
    void begin_segment(const Successors& out);
    void end_segment(const Successors& out);
    // A completed outcome: its run's final id, where it goes and its successor.
    void completion(std::uint64_t x, bool terminal, std::span<const lts::LabelId> labels,
                    std::span<const std::uint32_t> after);
    void ambiguous() { ambiguous_ = true; }
    // The reachability tags the try reached, each once.
    void reached(const ReachedTags& tags) { tags_.assign(tags.begin(), tags.end()); }

  private:
    friend class ProvidesCache;
    struct Edge {
        std::uint32_t from, to;
        lts::LabelId label;
    };
    struct Step {
        bool completion = false;
        bool terminal = false;
        std::uint32_t fresh = 0;            // segment: ids taken
        std::uint32_t x = 0;                // completion: the outcome's id as a handle
        std::uint32_t begin = 0, count = 0; // segment: edges; completion: labels
        std::vector<std::uint32_t> after;   // completion (not terminal): the successor
    };
    std::uint32_t handle(std::uint64_t id) const;

    std::uint64_t source_ = 0;
    bool open_ = false;
    bool valid_ = true;
    bool ambiguous_ = false;
    std::size_t edges_at_ = 0;
    std::uint64_t ids_at_ = 0;
    // The ids the try took in its segments, in order: handle k is `ids_[k]`.
    std::vector<std::uint64_t> ids_;
    std::vector<Step> steps_;
    std::vector<Edge> edges_;
    std::vector<lts::LabelId> labels_;
    std::vector<std::uint64_t> tags_;
};

class ProvidesCache {
  public:
    // Whether the session's switches and the model let any try of this expansion use the cache.
    static bool usable(const Session& s, const ModelContext& ctx, const Successors& out);

    // The cache's view of the expanded state (its capture `before`): false when its layout is
    // not one the cache reads.
    bool set_state(const model::ModelCore& core, std::span<const std::uint32_t> before);
    // The trigger's number when its tries may be cached and the cache still pays; else none.
    std::optional<std::uint32_t> trigger(const ExecProgram& program, TextId port, TextId event);
    // Replays the try of `trigger` on the state of `set_state` when a try on an equal
    // projection was kept; false when none was.
    bool replay(Session& s, std::uint32_t trigger, std::uint64_t state_id, Successors& out);
    // Keeps what a try of `trigger` on the state of `set_state` did, when it is fit to replay.
    void keep(std::uint32_t trigger, const ProvidesRecording& recording);

  private:
    struct Trigger {
        TextId port = kNoText, event = kNoText;
        lts::LabelId label{};
        bool cacheable = false;
        // The variables the arms read or write (indices into the record's variables).
        std::vector<std::uint32_t> vars;
        std::uint64_t lookups = 0, hits = 0;
    };
    struct Entry {
        std::uint32_t step_begin = 0, step_count = 0;
        std::uint32_t tag_begin = 0, tag_count = 0;
        bool ambiguous = false;
    };
    struct Step {
        bool completion = false;
        bool terminal = false;
        std::uint32_t fresh = 0, x = 0;
        std::uint32_t begin = 0, count = 0; // edges or labels
        std::uint32_t after_begin = 0, after_count = 0;
    };

    void build_key(std::uint32_t trigger);
    // The successor of a kept step on the current state.
    void rebuild(const Trigger& t, std::span<const std::uint32_t> part);
    // The parts of `after` the trigger may set (port states, its variables, the queues), when
    // every other variable is the state's own.
    bool project(const Trigger& t, std::span<const std::uint32_t> after,
                 std::vector<std::uint32_t>& part);

    std::vector<Trigger> triggers_;
    lib::KeyMap<std::uint32_t> trigger_index_; // (port, event) to its place in `triggers_`
    const model::ModelCore* core_ = nullptr;
    std::span<const std::uint32_t> before_;
    std::vector<std::uint32_t> offsets_, after_offsets_;
    std::vector<std::uint32_t> key_, rebuilt_, part_;
    std::vector<std::uint64_t> handles_;

    model::StateTable keys_;
    std::vector<Entry> entries_;
    std::vector<Step> steps_;
    std::vector<ProvidesRecording::Edge> edges_;
    std::vector<lts::LabelId> labels_;
    std::vector<std::uint32_t> words_;
    std::vector<std::uint64_t> tags_;
};

} // namespace corvane::exec::detail
