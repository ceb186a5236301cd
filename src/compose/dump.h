#pragma once
// The text of a flattened system and its leaf cache, for the development tool `compose_dump`
// and its tests: one line per leaf, outer port and route, sorted; then the steps of the
// passthrough ports and the foreign calls in list order.
//
//   leaf {path} states={n}                       ("leaf cache: none" when a leaf is too large)
//   outer {port} -> {leaf}.{port}
//   route {leaf}.{port} -> leaf {inst}.{port} #{binding}
//   route {leaf}.{port} -> outer {port} #{binding}
//   route {leaf}.{port} -> foreign {port} #{binding}
//   unreached {port} -> {instance}.{port} #{binding}   (an outer port bound into a nested system)
//   passthrough {port} {state}: {label} {label} ... -> {state}   ("*" after the initial state;
//                                                        no "-> {state}" after a verdict)
//   foreign-call {leaf}.{port} {event}: {label}
#include "compose/flatten.h"
#include "compose/leaf_cache.h"
#include "lib/result.h"
#include "load/loader.h"
#include "model/build.h"

#include <string>

namespace corvane::compose {

// `cache` null: "leaf cache: none".
std::string describe_flat_system(const FlatSystem& flat, const LeafCache* cache);

// Loads the model file, selects `model_name` (empty: the file's default model), flattens it and
// builds the leaf cache: the description, "flat system: none" for a model that is no system, or
// the refusal of the loader or the model selection.
lib::Result<std::string> dump_model(const load::LoadOptions& load, const std::string& model_name,
                                    const model::BuildOptions& build);

} // namespace corvane::compose
