/*
 * Serves the parse command in one of three ways: listing the models of a single file, printing the
 * flattened source, or loading the model just to check it. The first two work on source text
 * without the loader and print their result on standard output. The check prints only warnings and
 * errors, on standard error, and otherwise answers through its exit code.
 */
#include "cli/commands/commands.h"

#include "frontend/syntax/files.h"
#include "frontend/syntax/model_list.h"
#include "lib/failure.h"
#include "lib/process.h"
#include "lib/stderr_sink.h"
#include "load/loader.h"

#include <fmt/core.h>

#include <cstdio>
#include <string>
#include <variant>

namespace corvane::cli::commands {

namespace {

int run_listing(const ParseArgs& args) {
    auto text = frontend::syntax::read_text_file(args.model_path);
    if (auto* err = std::get_if<frontend::syntax::FileError>(&text)) {
        lib::print_stderr("{}: {}\n", args.model_path, err->message);
        return 1;
    }
    // Only this file: imports are neither read nor listed.
    std::string out;
    // An entry with name A and kind k gives the line "A k". A file without entries prints nothing
    // and still returns 0.
    for (const frontend::syntax::ModelListEntry& e :
         frontend::syntax::list_models(std::get<std::string>(text), args.model_path))
        out += fmt::format("{} {}\n", e.name, e.kind);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int run_flattening(const ParseArgs& args) {
    auto flat =
        frontend::syntax::flatten_source(args.model_path, args.import_paths, args.no_directives);
    // Nothing has been written to standard output yet, so a failure leaves no partial source
    // there.
    if (auto* err = std::get_if<frontend::syntax::FileError>(&flat)) {
        lib::print_stderr("{}\n", err->message);
        return 1;
    }
    const std::string& out = std::get<std::string>(flat);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int run_checking(const ParseArgs& args, const Cli& cli) {
    // Parsing stops after the checks: the post-check rewrites change nothing it shows.
    load::LoadOptions options{args.model_path, args.import_paths, cli.skip_wfc, false};
    lib::Result<load::LoadedModel> model = load::load_model(options);
    if (!model) {
        lib::print_stderr("{}\n", model.error().message);
        return model.error().exit_code;
    }
    // Must come before the model is moved away below. Warnings do not change the exit code.
    if (!model->warnings.empty())
        lib::print_stderr("{}\n", model->warnings);
    // The process ends next: freeing the tree node by node would only cost time.
    lib::keep_until_exit(std::move(*model));
    return 0;
}

} // namespace

int run_parse(ParseArgs args, const Cli& cli) {
    lib::panic_checkpoint("parse-entry");
    // Listing wins when both switches are set; the check runs when neither is.
    if (args.list_models)
        return run_listing(args);
    if (args.preprocess)
        return run_flattening(args);
    return run_checking(args, cli);
}

} // namespace corvane::cli::commands
