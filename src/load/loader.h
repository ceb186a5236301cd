#pragma once
// The shared model loader: every model-reading command reads, normalises, resolves, refuses the
// blocking feature, checks (unless skipped) and rewrites its model here.
//
// Two forms: `load_model` ends the process on a refused model, `preflight_model` hands the message
// and exit code back (verify and simulate report them their own way). Diagnostics are written in
// the order the checks returned them, never sorted and never deduplicated here.
#include "frontend/check/symres.h"
#include "frontend/check/wfc.h"
#include "frontend/syntax/ast.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::load {

// A loaded model set and its symbol table; only read once the loader has returned it.
struct LoadedModel {
    frontend::File file;
    frontend::SymbolTable symbols;
};

// A refused model: the complete message (no final line feed) and the exit code to end with.
struct LoadError {
    std::string message;
    std::int32_t exit_code = 1;
};

inline constexpr std::string_view kBlockingRefusal =
    "\"blocking\" feature not support by this version of the tooling.";

// Loads the files, erases extern types, builds the symbol table and resolves names. Writes
// nothing; every failure has exit code 1.
std::variant<LoadedModel, LoadError> run_frontend(const std::string& model_path,
                                                  std::span<const std::string> import_paths);

LoadedModel load_model(const std::string& model_path, std::span<const std::string> import_paths,
                       bool skip_wfc);
std::variant<LoadedModel, LoadError> preflight_model(const std::string& model_path,
                                                     std::span<const std::string> import_paths,
                                                     bool skip_wfc);

// Writes every diagnostic of the checks to standard error, one line each; ends the process with
// exit code 1 when one of them is an error.
void check_model_or_exit(const frontend::File& file, const frontend::SymbolTable& symbols);

// True when any top-level declaration uses the blocking feature.
bool file_uses_blocking(const frontend::File& file);

// The two post-check rewrites over every top-level declaration, in this order: bare names into
// calls, then `otherwise` guards into explicit conditions.
void apply_post_check_rewrites(frontend::File& file);

// The diagnostic lines joined by line feeds, without one after the last.
std::string diagnostic_block(std::span<const frontend::Diagnostic> diagnostics);

} // namespace corvane::load
