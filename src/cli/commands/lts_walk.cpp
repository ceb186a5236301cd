/*
 * Generates a model's LTS and walks it along a trail, optionally beside a second LTS read from an
 * .aut file. Each LTS becomes a SuccessorMap, and a WalkRequest joins the maps, their initial
 * states, the trail and a callback that prints a state. The outcome of the walk sets the exit
 * code: 0 when completed, 2 when stuck, 3 for a refusal difference.
 */
#include "cli/commands/commands.h"
#include "cli/commands/model_command.h"

#include "frontend/syntax/files.h"
#include "lib/run_log.h"
#include "lib/stdout_lock.h"
#include "load/loader.h"
#include "load/trail.h"
#include "lts/aut.h"
#include "model/build.h"
#include "model/state.h"
#include "replay/visible_state.h"
#include "search/generate.h"
#include "search/walk.h"
#include "sim/state_line.h"

#include <fmt/core.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace corvane::cli::commands {

namespace {

// Read as the other inputs are: a FIFO (a process substitution) to its end, a character device
// within its bound, anything else that is not a regular file refused before it is read.
lib::Result<lts::Lts> read_compare_aut(const std::string& path) {
    auto text =
        frontend::syntax::read_text_file(path, frontend::syntax::ReadMode::AcceptStreams);
    // A file that cannot be read and text that is not .aut both give exit code 1, which stays
    // apart from the 2 and 3 of the walk's outcomes.
    if (auto* err = std::get_if<frontend::syntax::FileError>(&text))
        return lib::Error{fmt::format("can't read {}: {}", path, err->message), 1};
    std::optional<lts::Lts> aut = lts::read_aut(std::get<std::string>(text));
    if (!aut)
        return lib::Error{fmt::format("can't parse {} as .aut", path), 1};
    // `*aut` is an lvalue, so without the move the whole LTS would be copied into the result.
    return std::move(*aut);
}

} // namespace

int run_lts_walk(LtsWalkArgs args, const Cli& cli, const Config& config) {
    // One worker whatever --threads says; the LTS is always complete.
    search::GenerateOptions generate = generate_options(config, 1, false, cli);
    // The visible state of every state the walk reaches.
    generate.records = search::StateRecords::Words;
    const std::string name = args.model_name.value_or("");

    lib::Result<SelectedModel> loaded = load_and_select(args, cli, config);
    if (!loaded)
        return refuse(loaded.error());
    const load::LoadedModel& model = loaded->model();
    model::ModelContext& selection = loaded->selection;
    lib::Result<search::SearchLts> generated =
        generate_for("lts-walk", model, selection, generate, config);
    if (!generated)
        return refuse(generated.error());
    const search::SearchLts& lts = *generated;

    // One WalkLabels object serves both maps and the walk, so state_as_tau applies to both sides
    // alike.
    search::WalkLabels labels(args.state_as_tau);
    const search::SuccessorMap ours(lts.transitions, labels);
    std::optional<search::SuccessorMap> cmp;
    // Used only when `cmp` is set.
    std::uint64_t cmp_initial = 0;
    if (args.compare_aut) {
        lib::Result<lts::Lts> aut = read_compare_aut(*args.compare_aut);
        if (!aut)
            return refuse(aut.error());
        cmp.emplace(aut->transitions, labels);
        cmp_initial = aut->initial;
    }
    // Read after the generation, so a bad trail is refused only once the search has run.
    lib::Result<std::vector<std::string>> trail = load::read_trail(args.trail);
    if (!trail)
        return refuse(trail.error());

    // The visible state of a stored state, printed from a context of its own.
    model::ModelContext shown = selection;
    // `shown` is a copy: the states restored into it leave `selection` as it was.
    model::reset_queues(shown);
    // Returns false, printing nothing, for a state without a stored record. It captures by
    // reference, so `lts` and `shown` must outlive the walk.
    auto print_state = [&](std::uint64_t state) {
        auto it = lts.state_records.find(state);
        if (it == lts.state_records.end())
            return false;
        model::restore_model_state(shown, it->second.words);
        const std::vector<replay::StateEntry> entries = replay::visible_state(shown);
        // Taken after the state is restored and its entries computed, so the lock is held only for
        // the write.
        std::lock_guard lock(lib::stdout_lock());
        (void)sim::write_state_sexpr(stdout, entries);
        return true;
    };
    // The sides hold pointers to `ours` and `*cmp`, which must stay in place until lts_walk
    // returns.
    search::WalkRequest request{
        {&ours, lts.initial},
        cmp ? std::optional<search::WalkSide>(search::WalkSide{&*cmp, cmp_initial}) : std::nullopt,
        *trail,
        args.show_eligible,
        print_state};
    // Only a completed walk reaches the run log below; the other two outcomes return at once.
    switch (search::lts_walk(request, labels, stdout)) {
    case search::WalkOutcome::Stuck:
        return 2;
    case search::WalkOutcome::RefusalDiff:
        return 3;
    case search::WalkOutcome::Completed:
        break;
    }
    lib::write_run_log("lts-walk", 0,
                       fmt::format("(lts-walk of {} completed; {} steps)\n", name, trail->size()));
    return 0;
}

} // namespace corvane::cli::commands
