#pragma once
// The shared model loader: every model-reading command reads, normalises, resolves, refuses the
// blocking feature, checks (unless skipped) and rewrites its model here, in one call that returns
// the model or the refusal (message and exit code). Diagnostics keep the order the checks returned
// them in, never sorted and never deduplicated here.
#include "frontend/check/symres.h"
#include "frontend/check/wfc.h"
#include "frontend/syntax/ast.h"
#include "lib/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::load {

// What to load: the main file, the import folders, and how far to go.
struct LoadOptions {
    std::string model_path;
    std::vector<std::string> import_paths;
    bool skip_checks = false; // -p: the checks are skipped; the blocking refusal still holds
    bool rewrite = true;      // the post-check rewrites; `parse` stops after the checks
};

// A loaded model set and its symbol table; only read once the loader has returned it.
struct LoadedModel {
    frontend::syntax::File file;
    frontend::check::SymbolTable symbols;
    // The diagnostics of a model the checks accepted (warnings only), one per line, no final
    // line feed; empty when there are none. The command writes them to standard error.
    std::string warnings;
    // With the checks skipped, the faults they find that no run gets past, each with the model
    // it is in (`selection_fault` reads them); empty when the checks ran.
    std::vector<frontend::check::ModelFault> faults;
};

inline constexpr std::string_view kBlockingRefusal =
    "\"blocking\" feature not support by this version of the tooling.";

// Reads the files, erases extern types, builds the symbol table and resolves names, refuses the
// blocking feature (exit code 2), runs the checks unless skipped (all diagnostics in one message,
// exit code 1, when any is an error; skipped, their faults are kept for the selection) and
// applies the post-check rewrites. Writes nothing; a file
// that cannot be loaded has exit code 1.
lib::Result<LoadedModel> load_model(const LoadOptions& options);

// The same steps on a model already parsed (one text, imports not followed).
lib::Result<LoadedModel> load_parsed(frontend::syntax::File file, const LoadOptions& options);

} // namespace corvane::load
