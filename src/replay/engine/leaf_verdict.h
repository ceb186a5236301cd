#pragma once
// The verdict one run of a system's leaf ends in, placed in the leaf's source and worded as a
// replay of that leaf alone places and words it: the system cascade shows it in the system's
// trace, so that a leaf's range error, overflowing queue, second reply or non-compliance reads
// the same whether the leaf runs alone, as the one leaf of a system or beside others.
#include "exec/expand.h"
#include "exec/session.h"
#include "model/context.h"
#include "model/state_record.h"
#include "replay/records.h"
#include "replay/visible_state.h"
#include "replay/walk/graph.h"
#include "replay/walk/walk_records.h"

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::replay::engine {

struct LeafRunVerdict {
    // The marker the trail shows.
    std::string marker;
    // The "{location}: error: ..." line: the verdict step's note.
    std::string line;
    // The line, then what explains it (for a non-compliance: what the leaf performed, in the
    // leaf's names, and what its port would have taken instead).
    std::vector<std::string> diagnostics;
    // The leaf's visible state the verdict shows.
    std::vector<StateEntry> state;
};

// The verdicts `leaf_run_verdict` words; a leaf's declarative illegal actions and missing
// replies are the cascade's own.
bool leaf_run_verdict_worded(std::string_view label);

// The verdict `label` that the leaf's run `chain` ends in, from `start` (the leaf's state where
// the run began) to `at_verdict` at node `at_node` (where the verdict's edge leaves), in the
// recorded exploration of `start` and its graph.
// `decls`: the model file's top-level declarations; `expectation`: the executor's record of the
// last provides trigger of that exploration (null: none). Leaves `ctx` in some state it restored.
std::variant<LeafRunVerdict, RenderFailure> leaf_run_verdict(
    model::ModelContext& ctx, std::string_view label, const exec::RecordedExploration& explored,
    const walk::RecordedGraph& graph, std::span<const walk::WalkStep> chain,
    const model::StateRecord& start, const model::StateRecord& at_verdict, walk::NodeId at_node,
    std::span<const frontend::syntax::Decl> decls, const exec::NoncomplianceDetail* expectation);

} // namespace corvane::replay::engine
