// A development tool: flattens the selected system of a model file, builds its leaf cache and
// prints both as text (see compose/dump.h for the lines). A model that is no system prints
// "flat system: none". A file that cannot be loaded or a model that cannot be selected is
// refused with its message (exit 1); a bad option with exit 2.
//
//   compose_dump [-p] [-m MODEL] [-I DIR]... FILE
//     -p   skip the well-formedness checks
#include "compose/dump.h"
#include "lib/env.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace corvane;
    load::LoadOptions load;
    std::string model;
    auto usage = [] {
        std::fputs("usage: compose_dump [-p] [-m MODEL] [-I DIR]... FILE\n", stderr);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-p") {
            load.skip_checks = true;
        } else if ((arg == "-m" || arg == "-I") && i + 1 < argc) {
            (arg == "-m" ? model : load.import_paths.emplace_back()) = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && load.model_path.empty()) {
            load.model_path = arg;
        } else {
            return usage();
        }
    }
    if (load.model_path.empty())
        return usage();
    // The model switches as the program's table reads them.
    const lib::EnvRecord env = lib::process_environment();
    model::BuildOptions build;
    build.predicate_abstraction = lib::env_switch_of(env.raw("CRV_PRED_ABS"));
    build.minimise_provides = !lib::env_switch_of(env.raw("CRV_LPS2LTS_NO_PROVIDES_BISIM")) &&
                              lib::env_text_of(env.raw("CRV_LPS2LTS_PROVIDES_BISIM")) != "0";
    lib::Result<std::string> text = compose::dump_model(load, model, build);
    if (!text) {
        fmt::print(stderr, "{}\n", text.error().message);
        return text.error().exit_code;
    }
    std::fputs(text->c_str(), stdout);
    return 0;
}
