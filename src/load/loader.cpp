#include "load/loader.h"

#include "frontend/check/queries.h"
#include "frontend/lower/normalize.h"
#include "frontend/syntax/files.h"
#include "lib/process.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

namespace corvane::load {

using frontend::Diagnostic;
using frontend::Severity;

namespace {

bool has_error(std::span<const Diagnostic> diagnostics) {
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

[[noreturn]] void fail(std::string_view message, int code) {
    fmt::print(stderr, "{}\n", message);
    lib::exit_process(code);
}

} // namespace

std::variant<LoadedModel, LoadError> run_frontend(const std::string& model_path,
                                                  std::span<const std::string> import_paths) {
    auto loaded = frontend::load_model_files(model_path, import_paths);
    if (auto* err = std::get_if<frontend::FileError>(&loaded))
        return LoadError{std::move(err->message), 1};
    LoadedModel model{std::get<frontend::File>(std::move(loaded)), {}};
    frontend::normalize_file(model.file);
    model.symbols = frontend::build_symbol_table(model.file);
    frontend::resolve_declaration_rows(model.symbols, model.file.decls);
    frontend::resolve_behavior_names(model.symbols, model.file.decls);
    return model;
}

bool file_uses_blocking(const frontend::File& file) {
    bool flag = false;
    for (const frontend::Decl& d : file.decls)
        frontend::model_uses_blocking(d, flag);
    return flag;
}

void apply_post_check_rewrites(frontend::File& file) {
    for (frontend::Decl& d : file.decls)
        frontend::rewrite_bare_event_calls(d);
    for (frontend::Decl& d : file.decls)
        frontend::resolve_otherwise_guards(d);
}

std::string diagnostic_block(std::span<const Diagnostic> diagnostics) {
    std::string out;
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
        if (i)
            out += '\n';
        out += frontend::diagnostic_text(diagnostics[i]);
    }
    return out;
}

void check_model_or_exit(const frontend::File& file, const frontend::SymbolTable& symbols) {
    std::vector<Diagnostic> diagnostics = frontend::check_models(file, symbols);
    for (const Diagnostic& d : diagnostics)
        fmt::print(stderr, "{}\n", frontend::diagnostic_text(d));
    if (has_error(diagnostics))
        lib::exit_process(1);
}

LoadedModel load_model(const std::string& model_path, std::span<const std::string> import_paths,
                       bool skip_wfc) {
    auto result = run_frontend(model_path, import_paths);
    if (auto* err = std::get_if<LoadError>(&result))
        fail(err->message, err->exit_code);
    LoadedModel model = std::get<LoadedModel>(std::move(result));
    // The refusal comes before the checks and holds also when they are skipped.
    if (file_uses_blocking(model.file))
        fail(kBlockingRefusal, 2);
    if (!skip_wfc)
        check_model_or_exit(model.file, model.symbols);
    apply_post_check_rewrites(model.file);
    return model;
}

std::variant<LoadedModel, LoadError> preflight_model(const std::string& model_path,
                                                     std::span<const std::string> import_paths,
                                                     bool skip_wfc) {
    auto result = run_frontend(model_path, import_paths);
    if (std::holds_alternative<LoadError>(result))
        return result;
    LoadedModel& model = std::get<LoadedModel>(result);
    if (file_uses_blocking(model.file))
        return LoadError{std::string(kBlockingRefusal), 2};
    if (!skip_wfc) {
        std::vector<Diagnostic> diagnostics = frontend::check_models(model.file, model.symbols);
        std::string block = diagnostic_block(diagnostics);
        if (has_error(diagnostics))
            return LoadError{std::move(block), 1};
        if (!diagnostics.empty())
            fmt::print(stderr, "{}\n", block);
    }
    apply_post_check_rewrites(model.file);
    return result;
}

} // namespace corvane::load
