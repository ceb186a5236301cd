#include "load/loader.h"

#include "frontend/check/queries.h"
#include "frontend/lower/normalize.h"
#include "frontend/syntax/files.h"

#include <algorithm>

namespace corvane::load {

using frontend::check::Diagnostic;
using frontend::check::Severity;

namespace {

bool has_error(std::span<const Diagnostic> diagnostics) {
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

// True when any top-level declaration uses the blocking feature.
bool file_uses_blocking(const frontend::syntax::File& file) {
    bool flag = false;
    for (const frontend::syntax::Decl& d : file.decls)
        frontend::check::model_uses_blocking(d, flag);
    return flag;
}

// The two post-check rewrites over every top-level declaration, in this order: bare names into
// calls, then `otherwise` guards into explicit conditions.
void apply_post_check_rewrites(frontend::syntax::File& file) {
    for (frontend::syntax::Decl& d : file.decls)
        frontend::lower::rewrite_bare_event_calls(d);
    for (frontend::syntax::Decl& d : file.decls)
        frontend::lower::resolve_otherwise_guards(d);
}

// The diagnostic lines joined by line feeds, without one after the last.
std::string diagnostic_block(std::span<const Diagnostic> diagnostics) {
    std::string out;
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
        if (i)
            out += '\n';
        out += frontend::check::diagnostic_text(diagnostics[i]);
    }
    return out;
}

} // namespace

lib::Result<LoadedModel> load_parsed(frontend::syntax::File file, const LoadOptions& options) {
    LoadedModel model{std::move(file), {}, {}, {}};
    frontend::lower::normalize_file(model.file);
    model.symbols = frontend::check::build_symbol_table(model.file);
    frontend::check::resolve_declaration_rows(model.symbols, model.file.decls);
    frontend::check::resolve_behavior_names(model.symbols, model.file.decls);
    // The refusal comes before the checks and holds also when they are skipped.
    if (file_uses_blocking(model.file))
        return lib::Error{std::string(kBlockingRefusal), 2};
    if (!options.skip_checks) {
        std::vector<Diagnostic> diagnostics =
            frontend::check::check_models(model.file, model.symbols);
        std::string block = diagnostic_block(diagnostics);
        if (has_error(diagnostics))
            return lib::Error{std::move(block), 1};
        model.warnings = std::move(block);
    } else {
        // What the checks find and no run could get past still stops the model selected (or
        // built of) the model it is in, at its place.
        model.faults = frontend::check::model_faults(model.file, model.symbols);
    }
    if (options.rewrite)
        apply_post_check_rewrites(model.file);
    return model;
}

lib::Result<LoadedModel> load_model(const LoadOptions& options) {
    auto loaded = frontend::syntax::load_model_files(options.model_path, options.import_paths);
    if (auto* err = std::get_if<frontend::syntax::FileError>(&loaded))
        return lib::Error{std::move(err->message), 1};
    return load_parsed(std::get<frontend::syntax::File>(std::move(loaded)), options);
}

} // namespace corvane::load
