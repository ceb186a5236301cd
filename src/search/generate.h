#pragma once
// The generation entry: the one way every command obtains the `Lts` of its selected model. A
// system goes to `generate_lts_for_system` (the composer); a component or interface to
// `select_lts_generator`, which runs the breadth-first search over the model's expander, or the
// vector generator when the options choose it.
#include "lib/result.h"
#include "load/loader.h"
#include "exec/session.h"
#include "search/search.h"
#include "model/context.h"

#include <cstdint>
#include <memory>

namespace corvane::lts {

// How one generation runs.
struct GenerateOptions {
    std::uint64_t workers = 1;     // the search's worker count (0 counts as 1)
    bool early_stop = false;       // stop after the first expansion with an early-stop error edge
    bool compress_leaves = true;   // a system's leaves are compressed before they are composed
    bool defer_origin = false;     // a system's "<defer>" discharges name their origin leaf
    bool vector_generator = false; // components and interfaces by the vector generator
    StateRecords records = StateRecords::None; // what the `Lts` keeps of the stored states
    // The search's own knobs (batch, jitter, sharded path, progress); its model name, workers,
    // early stop and records come from the fields above.
    SearchOptions search;
    // The interpreter's switches, for every session of the run.
    exec::ExecOptions exec;
    // Where the run's sessions count their bails and leave their dispatch profiles; null: nowhere.
    std::shared_ptr<exec::ExecReport> report;
};

// True when the selection is a system.
bool is_system(const model::ModelContext& selection);

// The name the selection's model goes by (its declaration's name).
std::string_view model_name_of(const model::ModelContext& selection);

// For components and interfaces; a system here is an internal error.
lib::Result<SearchLts> select_lts_generator(const load::LoadedModel& model,
                                            const model::ModelContext& selection,
                                            const GenerateOptions& options);

// For systems: the composer over the loaded syntax tree.
lib::Result<SearchLts> generate_lts_for_system(const load::LoadedModel& model,
                                               const model::ModelContext& selection,
                                               const GenerateOptions& options);

// Both of the above, `with_tree` telling whether the caller handed over the syntax tree (only
// the system entry does).
lib::Result<SearchLts> generate_lts(const load::LoadedModel& model,
                                    const model::ModelContext& selection, bool with_tree,
                                    const GenerateOptions& options);

} // namespace corvane::lts
