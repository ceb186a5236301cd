#pragma once
// What the commands that generate a model's LTS share: the settings from their argument record,
// the load with its warnings, and the generation entry.
#include "cli/args.h"
#include "lib/result.h"
#include "load/loader.h"
#include "load/select.h"
#include "model/context.h"
#include "search/generate.h"

#include <fmt/core.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::cli {

// Prints the error's message; its exit code.
inline int refuse(const lib::Error& error) {
    fmt::print(stderr, "{}\n", error.message);
    return error.exit_code;
}

// The queue sizes of `args`, the worker count, the early stop and the leaf compression.
template <class Args>
load::ContextSettings model_settings(const Args& args, std::uint64_t threads, bool early_stop,
                                     const Cli& cli) {
    load::ContextSettings settings;
    settings.queue_size = args.queue_size;
    settings.queue_size_defer = args.queue_size_defer;
    settings.queue_size_external = args.queue_size_external;
    settings.threads = threads;
    settings.early_stop = early_stop;
    settings.compress_leaves = !cli.no_compress;
    return settings;
}

// Loads the model file of `args`, printing the loader's warnings.
template <class Args> lib::Result<load::LoadedModel> load_model_of(const Args& args, const Cli& cli) {
    lib::Result<load::LoadedModel> model =
        load::load_model(load::LoadOptions{args.model_path, args.import_paths, cli.skip_wfc, true});
    if (model && !model->warnings.empty())
        fmt::print(stderr, "{}\n", model->warnings);
    return model;
}

// The LTS of the selection (a system through the composer); a failure's message names the
// command.
inline lib::Result<lts::SearchLts> generate_for(std::string_view command,
                                                const load::LoadedModel& model,
                                                const model::ModelContext& selection) {
    lib::Result<lts::SearchLts> generated = lts::is_system(selection)
                                                ? lts::generate_lts_for_system(model, selection)
                                                : lts::select_lts_generator(model, selection);
    if (!generated)
        return lib::Error{fmt::format("corvane: {}: {}", command, generated.error().message),
                          generated.error().exit_code};
    return generated;
}

} // namespace corvane::cli
