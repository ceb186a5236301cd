#pragma once
// What the commands that generate a model's LTS share: the settings from their argument record,
// the generation options from the run's configuration, the load with its warnings, and the
// generation entry.
#include "cli/args.h"
#include "cli/config.h"
#include "compose/generate.h"
#include "lib/out_of_memory.h"
#include "lib/result.h"
#include "lib/stderr_sink.h"
#include "load/loader.h"
#include "load/select.h"
#include "model/build.h"
#include "model/context.h"
#include "search/generate.h"
#include "verify/run.h"

#include <fmt/core.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::cli::commands {

// Prints the error's message; its exit code.
inline int refuse(const lib::Error& error) {
    // The error that stops the run is its last word (lib/out_of_memory.h).
    if (error.ends_run)
        lib::claim_run_end();
    lib::print_stderr("{}\n", error.message);
    return error.exit_code;
}

// The queue sizes of `args`.
template <class Args> load::ContextSettings model_settings(const Args& args) {
    load::ContextSettings settings;
    settings.queue_size = args.queue_size;
    settings.queue_size_defer = args.queue_size_defer;
    settings.queue_size_external = args.queue_size_external;
    return settings;
}

// One generation with `workers` workers: the early stop, the leaf compression of the Cli, and
// the options of the run's configuration. A fresh report collects the run's bails and profiles.
inline search::GenerateOptions generate_options(const Config& config, std::uint64_t workers,
                                                bool early_stop, const Cli& cli) {
    search::GenerateOptions generate;
    generate.workers = workers;
    generate.early_stop = early_stop;
    generate.compress_leaves = !cli.no_compress;
    generate.defer_origin = config.env.defer_origin;
    generate.vector_generator = config.env.vector_generator;
    generate.vector = config.env.vector;
    generate.search = config.env.search;
    generate.exec = config.env.exec;
    generate.build = config.env.build;
    generate.report = std::make_shared<exec::ExecReport>();
    return generate;
}

// Loads the model file of `args`, printing the loader's warnings.
template <class Args> lib::Result<load::LoadedModel> load_model_of(const Args& args, const Cli& cli) {
    lib::Result<load::LoadedModel> model =
        load::load_model(load::LoadOptions{args.model_path, args.import_paths, cli.skip_wfc, true});
    if (model && !model->warnings.empty())
        lib::print_stderr("{}\n", model->warnings);
    return model;
}

// The model named by `args` (the default one when unnamed), with the queue sizes of `args`.
template <class Args>
lib::Result<model::ModelContext> select_model_of(const Args& args, const load::LoadedModel& model,
                                                 const Config& config) {
    return model::select_model(model, args.model_name.value_or(""), args.model_path,
                               model_settings(args), config.env.build);
}

// A loaded model file and the model selected from it. The selection reads the loaded model,
// which therefore stays where it was loaded while the pair moves.
struct SelectedModel {
    std::unique_ptr<const load::LoadedModel> loaded;
    model::ModelContext selection;

    const load::LoadedModel& model() const { return *loaded; }
};

// The preamble of the commands that generate one model's LTS: loads the model file of `args`
// (printing the loader's warnings) and selects the model `args` names.
template <class Args>
lib::Result<SelectedModel> load_and_select(const Args& args, const Cli& cli, const Config& config) {
    lib::Result<load::LoadedModel> model = load_model_of(args, cli);
    if (!model)
        return model.error();
    auto loaded = std::make_unique<const load::LoadedModel>(std::move(*model));
    lib::Result<model::ModelContext> selection = select_model_of(args, *loaded, config);
    if (!selection)
        return selection.error();
    return SelectedModel{std::move(loaded), std::move(*selection)};
}

// The composer's switches; the rtc-product fold's lines go with the dead ends of its products.
inline compose::ComposerSwitches composer_switches(const Config& config) {
    compose::ComposerSwitches switches = config.env.compose;
    switches.rtc_debug = config.env.product.report_dead_states;
    return switches;
}

// The LTS of the selection (a system through the composer), failures as `generation_error`.
inline lib::Result<search::SearchLts> generate_for(std::string_view command,
                                                   const load::LoadedModel& model,
                                                   const model::ModelContext& selection,
                                                   const search::GenerateOptions& options,
                                                   const Config& config) {
    lib::Result<search::SearchLts> generated =
        compose::generate_model_lts(model, selection, options, composer_switches(config));
    if (!generated)
        return verify::generation_error(command, generated.error());
    return generated;
}

} // namespace corvane::cli::commands
