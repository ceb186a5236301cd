// the shared model options, and the arguments of `lts`.
#include "cli/options.h"

namespace corvane::cli {

// Declares the model path, model name, import path and queue size options once for several
// subcommands, then builds the `lts` arguments from them. An augment function calls these helpers
// on its subcommand, and the matching fill function reads the values back under the ids fixed
// here, such as model_path and queue_size. Changing an id or a value type therefore means changing
// the fill functions of the other subcommands too.
void declare_model_path(Command& cmd, const char* help) {
    cmd.positional("model_path", "MODEL_PATH", help, true, ValueType::Text);
}

void declare_model_name(Command& cmd, const char* help) {
    cmd.value("model_name", "-m,--model", "MODEL", help, ValueType::Text);
}

// Repeatable, so `-I a -I b` gives a list of two directories, read back with texts rather than a
// single-value call.
void declare_import_paths(Command& cmd, const char* help) {
    cmd.repeatable("import_paths", "-I,--import", "DIR", help, ValueType::Text);
}

// No default is passed to the parser: the bracketed numbers in the help are only text, so a size
// that was left out has to be read as optional.
void declare_queue_sizes(Command& cmd, const char* event, const char* defer, const char* external) {
    cmd.value("queue_size", "-q,--queue-size", "N", event, ValueType::Unsigned);
    cmd.value("queue_size_defer", "--queue-size-defer", "N", defer, ValueType::Unsigned);
    cmd.value("queue_size_external", "--queue-size-external", "N", external, ValueType::Unsigned);
}

Command& augment_lts_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd);
    declare_import_paths(cmd);
    declare_queue_sizes(cmd, model_help::queue_size, model_help::queue_size_defer,
                        model_help::queue_size_external);
    cmd.flag("full_lts", "--full-lts",
             "Emit the full LTS instead of the fail-fast one. By default `lts` stops exploration "
             "on the first error edge \u2014 the same (possibly truncated) graph `verify` consumes "
             "\u2014 so the two commands agree. `--full-lts` forces a complete exploration of "
             "every reachable state");
    cmd.flag("defer_origin", "--defer-origin",
             "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
             "RTC-product system LTS. OFF by default (bare `<defer>`, matching tvn). No effect on "
             "non-system models");
    cmd.set_help_when_bare(true);
    return cmd;
}

LtsArgs lts_args_from_matches(const Matches& m) {
    LtsArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.import_paths = m.texts("import_paths");
    queue_sizes_from_matches(a, m);
    a.full_lts = m.flag("full_lts");
    a.defer_origin = m.flag("defer_origin");
    return a;
}

} // namespace corvane::cli
