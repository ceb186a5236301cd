// A development tool: what the replay support computes for the initial state of a model, one
// line each (lists blank-separated; an empty list is its word alone):
//   header ((path) name role) ...     the lifelines
//   state (state ...)                 the visible state
//   labels ...                        the input labels
//   eligible ...                      the labels enabled, provides calls included
//   eligible-env ...                  the same without the provides calls
//   verdict LINE LABELS | verdict none
// The model is loaded and selected as `lts` does, its queues reset and its state captured raw
// and restored, as a replay starts. A file that cannot be loaded or a model that cannot be
// selected is refused with its message and exit code; a bad option gets exit 2.
//
//   replay_dump --support [-p] [-m MODEL] [-I DIR]... FILE
//     -p   skip the well-formedness checks
#include "exec/program.h"
#include "exec/session.h"
#include "lib/env.h"
#include "load/loader.h"
#include "model/build.h"
#include "model/state.h"
#include "replay/enabled.h"
#include "replay/lifelines.h"
#include "replay/verdicts.h"
#include "replay/visible_state.h"
#include "sim/state_line.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print_list(std::string_view word, const std::vector<std::string>& items) {
    std::string line(word);
    for (const std::string& item : items)
        line += " " + item;
    std::puts(line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    load::LoadOptions load;
    std::string name;
    bool support = false;
    auto usage = [] {
        std::fputs("usage: replay_dump --support [-p] [-m MODEL] [-I DIR]... FILE\n", stderr);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--support") {
            support = true;
        } else if (arg == "-p") {
            load.skip_checks = true;
        } else if ((arg == "-m" || arg == "-I") && i + 1 < argc) {
            (arg == "-m" ? name : load.import_paths.emplace_back()) = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && load.model_path.empty()) {
            load.model_path = arg;
        } else {
            return usage();
        }
    }
    if (!support || load.model_path.empty())
        return usage();

    lib::Result<load::LoadedModel> loaded = load::load_model(load);
    if (!loaded) {
        fmt::print(stderr, "{}\n", loaded.error().message);
        return loaded.error().exit_code;
    }
    if (!loaded->warnings.empty())
        fmt::print(stderr, "{}\n", loaded->warnings);
    // The model switches as the program's table reads them.
    model::BuildOptions build;
    build.predicate_abstraction = lib::env_exactly("CRV_PRED_ABS", "1");
    build.minimise_provides = !lib::env_exactly("CRV_LPS2LTS_PROVIDES_BISIM", "0");
    lib::Result<model::ModelContext> selected =
        model::select_model(*loaded, name, load.model_path, {}, build);
    if (!selected) {
        fmt::print(stderr, "{}\n", selected.error().message);
        return selected.error().exit_code;
    }
    model::ModelContext& ctx = *selected;

    // As a replay starts: empty queues, states captured raw.
    model::reset_queues(ctx);
    exec::Session session(exec::compile_exec_program(ctx.core));
    session.exact_states = true;
    const model::StateRecord initial = session.capture(ctx);
    model::restore_model_state(ctx, initial.view());

    std::vector<std::string> header;
    for (const replay::Lifeline& l : replay::trace_lifelines(ctx)) {
        std::string path;
        for (const std::string& seg : l.path)
            path += (path.empty() ? "" : " ") + seg;
        header.push_back(fmt::format("(({}) {} {})", path, l.name, replay::lifeline_role_word(l.role)));
    }
    print_list("header", header);
    std::string state = sim::state_sexpr_text(replay::visible_state(ctx));
    if (!state.empty() && state.back() == '\n')
        state.pop_back();
    std::printf("state %s\n", state.c_str());
    print_list("labels", replay::port_event_labels(ctx));
    print_list("eligible", replay::enabled_labels(ctx, true));
    print_list("eligible-env", replay::enabled_labels(ctx, false));
    if (auto verdict = replay::verdict_error_line(ctx)) {
        std::vector<std::string> items{verdict->line};
        items.insert(items.end(), verdict->labels.begin(), verdict->labels.end());
        print_list("verdict", items);
    } else {
        std::puts("verdict none");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
