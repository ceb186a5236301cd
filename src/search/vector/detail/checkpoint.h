#pragma once
// One state of the vector generator (`Checkpoint`) and its canonical key.
//
// A checkpoint is the model state, and when a handler run is in progress, the run's control
// state with what its completion needs. The chain markers (`pending_labels`, `ends_in_sink`,
// `ends_at`) and the sink markers (`sink_id`, `self_loop_label`) let one successor
// stand for a chain of single-label transitions, a verdict's sink or a fold back to a known state.
//
// The key is a flat run of words: equal keys exactly when two checkpoints are the same state.
// Maps become sorted lists; a statement list is named by its first statement's id; the run's
// emitted labels, its call texts (locations) and the ids it keeps of states are left out.
#include "lts/label_table.h"
#include "exec/program.h"
#include "exec/run.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::search::vector::detail {

// What started the run in progress, for its completion.
enum class RunOrigin : std::uint8_t { Provides, Defer };

struct RunPart {
    exec::ExecRun run; // control state; its saved-state offsets are unused here
    // The labels the run emitted since it started, in order (its trigger's label not included).
    std::vector<lts::LabelId> labels;
    // The alternatives of the choice the run stands at; empty when it does not stand at one.
    std::vector<exec::Choice> choices;
    RunOrigin origin = RunOrigin::Provides;
    exec::TextId port = exec::kNoText;  // Provides: the port called
    exec::TextId event = exec::kNoText; // Provides: the event called
    exec::ListId body = exec::kEmptyList;
    bool void_reply = true;
    lts::LabelId trigger_label;
};

struct Checkpoint {
    std::vector<std::uint32_t> state; // the model state as the session captures it
    std::vector<std::uint32_t> slots; // the run's slot lists (empty without a run)
    // Shared, never changed once made: copies of a checkpoint (chain states) share it.
    std::shared_ptr<const RunPart> run;
    std::vector<lts::LabelId> pending_labels;
    std::uint64_t sink_id = 0;
    bool ends_in_sink = false;
    // The chain ends in this numbered state instead of this checkpoint's own.
    std::optional<std::uint64_t> ends_at;
    // Every port's interface state when the run in progress started.
    std::optional<std::vector<std::uint32_t>> saved_port_states;
    std::optional<lts::LabelId> self_loop_label;
    // An inner state of a local graph an executor routine drew: (graph, node). Such a state is
    // its own; it never merges with another.
    std::optional<std::pair<std::uint32_t, std::uint64_t>> fragment_node;
};

// The canonical key of `cp` into `out` (cleared first).
void checkpoint_key(const exec::ExecProgram& program, const Checkpoint& cp,
                    std::vector<std::uint32_t>& out);

} // namespace corvane::search::vector::detail
