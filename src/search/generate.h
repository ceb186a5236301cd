#pragma once
// The generation of a component's or interface's `Lts`: `select_lts_generator` runs the
// breadth-first search over the model's expander, or the vector generator when the options
// choose it. The entry every command goes through, which sends systems to the composer, is
// compose/generate.h.
#include "lib/result.h"
#include "load/loader.h"
#include "exec/session.h"
#include "search/search.h"
#include "search/vector/vector.h"
#include "model/build.h"
#include "model/context.h"

#include <cstdint>
#include <memory>

namespace corvane::search {

// How one generation runs.
struct GenerateOptions {
    std::uint64_t workers = 1;     // the search's worker count (0 counts as 1)
    bool early_stop = false;       // stop after the first expansion with an early-stop error edge
    bool compress_leaves = true;   // a system's leaves are compressed before they are composed
    bool defer_origin = false;     // a system's "<defer>" discharges name their origin leaf
    bool vector_generator = false; // components and interfaces by the vector generator
    vector::VectorOptions vector;  // its cap and switches
    StateRecords records = StateRecords::None; // what the `lts::Lts` keeps of the stored states
    // How a system's leaf contexts are built.
    model::BuildOptions build;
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

// The breadth-first search of a component or interface; a system, which only the composer
// generates (from the syntax tree), is an internal error here.
lib::Result<SearchLts> generate_lts(const load::LoadedModel& model,
                                    const model::ModelContext& selection,
                                    const GenerateOptions& options);

} // namespace corvane::search
